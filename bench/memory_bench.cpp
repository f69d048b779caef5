// The memory of the program without its window, on pseudo-terminals: a
// --serve idle, a --serve --mqtt idle (Debian's mosquitto, started here;
// mqtt:// as the target counts it, mqtts:// beside it), and the peak of a
// --send. Given a second program (another build, the one before a change),
// its figures come from the same interleaved rounds and are printed beside
// this one's, with what each maps of Qt and ICU. Then what this build's
// resident memory is made of, by mapping, to say where it goes. Medians;
// it judges nothing.
//   build-test/bench/memory_bench build-test/kalimbor [OTHER_KALIMBOR [ROUNDS]]   (ROUNDS: default 5)
#include <fcntl.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "process_figures.h"
#include "support/mosquitto_broker.h"
#include "support/program.h"
#include "support/pty.h"

namespace {

using namespace std::chrono_literals;
using kalimbor::bench::Clock;
using kalimbor::testing::MosquittoBroker;
using kalimbor::testing::Program;
using kalimbor::testing::Pty;

constexpr double kKiB = 1024.0;

std::string TempDirectory() {
  std::string pattern = "/tmp/kalimbor-memory-bench-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) return {};
  return pattern;
}

// A field of /proc/PID/status in KiB ("VmRSS"); -1 when there is none.
long StatusKiB(pid_t pid, const std::string& key) {
  std::istringstream value(kalimbor::bench::Status(pid, key));
  long kib = -1;
  value >> kib;
  return kib;
}

// The resident KiB of each file `pid` maps ("[anon]" for the rest), from
// its smaps.
std::map<std::string, long> ResidentByFile(pid_t pid) {
  std::ifstream smaps("/proc/" + std::to_string(pid) + "/smaps");
  std::map<std::string, long> resident;
  std::string name = "[anon]";
  for (std::string line; std::getline(smaps, line);) {
    // A mapping's line starts with its address range, "7f..-7f.. r-xp".
    const std::size_t dash = line.find('-');
    if (dash != std::string::npos && dash > 0 && line.find(' ') > dash &&
        line.find_first_not_of("0123456789abcdef") == dash) {
      std::istringstream fields(line);
      std::string range;
      std::string perms;
      std::string offset;
      std::string device;
      std::string inode;
      std::string path;
      fields >> range >> perms >> offset >> device >> inode >> path;
      name = path.empty() ? "[anon]" : std::filesystem::path(path).filename().string();
      if (name.empty()) name = path;
      continue;
    }
    if (line.starts_with("Rss:")) {
      std::istringstream value(line.substr(4));
      long kib = 0;
      value >> kib;
      resident[name] += kib;
    }
  }
  return resident;
}

// The Qt and ICU libraries `pid` maps.
std::set<std::string> QtAndIcu(pid_t pid) {
  std::set<std::string> found;
  for (const auto& [name, kib] : ResidentByFile(pid)) {
    if (name.starts_with("libQt") || name.starts_with("libicu")) found.insert(name);
  }
  return found;
}

struct Sample {
  long rss_kib = -1;
  std::set<std::string> qt_and_icu;
  std::map<std::string, long> by_file;
};

double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

struct Way {
  std::string what;
  std::string target;
  std::vector<Sample> samples;
};

// A --serve of `program` on its own pty, with `extra` options, once its
// log says `ready`: resident memory after a second idle.
Sample Idle(const std::string& program, const std::vector<std::string>& extra, const std::string& ready,
            const std::string& runtime) {
  Pty pty;
  std::vector<std::string> arguments = {"--serve", "--port", pty.slave_path()};
  arguments.insert(arguments.end(), extra.begin(), extra.end());
  Program serve(program, arguments, {"XDG_RUNTIME_DIR=" + runtime, "XDG_CONFIG_HOME=" + runtime});
  const Clock::time_point give_up = Clock::now() + 20s;
  while (serve.Errors().find(ready) == std::string::npos && Clock::now() < give_up && serve.Running()) {
    std::this_thread::sleep_for(10ms);
  }
  Sample sample;
  if (serve.Errors().find(ready) == std::string::npos) {
    std::fprintf(stderr, "%s did not get ready: %s\n", program.c_str(), serve.Errors().c_str());
    return sample;
  }
  std::this_thread::sleep_for(1s);
  sample.rss_kib = StatusKiB(serve.Pid(), "VmRSS");
  sample.qt_and_icu = QtAndIcu(serve.Pid());
  sample.by_file = ResidentByFile(serve.Pid());
  serve.Stop(SIGTERM);
  return sample;
}

// `program --send Text` to a pty of its own: its peak resident memory, read
// as it exits. Traced, so that it stops before its memory is gone: the
// rusage of a child counts the parent's pages up to the exec as its own.
Sample SendPeak(const std::string& program, const std::string& runtime) {
  const Pty pty;
  std::vector<std::string> args = {program, "--send", "Text", "--port", pty.slave_path()};
  std::vector<char*> argp;
  argp.reserve(args.size() + 1);
  for (std::string& arg : args) argp.push_back(arg.data());
  argp.push_back(nullptr);
  std::vector<std::string> env = {"XDG_RUNTIME_DIR=" + runtime, "XDG_CONFIG_HOME=" + runtime, "PATH=/usr/bin:/bin"};
  std::vector<char*> envp;
  envp.reserve(env.size() + 1);
  for (std::string& entry : env) envp.push_back(entry.data());
  envp.push_back(nullptr);
  Sample sample;
  const pid_t pid = ::fork();
  if (pid < 0) return sample;
  if (pid == 0) {
    // Only what is safe between fork and exec.
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    ::dup3(null, STDOUT_FILENO, 0);
    ::dup3(null, STDERR_FILENO, 0);
    ::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
    ::execve(argp[0], argp.data(), envp.data());
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);  // stopped at its exec
  ::ptrace(PTRACE_SETOPTIONS, pid, nullptr, PTRACE_O_TRACEEXIT | PTRACE_O_EXITKILL);
  ::ptrace(PTRACE_CONT, pid, nullptr, nullptr);
  long peak = -1;
  for (;;) {
    if (::waitpid(pid, &status, 0) != pid || WIFEXITED(status) || WIFSIGNALED(status)) break;
    int signal = WIFSTOPPED(status) ? WSTOPSIG(status) : 0;
    if (status >> 8 == (SIGTRAP | (PTRACE_EVENT_EXIT << 8))) {
      peak = StatusKiB(pid, "VmHWM");
      signal = 0;
    } else if (signal == SIGTRAP) {
      signal = 0;
    }
    ::ptrace(PTRACE_CONT, pid, nullptr, signal);
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) sample.rss_kib = peak;
  (void)pty.ReceiveUntilQuiet(5ms);
  return sample;
}

std::string Figure(const Way& way) {
  std::vector<double> rss;
  for (const Sample& sample : way.samples) {
    if (sample.rss_kib >= 0) rss.push_back(static_cast<double>(sample.rss_kib) / kKiB);
  }
  std::array<char, 64> text{};
  std::snprintf(text.data(), text.size(), "%5.2f MiB (%zu/%zu)", Median(rss), rss.size(), way.samples.size());
  return text.data();
}

std::string Mapped(const Way& way) {
  std::set<std::string> all;
  for (const Sample& sample : way.samples) all.insert(sample.qt_and_icu.begin(), sample.qt_and_icu.end());
  if (all.empty()) return "no Qt, no ICU";
  std::string text;
  for (const std::string& name : all) text += (text.empty() ? "" : " ") + name;
  return text;
}

// The mappings that hold most of a sample's resident memory.
void PrintMadeOf(const char* what, const Way& way) {
  const auto last = std::find_if(way.samples.rbegin(), way.samples.rend(),
                                 [](const Sample& sample) { return !sample.by_file.empty(); });
  if (last == way.samples.rend()) return;
  std::vector<std::pair<long, std::string>> sorted;
  long total = 0;
  for (const auto& [name, kib] : last->by_file) {
    sorted.emplace_back(kib, name);
    total += kib;
  }
  std::sort(sorted.rbegin(), sorted.rend());
  std::printf("  %s, %ld KiB resident:", what, total);
  for (const auto& [kib, name] : sorted) {
    if (kib < 40) break;
    std::printf(" %s %ld,", name.c_str(), kib);
  }
  std::printf(" the rest below 40 KiB each\n");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 4) {
    std::fprintf(stderr, "usage: %s KALIMBOR [OTHER_KALIMBOR [ROUNDS]]\n", argv[0]);
    return 2;
  }
  std::vector<std::string> programs = {argv[1]};
  if (argc > 2 && std::string(argv[2]) != "-") programs.emplace_back(argv[2]);
  const int rounds = argc > 3 ? std::max(1, static_cast<int>(std::strtol(argv[3], nullptr, 10))) : 5;
  const std::string runtime = TempDirectory();
  if (runtime.empty()) return 1;
  MosquittoBroker broker;
  const std::string plain = "mqtt://127.0.0.1:" + std::to_string(broker.Plain());
  const std::string tls = "mqtts://127.0.0.1:" + std::to_string(broker.Tls());

  struct Ways {
    Way serve{"--serve idle", "<= 4 MiB"};
    Way mqtt{"--serve --mqtt mqtt:// idle", "<= 6 MiB"};
    Way mqtts{"--serve --mqtt mqtts:// idle", ""};
    Way send{"--send peak (VmHWM at its exit)", "<= 4 MiB"};
  };
  std::vector<Ways> ways(programs.size());
  for (int round = 0; round < rounds; ++round) {
    for (std::size_t i = 0; i < programs.size(); ++i) {
      const std::string& program = programs[i];
      ways[i].serve.samples.push_back(Idle(program, {}, ": open\n", runtime));
      ways[i].mqtt.samples.push_back(
          Idle(program, {"--mqtt", plain, "--topic", "shops/all/display"}, plain + ": connected", runtime));
      ways[i].mqtts.samples.push_back(
          Idle(program, {"--mqtt", tls, "--mqtt-cafile", broker.File("ca.pem"), "--topic", "shops/all/display"},
               tls + ": connected", runtime));
      ways[i].send.samples.push_back(SendPeak(program, runtime));
    }
  }
  std::printf("resident memory, medians of %d interleaved rounds (runs that got ready or exited 0 / runs)\n", rounds);
  std::printf("  %-30s %-24s", "", programs[0].c_str());
  if (programs.size() > 1) std::printf(" %-24s", programs[1].c_str());
  std::printf(" target\n");
  for (Way Ways::*way : {&Ways::serve, &Ways::mqtt, &Ways::mqtts, &Ways::send}) {
    std::printf("  %-30s %-24s", (ways[0].*way).what.c_str(), Figure(ways[0].*way).c_str());
    if (programs.size() > 1) std::printf(" %-24s", Figure(ways[1].*way).c_str());
    std::printf(" %s\n", (ways[0].*way).target.c_str());
  }
  std::printf("maps of Qt and ICU\n");
  for (Way Ways::*way : {&Ways::serve, &Ways::mqtt, &Ways::mqtts}) {
    for (std::size_t i = 0; i < programs.size(); ++i) {
      std::printf("  %-30s %s: %s\n", (ways[i].*way).what.c_str(), programs[i].c_str(), Mapped(ways[i].*way).c_str());
    }
  }
  std::printf("what %s's resident memory is made of, by mapping (KiB)\n", programs[0].c_str());
  PrintMadeOf("--serve idle", ways[0].serve);
  PrintMadeOf("--serve --mqtt mqtt:// idle", ways[0].mqtt);
  PrintMadeOf("--serve --mqtt mqtts:// idle", ways[0].mqtts);
  std::filesystem::remove_all(runtime);
  return 0;
}
