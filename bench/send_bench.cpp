// How long a script's send takes, `kalimbor --send Text` with no display:
// to a local pseudo-terminal, over RFC 2217 and raw TCP through Debian's
// ser2net on 127.0.0.1, over raw TCP to a plain TCP server of its own, and
// over RFC 2217 to python3-serial's example server right after another
// client; each beside its reference: the local send beside the 50 ms pause,
// the frame's time on the line, a C program's start and exit and the look
// for a holder that a local send makes before it opens the device, each
// measured here but the line's time.
// Medians of interleaved rounds, the time from the start to the exit, the
// CPU time, the memory, when the frame reached the device (or the TCP
// server), and how many frames never did. Given a second program (another
// build, the one before a change), its local and network sends run in the
// same rounds and are printed beside this one's. The memory is the peak the
// kernel tells the parent, which counts the bench's own pages up to the
// exec: bench/memory_bench reads the program's own. It judges nothing.
//   build-test/bench/send_bench build-test/kalimbor [ROUNDS [OTHER_KALIMBOR]]
//   (ROUNDS: default 15)
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/unique_fd.h"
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

// What arrives on the devices' side of the ptys, and at a plain TCP server
// on 127.0.0.1 that takes every client and reads it to its end, with when
// it came. A sink is a pty's master or the server's listening socket.
class Devices {
 public:
  explicit Devices(std::vector<const Pty*> ptys) : ptys_(std::move(ptys)) {
    listener_.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (::bind(listener_.get(), reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        ::getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&address), &size) != 0 ||
        ::listen(listener_.get(), 16) != 0) {
      listener_.reset();  // port 0: no server, which main tells
    } else {
      port_ = ntohs(address.sin_port);
    }
    thread_ = std::thread([this] { Read(); });
  }
  ~Devices() {
    done_ = true;
    thread_.join();
  }
  Devices(const Devices&) = delete;
  Devices& operator=(const Devices&) = delete;

  [[nodiscard]] int TcpServer() const { return listener_.get(); }
  [[nodiscard]] std::uint16_t TcpPort() const { return port_; }

  [[nodiscard]] std::size_t Count(int sink) {
    const std::lock_guard lock(mu_);
    return received_[sink].size();
  }
  // When byte `index` of `sink`'s stream came, once it has, within `limit`.
  std::optional<Clock::time_point> WaitFor(int sink, std::size_t index, std::chrono::milliseconds limit) {
    const auto until = Clock::now() + limit;
    while (Clock::now() < until) {
      {
        const std::lock_guard lock(mu_);
        const auto& got = received_[sink];
        if (got.size() > index) return got[index];
      }
      std::this_thread::sleep_for(1ms);
    }
    return std::nullopt;
  }

 private:
  void Read() {
    std::vector<kalimbor::base::UniqueFd> clients;
    std::array<char, 4096> chunk{};
    while (!done_) {
      std::vector<pollfd> watch;
      for (const Pty* pty : ptys_) watch.push_back({pty->master(), POLLIN, 0});
      watch.push_back({listener_.get(), POLLIN, 0});
      for (const auto& client : clients) watch.push_back({client.get(), POLLIN, 0});
      if (::poll(watch.data(), watch.size(), 20) <= 0) continue;
      const Clock::time_point now = Clock::now();
      std::vector<int> ended;
      for (const pollfd& one : watch) {
        if (one.revents == 0) continue;
        if (one.fd == listener_.get()) {
          kalimbor::base::UniqueFd client(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
          if (client.valid()) clients.push_back(std::move(client));
          continue;
        }
        const bool pty = std::any_of(ptys_.begin(), ptys_.end(), [&](const Pty* p) { return p->master() == one.fd; });
        const ssize_t n = ::read(one.fd, chunk.data(), chunk.size());
        if (n <= 0) {
          if (!pty && (n == 0 || (errno != EAGAIN && errno != EINTR))) ended.push_back(one.fd);
          continue;
        }
        const int sink = pty ? one.fd : listener_.get();
        const std::lock_guard lock(mu_);
        received_[sink].insert(received_[sink].end(), static_cast<std::size_t>(n), now);
      }
      std::erase_if(clients, [&](const auto& client) {
        return std::find(ended.begin(), ended.end(), client.get()) != ended.end();
      });
    }
  }

  std::vector<const Pty*> ptys_;
  kalimbor::base::UniqueFd listener_;
  std::uint16_t port_ = 0;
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
  int sink = -1;  // where its frame arrives; -1: it sends none
  std::vector<Run> runs;
  int lost = 0;
};

// One run of `way`, and when its frame reached the device.
void Measure(Way& way, Devices& devices, const std::string& config_home) {
  const std::size_t before = way.sink >= 0 ? devices.Count(way.sink) : 0;
  const Clock::time_point start = Clock::now();
  Run run = Spawn(way.argv, config_home);
  if (way.sink < 0) {
    // A reference that sends nothing.
  } else if (const auto last = devices.WaitFor(way.sink, before + kFrameSize - 1, 1500ms)) {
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
  if (way.sink >= 0) {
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

// One way's figures beside the same way's with the other program.
void PrintBeside(const Way& after, const Way& before) {
  const Figures a = Summarize(after);
  const Figures b = Summarize(before);
  std::printf(
      "  %-40s frame at %7.1f ms -> %7.1f ms (%+7.1f ms)   exit at %7.1f ms -> %7.1f ms   %d/%d -> %d/%d exit 0\n",
      after.what.c_str(), b.frame_ms, a.frame_ms, a.frame_ms - b.frame_ms, b.ms, a.ms, b.ok, b.runs, a.ok, a.runs);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 4) {
    std::fprintf(stderr, "usage: %s KALIMBOR [ROUNDS [OTHER_KALIMBOR]]\n", argv[0]);
    return 2;
  }
  const std::string program = argv[1];
  const int rounds = argc > 2 ? std::max(1, static_cast<int>(std::strtol(argv[2], nullptr, 10))) : 15;
  const std::string other = argc > 3 ? argv[3] : "";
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
  if (devices.TcpPort() == 0) {
    std::fprintf(stderr, "no TCP server on 127.0.0.1\n");
    return 1;
  }

  const auto send_with = [](const std::string& kalimbor, const std::string& port) {
    return std::vector<std::string>{kalimbor, "--send", "Text", "--port", port};
  };
  const auto send = [&](const std::string& port) { return send_with(program, port); };
  const std::string python = KALIMBOR_PYTHON3;
  const std::string tcp_server = "socket://127.0.0.1:" + std::to_string(devices.TcpPort());
  const auto python_raw_to = [&](std::uint16_t port) {
    return std::vector<std::string>{python, "-c",
                                    "import socket,sys\n"
                                    "s = socket.create_connection(('127.0.0.1', int(sys.argv[1])))\n"
                                    "s.sendall(b'\\x00Text\\xff')\n"
                                    "s.close()",
                                    std::to_string(port)};
  };
  Way to_local{"to a local pseudo-terminal", send(local.slave_path()), local.master()};
  Way over_rfc2217{"rfc2217:// through ser2net", send(rfc2217.Name()), behind_ser2net.master()};
  Way over_raw{"socket:// through ser2net", send(raw.Name()), behind_ser2net.master()};
  Way python_raw{"  a Python socket one-liner, the same port", python_raw_to(raw.port()), behind_ser2net.master()};
  Way to_tcp{"socket:// to a plain TCP server", send(tcp_server), devices.TcpServer()};
  Way python_tcp{"  a Python socket one-liner, the same server", python_raw_to(devices.TcpPort()), devices.TcpServer()};
  Way after_client{"rfc2217:// to python3-serial's server, after a client", send(pyserial.Name()),
                   behind_pyserial.master()};
  Way pyserial_client{"  python3-serial's own client, the same way",
                      {python, "-c",
                       "import serial,sys\n"
                       "s = serial.serial_for_url(sys.argv[1])\n"
                       "s.write(b'\\x00Text\\xff')\n"
                       "s.close()",
                       pyserial.Name()},
                      behind_pyserial.master()};

  Way c_start{"  a C program's start and exit", {KALIMBOR_C_START}, -1};

  // The other program's sends, in the same rounds.
  Way other_local{to_local.what, send_with(other, local.slave_path()), local.master()};
  Way other_rfc2217{over_rfc2217.what, send_with(other, rfc2217.Name()), behind_ser2net.master()};
  Way other_raw{over_raw.what, send_with(other, raw.Name()), behind_ser2net.master()};
  Way other_tcp{to_tcp.what, send_with(other, tcp_server), devices.TcpServer()};
  std::vector<Way*> each_round = {&to_local, &over_rfc2217, &over_raw, &python_raw, &to_tcp, &python_tcp, &c_start};
  if (!other.empty()) each_round.insert(each_round.end(), {&other_local, &other_rfc2217, &other_raw, &other_tcp});
  // The send's pause before the write, as this machine's sleep gives it.
  std::vector<double> pauses;

  std::printf("--send Text: %d interleaved rounds (python3-serial's server: %d), medians of the runs that exited 0\n",
              rounds, std::max(1, rounds / 3));
  for (int round = 0; round < rounds; ++round) {
    for (Way* way : each_round) Measure(*way, devices, config_home);
    const Clock::time_point slept = Clock::now();
    std::this_thread::sleep_for(kalimbor::serial::kPauseBeforeWrite);
    pauses.push_back(std::chrono::duration<double, std::milli>(Clock::now() - slept).count());
    // Each run right after another client's: the server is still ending it.
    if (round % 3 == 0) {
      for (Way* way : {&after_client, &after_client, &pyserial_client, &pyserial_client}) {
        Measure(*way, devices, config_home);
      }
    }
  }
  // The look for a holder before the device is opened: the kernel's first
  // reading of its lock list after a quiet second, taken apart from the
  // sends so that it warms nothing for them.
  std::vector<double> looks;
  for (int i = 0; i < rounds; ++i) {
    std::this_thread::sleep_for(1s);
    const Clock::time_point start = Clock::now();
    (void)kalimbor::comm::posix::ReadLocks();
    looks.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  const Figures local_figures = Summarize(to_local);
  Print(to_local, std::nullopt, "");
  const double pause = Median(pauses);
  // 6 bytes of 10 bits each (a start bit, 8 data bits, a stop bit) at 9600
  // bit/s; a pseudo-terminal takes none of it (the component's write, below).
  const double line = 1000.0 * static_cast<double>(kFrameSize) * 10.0 / 9600.0;
  const Figures c_figures = Summarize(c_start);
  const double look = Median(looks);
  std::printf("    the 50 ms pause, as this machine sleeps it: median %.1f ms\n", pause);
  std::printf("    the frame's time on the line: 6 bytes at 9600 bit/s 8N1 = %.2f ms\n", line);
  Print(c_start, std::nullopt, "");
  std::printf(
      "    the look for a holder: one reading of /proc/locks after a quiet second, median %.1f ms, slowest %.1f ms\n",
      look, *std::max_element(looks.begin(), looks.end()));
  const double sum = pause + line + c_figures.ms + look;
  std::printf(
      "    target: 1.10 x (%.1f + %.2f + %.1f + %.1f ms) = %.1f ms; the local send is %.3f x the sum (%.3f x without "
      "the line's time, which a pseudo-terminal does not take)\n",
      pause, line, c_figures.ms, look, 1.10 * sum, local_figures.ms / sum, local_figures.ms / (sum - line));
  Print(over_rfc2217, local_figures, " against the local send (target: +15 ms at most)");
  Print(over_raw, local_figures, " against the local send (target: +170 ms at most)");
  Print(python_raw, std::nullopt, "");
  Print(to_tcp, std::nullopt, "");
  Print(python_tcp, std::nullopt, "");
  Print(after_client, std::nullopt, "");
  Print(pyserial_client, std::nullopt, "");
  if (!other.empty()) {
    std::printf("%s -> %s, in the same rounds (medians; frame: from the start to the frame's last byte)\n",
                other.c_str(), program.c_str());
    PrintBeside(to_local, other_local);
    PrintBeside(over_rfc2217, other_rfc2217);
    PrintBeside(over_raw, other_raw);
    PrintBeside(to_tcp, other_tcp);
  }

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
