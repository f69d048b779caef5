// How long a change of the device's DSR takes to reach the component's
// event (and with it the green lamp): on a local pseudo-terminal lent modem
// lines, and over ser2net with RFC 2217 to the same kind of device. Each
// change comes at a random moment, as a device's do: ser2net looks at its
// device's lines once a second, so over ser2net the time spreads from 0
// to 1 s. Prints the fastest, the median and the slowest of each.
//   build-test/bench/dsr_latency_bench
#include <sys/ioctl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "base/poll_loop.h"
#include "comm/platform/platform.h"
#include "serial/comport.h"
#include "support/modem_lines.h"
#include "support/pty.h"
#include "support/ser2net.h"

namespace {

using kalimbor::testing::ModemLines;
using kalimbor::testing::Pty;
using kalimbor::testing::Ser2net;

// Milliseconds from each change to the event that reports it; before each
// change a random pause of up to `spread`.
std::vector<double> Measure(const std::string& port_name, ModemLines& lines, int changes,
                            std::chrono::milliseconds spread) {
  using Clock = kalimbor::base::PollLoop::Clock;
  kalimbor::base::PollLoop loop;
  kalimbor::serial::TComPort port(kalimbor::comm::platform::Ports(), &loop);
  port.Settings.Events = kalimbor::serial::evDSR;
  std::optional<bool> seen;
  port.OnDSRChange = [&seen](bool on) { seen = on; };
  port.SetPort(port_name);
  port.Open();
  std::vector<double> took;
  std::mt19937 random(20261219);
  std::uniform_int_distribution<long long> pause_us(0, std::chrono::microseconds(spread).count());
  for (int i = 0; i < changes; ++i) {
    const bool on = i % 2 == 0;
    const Clock::time_point resume = Clock::now() + std::chrono::microseconds(pause_us(random));
    loop.RunUntil([] { return false; }, resume);
    seen.reset();
    const Clock::time_point start = Clock::now();
    lines.SetInputs(on ? TIOCM_DSR : 0);
    loop.RunUntil([&] { return seen == on; }, start + std::chrono::seconds(10));
    took.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  port.Close();
  return took;
}

void Print(const char* what, std::vector<double> took) {
  std::sort(took.begin(), took.end());
  std::printf("%-34s fastest %8.3f ms   median %8.3f ms   slowest %8.3f ms   (%zu changes at random moments)\n", what,
              took.front(), took[took.size() / 2], took.back(), took.size());
}

}  // namespace

int main() {
  {
    Pty pty;
    ModemLines lines(pty.slave_path());
    Print("local pseudo-terminal", Measure(pty.slave_path(), lines, 200, std::chrono::milliseconds(20)));
  }
  {
    Pty pty;
    ModemLines lines(pty.slave_path());
    const Ser2net server(pty.slave_path(), Ser2net::Kind::kRfc2217, KALIMBOR_MODEM_LINES_LIBRARY);
    Print("ser2net, RFC 2217, on 127.0.0.1", Measure(server.Name(), lines, 30, std::chrono::milliseconds(1000)));
  }
  return 0;
}
