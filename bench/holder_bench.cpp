// The holder of a port, measured on pseudo-terminals: from a request written
// to the socket to the last byte of its frame on the line, less the 50 ms
// pause (a pty has no time on the line), for the window (built as the
// program builds it, offscreen) and for the real program's --serve; 500
// programs at once on one --serve; --serve's memory, descriptors and
// wake-ups while idle.
//   build-test/bench/holder_bench
#include <poll.h>
#include <unistd.h>

#include <QApplication>

#include <algorithm>
#include <array>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "comm/platform/platform.h"
#include "holder/place.h"
#include "process_figures.h"
#include "support/holder_client.h"
#include "support/program.h"
#include "support/pty.h"
#include "window/form1.h"
#include "window/form1_declaration.h"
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
  kalimbor::window::TForm1 form(
      kalimbor::comm::platform::Ports(), [&shell](const std::function<void()>& handler) { shell.Guard(handler); },
      [](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); });
  form.Build(kalimbor::window::Form1Declaration(), 1.0);
  form.ComPort1->SetPort(pty.slave_path());
  form.SetUpHolder(runtime, [](const QString& name) { return name; });
  form.show();
  form.Dispatch(&kalimbor::window::TForm1::Button1Click, nullptr);
  const std::string socket = kalimbor::holder::SocketPath(runtime, pty.slave_path());
  const auto pump = [] { QApplication::processEvents(QEventLoop::AllEvents, 1); };
  const std::vector<double> took = Latencies(socket, pty, 25, pump);
  Print("window: request to frame, less the pause", Of(took), took.size());
  form.Dispatch(&kalimbor::window::TForm1::Button1Click, nullptr);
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

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  const QApplication app(argc, argv);
  MeasureWindow();
  MeasureServe();
  return 0;
}
