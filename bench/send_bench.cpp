// How long a script's send takes, `kalimbor --send Text` with no display:
// to a local pseudo-terminal, over RFC 2217 and raw TCP through Debian's
// ser2net on 127.0.0.1, and over RFC 2217 to python3-serial's example
// server right after another client; each beside its reference, with a
// QtCore program's start and the look for a holder that a local send makes
// before it opens the device. Medians of interleaved rounds, the time from
// the start to the exit, the CPU time, the memory, when the frame reached
// the device, and how many frames never did. It judges nothing.
//   build-test/bench/send_bench build-test/kalimbor [ROUNDS]   (default 15)
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "comm/platform/platform.h"
#include "comm/posix/proc_locks.h"
#include "serial/comport.h"
#include "serial/display_line.h"
#include "support/modem_lines.h"
#include "support/pty.h"
#include "support/ser2net.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using kalimbor::testing::ModemLines;
using kalimbor::testing::Pty;
using kalimbor::testing::PyserialServer;
using kalimbor::testing::Ser2net;

// 0x00, "Text", 0xFF: the frame of the window's declared text.
constexpr std::size_t kFrameSize = 6;

struct Run {
  bool ok = false;
  double ms = 0;      // start to exit
  double cpu_ms = 0;  // user and system
  double rss_mib = 0;
  std::optional<double> frame_ms;  // start to the frame's last byte on the device
};

// What arrives on the devices' side of the ptys, with when it came.
class Devices {
 public:
  explicit Devices(std::vector<const Pty*> ptys) : ptys_(std::move(ptys)) {
    thread_ = std::thread([this] { Read(); });
  }
  ~Devices() {
    done_ = true;
    thread_.join();
  }
  Devices(const Devices&) = delete;
  Devices& operator=(const Devices&) = delete;

  [[nodiscard]] std::size_t Count(const Pty& pty) {
    const std::lock_guard lock(mu_);
    return received_[pty.master()].size();
  }
  // When byte `index` of `pty`'s stream came, once it has, within `limit`.
  std::optional<Clock::time_point> WaitFor(const Pty& pty, std::size_t index, std::chrono::milliseconds limit) {
    const auto until = Clock::now() + limit;
    while (Clock::now() < until) {
      {
        const std::lock_guard lock(mu_);
        const auto& got = received_[pty.master()];
        if (got.size() > index) return got[index];
      }
      std::this_thread::sleep_for(1ms);
    }
    return std::nullopt;
  }

 private:
  void Read() {
    std::vector<pollfd> watch;
    watch.reserve(ptys_.size());
    for (const Pty* pty : ptys_) watch.push_back({pty->master(), POLLIN, 0});
    std::array<char, 4096> chunk{};
    while (!done_) {
      if (::poll(watch.data(), watch.size(), 20) <= 0) continue;
      const Clock::time_point now = Clock::now();
      for (pollfd& one : watch) {
        if ((one.revents & POLLIN) == 0) continue;
        const ssize_t n = ::read(one.fd, chunk.data(), chunk.size());
        if (n <= 0) continue;
        const std::lock_guard lock(mu_);
        received_[one.fd].insert(received_[one.fd].end(), static_cast<std::size_t>(n), now);
      }
    }
  }

  std::vector<const Pty*> ptys_;
  std::mutex mu_;
  std::map<int, std::vector<Clock::time_point>> received_;
  std::atomic<bool> done_ = false;
  std::thread thread_;
};

Run Spawn(const std::vector<std::string>& argv, const std::string& config_home) {
  std::vector<std::string> env;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view one(*entry);
    if (!one.starts_with("DISPLAY=") && !one.starts_with("WAYLAND_DISPLAY=") && !one.starts_with("XDG_CONFIG_HOME=")) {
      env.emplace_back(one);
    }
  }
  env.push_back("XDG_CONFIG_HOME=" + config_home);
  std::vector<char*> envp;
  envp.reserve(env.size() + 1);
  for (std::string& entry : env) envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::vector<std::string> args = argv;
  std::vector<char*> argp;
  argp.reserve(args.size() + 1);
  for (std::string& arg : args) argp.push_back(arg.data());
  argp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  Run run;
  const Clock::time_point start = Clock::now();
  pid_t pid = -1;
  const int spawned = ::posix_spawn(&pid, argp[0], &actions, nullptr, argp.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return run;
  int status = 0;
  rusage usage{};
  ::wait4(pid, &status, 0, &usage);
  run.ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  const auto ms = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3;
  };
  run.cpu_ms = ms(usage.ru_utime) + ms(usage.ru_stime);
  run.rss_mib = static_cast<double>(usage.ru_maxrss) / 1024.0;
  return run;
}

struct Way {
  std::string what;
  std::vector<std::string> argv;
  const Pty* device = nullptr;
  std::vector<Run> runs;
  int lost = 0;
};

// One run of `way`, and when its frame reached the device.
void Measure(Way& way, Devices& devices, const std::string& config_home) {
  const std::size_t before = way.device != nullptr ? devices.Count(*way.device) : 0;
  const Clock::time_point start = Clock::now();
  Run run = Spawn(way.argv, config_home);
  if (way.device == nullptr) {
    // A reference that sends nothing.
  } else if (const auto last = devices.WaitFor(*way.device, before + kFrameSize - 1, 1500ms)) {
    run.frame_ms = std::chrono::duration<double, std::milli>(*last - start).count();
  } else if (run.ok) {
    ++way.lost;  // exit 0, and nothing on the line
  }
  // A frame that came late must not count for the next run.
  std::this_thread::sleep_for(20ms);
  way.runs.push_back(run);
}

double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

struct Figures {
  double ms = 0;
  double cpu_ms = 0;
  double rss_mib = 0;
  double frame_ms = 0;
  int ok = 0;
  int runs = 0;
};

Figures Summarize(const Way& way) {
  std::vector<double> ms;
  std::vector<double> cpu;
  std::vector<double> rss;
  std::vector<double> frame;
  Figures figures;
  figures.runs = static_cast<int>(way.runs.size());
  for (const Run& run : way.runs) {
    if (!run.ok) continue;
    ++figures.ok;
    ms.push_back(run.ms);
    cpu.push_back(run.cpu_ms);
    rss.push_back(run.rss_mib);
    if (run.frame_ms) frame.push_back(*run.frame_ms);
  }
  figures.ms = Median(ms);
  figures.cpu_ms = Median(cpu);
  figures.rss_mib = Median(rss);
  figures.frame_ms = Median(frame);
  return figures;
}

void Print(const Way& way, const std::optional<Figures>& reference, const char* target) {
  const Figures f = Summarize(way);
  std::printf("  %-52s %8.1f ms %6.1f ms CPU %5.1f MiB", way.what.c_str(), f.ms, f.cpu_ms, f.rss_mib);
  if (way.device != nullptr) {
    std::printf("   frame at %7.1f ms   %d/%d exit 0, %d lost", f.frame_ms, f.ok, f.runs, way.lost);
  }
  if (reference) std::printf("   %+.1f ms%s", f.ms - reference->ms, target);
  std::printf("\n");
}

// The window's send on an open port, less its pauses: the component's
// write of the frame, as the send button makes it. Median milliseconds of
// `count`, after one that is not counted (a raw port's first write also
// outlasts the turn-away).
double WindowWrite(const std::string& port_name, int count) {
  kalimbor::serial::TComPort port(kalimbor::comm::platform::Ports());
  port.Settings = kalimbor::serial::kDisplaySettings;
  port.SetPort(port_name);
  std::vector<double> took;
  try {
    port.Open();
    port.SetRTS(true);
    const std::string frame("\x00Text\xFF", kFrameSize);
    port.Write(frame);
    for (int i = 0; i < count; ++i) {
      const Clock::time_point start = Clock::now();
      port.Write(frame);
      took.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    port.SetRTS(false);
    port.Close();
  } catch (const kalimbor::serial::EComPort& failure) {
    std::printf("  %s: %s\n", port_name.c_str(), failure.what());
  }
  return Median(took);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: %s KALIMBOR [ROUNDS]\n", argv[0]);
    return 2;
  }
  const std::string program = argv[1];
  const int rounds = argc > 2 ? std::max(1, static_cast<int>(std::strtol(argv[2], nullptr, 10))) : 15;
  std::string config_pattern = "/tmp/kalimbor-send-bench-XXXXXX";
  if (::mkdtemp(config_pattern.data()) == nullptr) return 1;
  const std::string config_home = config_pattern;

  Pty local;
  Pty behind_ser2net;
  ModemLines ser2net_lines(behind_ser2net.slave_path());
  Pty behind_pyserial;
  ModemLines pyserial_lines(behind_pyserial.slave_path());
  const Ser2net rfc2217(behind_ser2net.slave_path(), Ser2net::Kind::kRfc2217, KALIMBOR_MODEM_LINES_LIBRARY);
  const Ser2net raw(behind_ser2net.slave_path(), Ser2net::Kind::kRaw, KALIMBOR_MODEM_LINES_LIBRARY);
  const PyserialServer pyserial(behind_pyserial.slave_path(), KALIMBOR_MODEM_LINES_LIBRARY);
  Devices devices({&local, &behind_ser2net, &behind_pyserial});

  const auto send = [&](const std::string& port) {
    return std::vector<std::string>{program, "--send", "Text", "--port", port};
  };
  const std::string python = KALIMBOR_PYTHON3;
  Way to_local{"to a local pseudo-terminal", send(local.slave_path()), &local};
  Way over_rfc2217{"rfc2217:// through ser2net", send(rfc2217.Name()), &behind_ser2net};
  Way over_raw{"socket:// through ser2net", send(raw.Name()), &behind_ser2net};
  Way python_raw{"  a Python socket one-liner, the same port",
                 {python, "-c",
                  "import socket,sys\n"
                  "s = socket.create_connection(('127.0.0.1', int(sys.argv[1])))\n"
                  "s.sendall(b'\\x00Text\\xff')\n"
                  "s.close()",
                  std::to_string(raw.port())},
                 &behind_ser2net};
  Way after_client{"rfc2217:// to python3-serial's server, after a client", send(pyserial.Name()), &behind_pyserial};
  Way pyserial_client{"  python3-serial's own client, the same way",
                      {python, "-c",
                       "import serial,sys\n"
                       "s = serial.serial_for_url(sys.argv[1])\n"
                       "s.write(b'\\x00Text\\xff')\n"
                       "s.close()",
                       pyserial.Name()},
                      &behind_pyserial};

  Way qtcore{"  a QtCore program's start and exit", {KALIMBOR_QTCORE_START}, nullptr};

  std::printf("--send Text: %d interleaved rounds (python3-serial's server: %d), medians of the runs that exited 0\n",
              rounds, std::max(1, rounds / 3));
  for (int round = 0; round < rounds; ++round) {
    for (Way* way : {&to_local, &over_rfc2217, &over_raw, &python_raw, &qtcore}) Measure(*way, devices, config_home);
    // Each run right after another client's: the server is still ending it.
    if (round % 3 == 0) {
      for (Way* way : {&after_client, &after_client, &pyserial_client, &pyserial_client}) {
        Measure(*way, devices, config_home);
      }
    }
  }
  const Figures local_figures = Summarize(to_local);
  Print(to_local, std::nullopt, "");
  std::printf("    the limit: the 50 ms pause + 6.25 ms for 6 bytes at 9600 bit/s = 56.3 ms\n");
  const Figures qtcore_figures = Summarize(qtcore);
  Print(qtcore, std::nullopt, "");
  const double target = 1.10 * (56.25 + qtcore_figures.ms);
  std::printf("    target: 1.10 x (the limit + a QtCore program's start) = %.1f ms; the local send is %.3f x the sum\n",
              target, local_figures.ms / (56.25 + qtcore_figures.ms));
  // The look for a holder before the device is opened: the kernel's first
  // reading of its lock list after a pause, taken apart from the sends so
  // that it warms nothing for them.
  std::vector<double> looks;
  for (int i = 0; i < rounds; ++i) {
    std::this_thread::sleep_for(300ms);
    const Clock::time_point start = Clock::now();
    (void)kalimbor::comm::posix::ReadLocks();
    looks.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  std::printf(
      "    of it, the look for a holder: one reading of /proc/locks after 300 ms, median %.1f ms, slowest %.1f ms\n",
      Median(looks), *std::max_element(looks.begin(), looks.end()));
  Print(over_rfc2217, local_figures, " against the local send (target: +15 ms at most)");
  Print(over_raw, local_figures, " against the local send (target: +170 ms at most)");
  Print(python_raw, std::nullopt, "");
  Print(after_client, std::nullopt, "");
  Print(pyserial_client, std::nullopt, "");

  std::printf(
      "the window's send on an open port, less its pauses (the component's write of the frame), median of 50\n");
  const double local_write = WindowWrite(local.slave_path(), 50);
  const double rfc2217_write = WindowWrite(rfc2217.Name(), 50);
  const double raw_write = WindowWrite(raw.Name(), 50);
  std::printf("  %-52s %8.2f ms\n", "to a local pseudo-terminal", local_write);
  std::printf("  %-52s %8.2f ms   %+.2f ms against the local write (target: +15 ms at most)\n",
              "rfc2217:// through ser2net", rfc2217_write, rfc2217_write - local_write);
  std::printf("  %-52s %8.2f ms   %+.2f ms: the frame's 6.25 ms on the line and a 20 ms margin\n",
              "socket:// through ser2net", raw_write, raw_write - local_write);
  ::rmdir(config_home.c_str());
  return 0;
}
