// The window's model on a display behind Debian's ser2net, started by the
// test on 127.0.0.1: RFC 2217 end to end to a pseudo-terminal that the
// modem-line library, preloaded into ser2net, lends DSR, RTS and DTR.
#include <gtest/gtest.h>

#include <sys/ioctl.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "comm/platform/platform.h"
#include "form/port_list.h"
#include "serial/comport.h"
#include "support/form_fixture.h"
#include "support/hex.h"
#include "support/loopback.h"
#include "support/modem_lines.h"
#include "support/pty.h"
#include "support/ser2net.h"

namespace kalimbor::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

std::string Hex(const std::vector<std::byte>& bytes) { return HexOf(bytes, ""); }

// Calls `tick` every `period` on `loop` while it lives.
class Ticker {
 public:
  Ticker(base::PollLoop& loop, std::chrono::milliseconds period, std::function<void()> tick)
      : loop_(loop), period_(period), tick_(std::move(tick)) {
    Arm();
  }

 private:
  void Arm() {
    watch_ = loop_.At(Clock::now() + period_, [this] {
      Arm();
      tick_();
    });
  }

  base::PollLoop& loop_;
  std::chrono::milliseconds period_;
  std::function<void()> tick_;
  std::unique_ptr<base::EventLoop::Watch> watch_;
};

std::string OutputLines(const ModemLines& lines) {
  const std::uint32_t now = lines.Lines();
  return std::string((now & TIOCM_RTS) != 0 ? "RTS on" : "RTS off") + ", " +
         ((now & TIOCM_DTR) != 0 ? "DTR on" : "DTR off");
}

class Ser2netWindowTest : public FormFixture {
 protected:
  void SetUp() override {
    FormFixture::SetUp();
    server = std::make_unique<Ser2net>(pty.slave_path(), Ser2net::Kind::kRfc2217, KALIMBOR_MODEM_LINES_LIBRARY);
    UsePort(server->Name());
  }
  void TearDown() override {
    FormFixture::TearDown();
    server.reset();
  }
  comm::Comm& Comm() override { return comm::platform::Ports(); }

  // The names given as with --port: items of the list, the first chosen.
  void UsePort(const std::string& name, const std::string& also = {}) {
    const ports::PortSource none{.find = [] { return std::vector<comm::PortInfo>{}; },
                                 .watch =
                                     [] {
                                       return comm::Result<std::unique_ptr<comm::PortWatch>>{nullptr, ENOSYS};
                                     },
                                 .present_device = ports::PlatformPorts().present_device,
                                 .facts = ports::PlatformPorts().facts};
    std::vector<std::string> names{name};
    if (!also.empty()) names.push_back(also);
    form->SetUpPorts(none, names, std::nullopt, {});
  }
  void Connect() { Click(views->Button1); }

  Pty pty;
  ModemLines lines{pty.slave_path()};
  std::unique_ptr<Ser2net> server;
};

TEST_F(Ser2netWindowTest, ConnectSendAndDisconnectReachTheDevice) {
  EXPECT_EQ(views->ComboBox1->edit_text, server->Name());
  Connect();
  ASSERT_EQ(TakeFailures(), std::vector<std::string>{});
  EXPECT_EQ(Lamps(), "yellow lit, green unlit");
  EXPECT_EQ(OutputLines(lines), "RTS on, DTR off") << "RTS raised through SET-CONTROL after the settings";
  const termios settings = pty.SlaveTermios();
  EXPECT_EQ(cfgetospeed(&settings), B9600);
  EXPECT_EQ(settings.c_cflag & (CSIZE | PARENB | CSTOPB | CRTSCTS), CS8);

  // "Žltý kôň ˙": the last letter is 0xFF in windows-1250, as is the end.
  views->Edit1->SetText("\xC5\xBD\x6C\x74\xC3\xBD k\xC3\xB4\xC5\x88 \xCB\x99");
  Click(views->Button2);
  EXPECT_EQ(TakeFailures(), std::vector<std::string>{});
  EXPECT_EQ(Hex(pty.Receive(12)), "008e6c74fd206bf4f220ffff") << "byte for byte, no 0xFF doubled on the line";

  // Bytes a telnet stream gives meaning to, written by the component.
  const std::string tricky("\x00\xFF\xFF\xFA\x2C\xFF\xF0\x0D\x00\x0D\x0A\xFF", 12);
  form->ComPort1->Write(tricky);
  EXPECT_EQ(Hex(pty.Receive(tricky.size())), "00fffffa2cfff00d000d0aff");

  Connect();  // disconnect
  EXPECT_EQ(TakeFailures(), std::vector<std::string>{});
  EXPECT_EQ(Lamps(), "yellow unlit, green unlit");
  EXPECT_TRUE(PumpUntil([&] { return OutputLines(lines) == "RTS off, DTR off"; })) << OutputLines(lines);
}

TEST_F(Ser2netWindowTest, DsrChangesLightAndDarkenTheGreenLamp) {
  Connect();
  ASSERT_EQ(TakeFailures(), std::vector<std::string>{});
  for (const bool on : {true, false, true}) {
    const auto changed = Clock::now();
    lines.SetInputs(on ? TIOCM_DSR : 0);
    const std::string wanted = on ? "yellow lit, green lit" : "yellow lit, green unlit";
    EXPECT_TRUE(PumpUntil([&] { return Lamps() == wanted; })) << "still " << Lamps();
    std::printf(
        "DSR %s reached the lamp over ser2net in %lld ms\n", on ? "on" : "off",
        static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - changed).count()));
  }
  Connect();
  EXPECT_EQ(Lamps(), "yellow unlit, green unlit");
}

TEST_F(Ser2netWindowTest, ASecondClientIsTurnedAway) {
  Connect();
  ASSERT_EQ(TakeFailures(), std::vector<std::string>{});
  serial::TComPort second(comm::platform::Ports(), &loop);
  second.SetPort(server->Name());
  try {
    second.Open();
    ADD_FAILURE() << "a second client connected";
  } catch (const serial::EComPort& failure) {
    EXPECT_STREQ(failure.what(), "Unable to open com port (win error code: 16)");
  }
  EXPECT_EQ(Lamps(), "yellow lit, green unlit") << "the first client goes on";
  views->Edit1->SetText("ok");
  Click(views->Button2);
  EXPECT_EQ(Hex(pty.Receive(4)), "006f6bff");
}

TEST_F(Ser2netWindowTest, TheServerKilledInTheMiddleOfASendFailsItAndTheProgramGoesOn) {
  Connect();
  ASSERT_EQ(TakeFailures(), std::vector<std::string>{});
  lines.SetInputs(TIOCM_DSR);
  ASSERT_TRUE(PumpUntil([&] { return Lamps() == "yellow lit, green lit"; }));

  // The device reads nothing, so the frames back up through ser2net to this
  // side's socket until each write waits for its bytes to leave; the
  // server dies while one waits.
  std::atomic<long long> writing_since = 0;  // steady-clock ticks; 0: not in a write
  std::atomic<bool> done = false;
  std::atomic<int> sent = 0;
  std::thread killer([&] {
    while (!done) {
      std::this_thread::sleep_for(5ms);
      const long long since = writing_since;
      if (since != 0 &&
          Clock::now().time_since_epoch().count() - since > std::chrono::duration_cast<Clock::duration>(20ms).count()) {
        server->Kill();
        return;
      }
    }
  });
  const std::string frame(130, 'x');
  std::string failure;
  const auto deadline = Clock::now() + 60s;
  while (failure.empty() && Clock::now() < deadline) {
    try {
      writing_since = Clock::now().time_since_epoch().count();
      form->ComPort1->Write(frame);
      writing_since = 0;
      ++sent;
    } catch (const serial::EComPort& e) {
      failure = e.what();
    }
  }
  done = true;
  killer.join();
  EXPECT_EQ(failure, "WriteFile function failed (win error code: 5)") << "after " << sent << " frames";
  EXPECT_TRUE(PumpUntil([&] { return Lamps() == "yellow lit, green unlit"; })) << "a hang-up; still " << Lamps();

  // The disconnect reports the dead line, then closes.
  Connect();
  EXPECT_EQ(TakeFailures(), std::vector<std::string>{"EscapeCommFunction function failed (win error code: 5)"});
  EXPECT_EQ(Lamps(), "yellow unlit, green unlit");
  EXPECT_EQ(views->Button1->caption, "Pripojiť");

  // A server back on the same device takes the program again.
  server = std::make_unique<Ser2net>(pty.slave_path(), Ser2net::Kind::kRfc2217, KALIMBOR_MODEM_LINES_LIBRARY);
  UsePort(server->Name());
  (void)pty.ReceiveUntilQuiet(200ms);
  Connect();
  EXPECT_EQ(TakeFailures(), std::vector<std::string>{});
  EXPECT_EQ(Lamps(), "yellow lit, green lit");
}

TEST_F(Ser2netWindowTest, RawTcpCarriesTheFrameAndNoLines) {
  server.reset();
  server = std::make_unique<Ser2net>(pty.slave_path(), Ser2net::Kind::kRaw, KALIMBOR_MODEM_LINES_LIBRARY);
  UsePort(server->Name());
  lines.SetInputs(TIOCM_DSR);
  Connect();
  ASSERT_EQ(TakeFailures(), std::vector<std::string>{}) << "RTS and the purge succeed without effect";
  views->Edit1->SetText("\xCB\x99");  // "˙", 0xFF
  Click(views->Button2);
  EXPECT_EQ(TakeFailures(), std::vector<std::string>{});
  EXPECT_EQ(Hex(pty.Receive(3)), "00ffff");
  EXPECT_EQ(Lamps(), "yellow lit, green unlit") << "raw TCP carries no DSR";
  Connect();
  EXPECT_EQ(TakeFailures(), std::vector<std::string>{});
  EXPECT_EQ(Lamps(), "yellow unlit, green unlit");
}

TEST_F(Ser2netWindowTest, ARefusedOrTimedOutConnectIsAnOpenFailure) {
  const std::string refused = server->Name();
  server.reset();  // nothing listens on its port any more
  Connect();
  EXPECT_EQ(TakeFailures(), std::vector<std::string>{"Unable to open com port (win error code: 111)"});

  // A listener that never accepts, its backlog full: Linux drops the next
  // attempts, and the connect runs out of time.
  Listener full(0);
  full.FillBacklog();
  const std::string silent = full.PortName("socket");
  UsePort(silent, refused);
  // The window goes on serving its event loop (painting, timers) while the
  // connect waits. A choice of port and a press that come meanwhile, not
  // from the user's input (here a timer, as an assistive technology's
  // would), wait until the connect is over, then follow in their order.
  int ticks = 0;
  auto ticker = std::make_unique<Ticker>(loop, 100ms, [&] {
    if (++ticks != 3) return;
    views->ComboBox1->Pick(views->ComboBox1->Find(refused));
    Click(views->Button1);
  });
  const auto started = Clock::now();
  Connect();
  EXPECT_EQ(TakeFailures(), std::vector<std::string>{"Unable to open com port (win error code: 110)"});
  EXPECT_LT(Clock::now() - started, 30s);
  EXPECT_GT(ticks, 5) << "the event loop stood still during the connect";
  EXPECT_EQ(form->ComPort1->Port(), silent) << "the choice made meanwhile waits";
  EXPECT_GT(host->Served(), 0) << "the connect did not serve the event loop";
  ticker.reset();
  std::vector<std::string> later;
  EXPECT_TRUE(PumpUntil([&] {
    later = TakeFailures();
    return !later.empty();
  }));
  EXPECT_EQ(later, std::vector<std::string>{"Unable to open com port (win error code: 111)"});
  EXPECT_EQ(form->ComPort1->Port(), refused);
  EXPECT_EQ(Lamps(), "yellow unlit, green unlit");

  UsePort("rfc2217://127.0.0.1:http");
  Connect();
  EXPECT_EQ(TakeFailures(), std::vector<std::string>{"Unable to open com port (win error code: 22)"});
}

}  // namespace
}  // namespace kalimbor::testing
