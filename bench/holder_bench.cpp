// The holder of a port, measured on pseudo-terminals: from a request written
// to the socket to the last byte of its frame on the line, less the 50 ms
// pause (a pty has no time on the line), for the window (built as the
// program builds it, offscreen) and for the real program's --serve; 500
// programs at once on one --serve; --serve's memory, descriptors and
// wake-ups while idle. Then, for the program and for another build of it
// given with --before, side by side: --serve's answer and its end on
// SIGTERM while a network port is still opening, and 100 and 1,000
// senders at once on a --serve whose port is missing (each answered at
// once), whose times should grow as the number of senders does.
//   build-test/bench/holder_bench [--before OTHER-BUILD/kalimbor] [--only-compare]
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>

#include <algorithm>
#include <array>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "base/unique_fd.h"
#include "comm/platform/platform.h"
#include "form/form1_declaration.h"
#include "holder/place.h"
#include "process_figures.h"
#include "support/holder_client.h"
#include "support/program.h"
#include "support/pty.h"
#include "window/main_window.h"
#include "window/shell.h"

namespace {

using namespace std::chrono_literals;

using kalimbor::testing::HolderClient;
using kalimbor::testing::Program;
using kalimbor::testing::Pty;
using namespace kalimbor::bench;

// Milliseconds from each request to its frame's end, less the pause.
// `pump` keeps the holder's loop going meanwhile (the window's, in this
// process, whose send step holds it); it is empty for a holder in a process
// of its own. The line is read on a thread of its own, so a frame's end is
// seen as it comes.
std::vector<double> Latencies(const std::string& socket, const Pty& pty, int rounds,
                              const std::function<void()>& pump) {
  std::vector<double> took;
  for (int i = 0; i < rounds; ++i) {
    std::optional<Clock::time_point> end;
    std::thread reader([&] { end = FrameEnd(pty, 5s); });
    HolderClient client(socket);
    const Clock::time_point sent = Clock::now();
    client.Send("Text " + std::to_string(i) + "\n");
    const Clock::time_point next = Clock::now() + 700ms;
    // Past the holder's spacing, so that the next one is not held back.
    while (Clock::now() < next) {
      if (pump) pump();
      std::this_thread::sleep_for(1ms);
    }
    reader.join();
    if (!end) break;
    took.push_back(std::chrono::duration<double, std::milli>(*end - sent).count() - 50.0);
  }
  return took;
}

void Print(const char* what, const Spread& spread, std::size_t rounds) {
  std::printf("%-44s median %6.2f ms   slowest %6.2f ms   (%zu requests; target: median <= 2 ms)\n", what,
              spread.median, spread.most, rounds);
}

std::string Runtime() {
  std::string pattern = "/tmp/kalimbor-holder-bench-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) return {};
  return pattern;
}

void MeasureWindow() {
  Pty pty;
  const std::string runtime = Runtime();
  kalimbor::window::Shell shell(QStringLiteral("kalimbor"));
  shell.SetAnswerer([](QMessageBox&) {});
  kalimbor::window::TMainWindow window(
      kalimbor::comm::platform::Ports(), [&shell](const std::function<void()>& handler) { shell.Guard(handler); },
      [](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); });
  window.Build(kalimbor::form::Form1Declaration(), 1.0);
  kalimbor::form::TForm1& form = window.Model();
  form.ComPort1->SetPort(pty.slave_path());
  form.SetUpHolder(runtime, [](const std::string& name) { return name; });
  window.show();
  form.Dispatch(&kalimbor::form::TForm1::Button1Click, nullptr);
  const std::string socket = kalimbor::holder::SocketPath(runtime, pty.slave_path());
  const auto pump = [] { QApplication::processEvents(QEventLoop::AllEvents, 1); };
  const std::vector<double> took = Latencies(socket, pty, 25, pump);
  Print("window: request to frame, less the pause", Of(took), took.size());
  form.Dispatch(&kalimbor::form::TForm1::Button1Click, nullptr);
  std::filesystem::remove_all(runtime);
}

void MeasureServe() {
  Pty pty;
  const std::string runtime = Runtime();
  Program serve(KALIMBOR_PROGRAM, {"--serve", "--port", pty.slave_path()}, {"XDG_RUNTIME_DIR=" + runtime});
  const std::string socket = kalimbor::holder::SocketPath(runtime + "/kalimbor", pty.slave_path());
  const Clock::time_point give_up = Clock::now() + 10s;
  while (!kalimbor::testing::Listening(socket) && Clock::now() < give_up) std::this_thread::sleep_for(5ms);
  std::this_thread::sleep_for(200ms);

  const std::string idle_rss = Status(serve.Pid(), "VmRSS");
  const long before = Switches(serve.Pid());
  std::this_thread::sleep_for(5s);
  const long wakeups = Switches(serve.Pid()) - before;
  std::printf("--serve idle: RSS %s (target <= 12 MiB), %ld wake-ups in 5 s (target 0), %zu descriptors\n",
              idle_rss.c_str(), wakeups, Descriptors(serve.Pid()));

  const std::vector<double> took = Latencies(socket, pty, 25, {});
  Print("--serve: request to frame, less the pause", Of(took), took.size());

  // 500 programs at once.
  const std::size_t fds_before = Descriptors(serve.Pid());
  std::vector<std::unique_ptr<HolderClient>> clients;
  for (int i = 0; i < 500; ++i) {
    clients.push_back(std::make_unique<HolderClient>(socket));
    clients.back()->Send("t" + std::to_string(i) + "\n");
  }
  std::map<int, std::string> answers;
  std::vector<std::string> ok_order;
  const Clock::time_point start = Clock::now();
  while (answers.size() < clients.size() && Clock::now() < start + 60s) {
    for (int i = 0; i < 500; ++i) {
      if (answers.contains(i)) continue;
      if (std::optional<std::string> answer = clients[i]->Answer(0ms)) {
        answers[i] = *answer;
        if (*answer == "ok") ok_order.push_back("t" + std::to_string(i));
      }
    }
    std::this_thread::sleep_for(1ms);
  }
  std::string line;
  std::vector<std::string> arrived;
  const Clock::time_point read_until = Clock::now() + 2s;
  while (Clock::now() < read_until) {
    pollfd ready{pty.master(), POLLIN, 0};
    if (::poll(&ready, 1, 20) <= 0) continue;
    std::array<char, 4096> chunk{};
    const ssize_t got = ::read(pty.master(), chunk.data(), chunk.size());
    for (ssize_t i = 0; i < got; ++i) {
      if (chunk[i] == '\0') {
        line.clear();
      } else if (chunk[i] == '\xFF') {
        arrived.push_back(line);
      } else {
        line += chunk[i];
      }
    }
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count() - 2.0;
  std::printf("500 programs at once: %zu answered, %zu ok, %zu busy, in %.1f s; the ok texts arrived %s\n",
              answers.size(), ok_order.size(), answers.size() - ok_order.size(), seconds,
              arrived == ok_order ? "exactly once each, in order" : "NOT as answered");
  clients.clear();
  std::this_thread::sleep_for(200ms);
  std::printf("--serve after them: RSS %s, %zu descriptors (%zu before)\n", Status(serve.Pid(), "VmRSS").c_str(),
              Descriptors(serve.Pid()), fds_before);
  serve.Stop(SIGTERM);
  std::filesystem::remove_all(runtime);
}

// A TCP server on 127.0.0.1 that takes connections and never speaks, or,
// with `takes` false, takes none: its backlog is full and Linux drops the
// next connection attempts, so a connect runs out of time.
class SilentServer {
 public:
  explicit SilentServer(bool takes) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (::bind(fd_.get(), reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        ::getsockname(fd_.get(), reinterpret_cast<sockaddr*>(&address), &size) != 0 ||
        ::listen(fd_.get(), takes ? 16 : 0) != 0) {
      std::perror("silent server");
    }
    port_ = ntohs(address.sin_port);
    if (takes) return;
    for (int i = 0; i < 2; ++i) {
      base_fill_.emplace_back(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
      [[maybe_unused]] const int started =
          ::connect(base_fill_.back().get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
    }
    std::this_thread::sleep_for(100ms);
  }
  [[nodiscard]] std::string Name() const { return "rfc2217://127.0.0.1:" + std::to_string(port_); }
  // The socket a --serve of this port listens on, below `runtime`.
  [[nodiscard]] std::string Socket(const std::string& runtime) const {
    return runtime + "/kalimbor/rfc2217%3A%2F%2F127.0.0.1%3A" + std::to_string(port_);
  }
  // The next connection, within `limit`.
  kalimbor::base::UniqueFd Accept(std::chrono::milliseconds limit) const {
    pollfd ready{fd_.get(), POLLIN, 0};
    if (::poll(&ready, 1, static_cast<int>(limit.count())) != 1) return {};
    return kalimbor::base::UniqueFd(::accept4(fd_.get(), nullptr, nullptr, SOCK_CLOEXEC));
  }

 private:
  kalimbor::base::UniqueFd fd_;
  std::uint16_t port_ = 0;
  std::vector<kalimbor::base::UniqueFd> base_fill_;
};

double Ms(Clock::duration took) { return std::chrono::duration<double, std::milli>(took).count(); }

struct OpenFigures {
  std::vector<double> answer;        // a text handed in while the server has not spoken
  std::vector<double> stop_silent;   // SIGTERM to the end, while the server has not spoken
  std::vector<double> stop_connect;  // the same while the connect is under way
};

// --serve on a network port that is still opening: the time to a text's
// answer, and the time from SIGTERM to the end, each in a service of its
// own.
OpenFigures MeasureOpening(const std::string& program, int rounds) {
  enum class Step { kAnswer, kStopSilent, kStopConnect };
  OpenFigures figures;
  for (int round = 0; round < rounds; ++round) {
    for (const Step step : {Step::kAnswer, Step::kStopSilent, Step::kStopConnect}) {
      const std::string runtime = Runtime();
      const SilentServer server(step != Step::kStopConnect);
      Program serve(program, {"--serve", "--port", server.Name()}, {"XDG_RUNTIME_DIR=" + runtime});
      const std::string socket = server.Socket(runtime);
      const Clock::time_point give_up = Clock::now() + 10s;
      while (!kalimbor::testing::Listening(socket) && Clock::now() < give_up) std::this_thread::sleep_for(1ms);
      kalimbor::base::UniqueFd taken;
      if (step == Step::kStopConnect) {
        std::this_thread::sleep_for(50ms);  // the connect under way
      } else {
        taken = server.Accept(10s);  // the open waits for the server's first words now
      }
      if (step == Step::kAnswer) {
        HolderClient client(socket);
        const Clock::time_point asked = Clock::now();
        if (client.Ask("Otvorene", 20s)) figures.answer.push_back(Ms(Clock::now() - asked));
      } else {
        const Clock::time_point stopped = Clock::now();
        if (serve.Stop(SIGTERM, 20s)) {
          (step == Step::kStopSilent ? figures.stop_silent : figures.stop_connect)
              .push_back(Ms(Clock::now() - stopped));
        }
      }
      std::filesystem::remove_all(runtime);
    }
  }
  return figures;
}

// The CPU time all of a process's threads have had so far, in ms.
double CpuMs(pid_t pid) {
  double total = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task")) {
    std::ifstream schedstat(task.path() / "schedstat");
    double nanoseconds = 0;
    schedstat >> nanoseconds;
    total += nanoseconds / 1e6;
  }
  return total;
}

// How many times each sender sends in turn, in one round.
constexpr int kPasses = 3;

// Wall times, and the service's CPU time, in ms.
struct SenderFigures {
  double all_at_once = 0;  // every line sent, then every answer read
  double all_at_once_cpu = 0;
  double in_turn = 0;  // one line and its answer after another, kPasses times over
  double in_turn_cpu = 0;
};

// Senders connected at once to a --serve whose port is missing, which
// answers each line at once: all send a line, then all read their answers;
// then, all still connected, each sends a line and reads its answer in
// turn, so that each wakes the service on its own (kPasses times over).
// Rounds of 100 and of 1,000 take turns on one service; the medians.
std::pair<SenderFigures, SenderFigures> MeasureSenders(const std::string& program, int rounds) {
  const std::string runtime = Runtime();
  Program serve(program, {"--serve", "--port", "/dev/ttyKalimborBench"}, {"XDG_RUNTIME_DIR=" + runtime});
  const std::string socket = runtime + "/kalimbor/ttyKalimborBench";
  const Clock::time_point give_up = Clock::now() + 10s;
  while (!kalimbor::testing::Listening(socket) && Clock::now() < give_up) std::this_thread::sleep_for(1ms);
  std::this_thread::sleep_for(100ms);
  struct Runs {
    std::vector<double> at_once;
    std::vector<double> at_once_cpu;
    std::vector<double> in_turn;
    std::vector<double> in_turn_cpu;
    [[nodiscard]] SenderFigures Medians() const {
      return {Of(at_once).median, Of(at_once_cpu).median, Of(in_turn).median, Of(in_turn_cpu).median};
    }
  };
  Runs hundred;
  Runs thousand;
  for (int round = 0; round < 2 * rounds; ++round) {
    const int count = round % 2 == 0 ? 100 : 1000;
    Runs& runs = round % 2 == 0 ? hundred : thousand;
    const std::size_t before = Descriptors(serve.Pid());
    std::vector<std::unique_ptr<HolderClient>> clients;
    clients.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) clients.push_back(std::make_unique<HolderClient>(socket));
    // Every one taken in before the first line.
    const Clock::time_point accepted_by = Clock::now() + 10s;
    while (Descriptors(serve.Pid()) < before + static_cast<std::size_t>(count) && Clock::now() < accepted_by) {
      std::this_thread::sleep_for(1ms);
    }
    std::this_thread::sleep_for(20ms);  // the service idle, its CPU time read after its last run
    const double cpu_before = CpuMs(serve.Pid());
    const Clock::time_point start = Clock::now();
    for (auto& client : clients) client->Send("Text\n");
    int answered = 0;
    for (auto& client : clients) answered += client->Answer(20s) ? 1 : 0;
    const Clock::time_point turns = Clock::now();
    std::this_thread::sleep_for(20ms);
    const double cpu_turns = CpuMs(serve.Pid());
    const Clock::time_point turns_start = Clock::now();
    for (int pass = 0; pass < kPasses; ++pass) {
      for (auto& client : clients) answered += client->Ask("Text", 20s) ? 1 : 0;
    }
    const Clock::time_point end = Clock::now();
    std::this_thread::sleep_for(20ms);
    if (answered == (1 + kPasses) * count) {
      runs.at_once.push_back(Ms(turns - start));
      runs.at_once_cpu.push_back(cpu_turns - cpu_before);
      runs.in_turn.push_back(Ms(end - turns_start));
      runs.in_turn_cpu.push_back(CpuMs(serve.Pid()) - cpu_turns);
    }
    clients.clear();
    // Until the service has let all of them go.
    const Clock::time_point gone_by = Clock::now() + 10s;
    while (Descriptors(serve.Pid()) > before && Clock::now() < gone_by) std::this_thread::sleep_for(1ms);
  }
  serve.Stop(SIGTERM);
  std::filesystem::remove_all(runtime);
  return {hundred.Medians(), thousand.Medians()};
}

struct Build {
  const char* label;
  std::string program;
};

void Compare(const std::vector<Build>& builds) {
  constexpr int kOpenRounds = 3;
  std::printf(
      "\n--serve while a network port opens (rfc2217:// to a server that takes the connection and never\n"
      "speaks, or takes none), %d rounds; targets: an answer within 100 ms, SIGTERM done within 0.5 s\n",
      kOpenRounds);
  for (const Build& build : builds) {
    const OpenFigures figures = MeasureOpening(build.program, kOpenRounds);
    const Spread answer = Of(figures.answer);
    const Spread silent = Of(figures.stop_silent);
    const Spread connect = Of(figures.stop_connect);
    std::printf("  %-7s a text's answer: median %7.1f ms, slowest %7.1f ms (%zu)\n", build.label, answer.median,
                answer.most, figures.answer.size());
    std::printf("  %-7s SIGTERM, server silent: median %7.1f ms, slowest %7.1f ms (%zu)\n", build.label, silent.median,
                silent.most, figures.stop_silent.size());
    std::printf("  %-7s SIGTERM, connect under way: median %7.1f ms, slowest %7.1f ms (%zu)\n", build.label,
                connect.median, connect.most, figures.stop_connect.size());
  }
  constexpr int kRounds = 11;
  std::printf(
      "\nSenders connected at once to a --serve whose port is missing (each line answered at once),\n"
      "median of %d rounds of each, taking turns on one service: all send, then all read; then each\n"
      "sends and reads in turn, %d times over;\n"
      "wall time and the service's CPU time. Target: 1,000 take about 10 x what 100 take\n",
      kRounds, kPasses);
  for (const Build& build : builds) {
    const auto [hundred, thousand] = MeasureSenders(build.program, kRounds);
    const auto line = [&build](const char* what, double few, double many, int each) {
      std::printf("  %-7s %-16s 100 %8.2f ms, 1,000 %8.2f ms: %5.1f x (%5.1f and %5.1f us a line)\n", build.label, what,
                  few, many, few > 0 ? many / few : 0.0, few * 1000 / (100 * each), many * 1000 / (1000 * each));
    };
    line("all at once", hundred.all_at_once, thousand.all_at_once, 1);
    line("  service's CPU", hundred.all_at_once_cpu, thousand.all_at_once_cpu, 1);
    line("in turn", hundred.in_turn, thousand.in_turn, kPasses);
    line("  service's CPU", hundred.in_turn_cpu, thousand.in_turn_cpu, kPasses);
  }
}

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  std::vector<Build> builds = {{"this", KALIMBOR_PROGRAM}};
  bool only_compare = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (argument == "--before" && i + 1 < argc) {
      builds.insert(builds.begin(), {"before", argv[++i]});
    } else if (argument == "--only-compare") {
      only_compare = true;
    }
  }
  const QApplication app(argc, argv);
  if (!only_compare) {
    MeasureWindow();
    MeasureServe();
  }
  Compare(builds);
  return 0;
}
