// The lamps on the scripted fake: what they show, exactly when they change
// within the open and close steps, what the event thread hands them, and
// how they look, read from the window's own pixels.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QImage>
#include <QPainter>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <memory>
#include <thread>

#include "support/form_fixture.h"
#include "support/pty.h"
#include "window/comled.h"

namespace kalimbor::testing {
namespace {

using Log = std::vector<std::string>;
using window::TLedState;

class LampTest : public FormFixture {
 protected:
  // Notes each new look of a lamp in the fake's log, among the calls.
  [[nodiscard]] std::unique_ptr<LampPaints> NotePaints() {
    return std::make_unique<LampPaints>(*form, [this](const std::string& line) { fake.Note("paint " + line); });
  }

  // Waits until the event thread is waiting for the next event.
  void AwaitWatching() {
    ASSERT_TRUE(PumpUntil([this] { return fake.Waiting() == 1; })) << "the thread never waits";
  }
};

TEST_F(LampTest, BoundUnlitAndDeclaredAsTheWindowSays) {
  EXPECT_EQ(form->ComLed1->ComPort(), form->ComPort1.get());
  EXPECT_EQ(form->ComLed2->ComPort(), form->ComPort1.get());
  EXPECT_EQ(form->ComLed1->LedSignal(), window::TLedSignal::lsConn);
  EXPECT_EQ(form->ComLed1->Kind(), window::TLedKind::lkYellowLight);
  EXPECT_EQ(form->ComLed2->LedSignal(), window::TLedSignal::lsDSR);
  EXPECT_EQ(form->ComLed2->Kind(), window::TLedKind::lkGreenLight);
  EXPECT_EQ(Lamps(), "yellow unlit, green unlit");
}

// Open: yellow lights, then three fresh readings (green takes DSR as it is
// now), all before the caption changes. Close: green goes out, then yellow,
// before the caption changes. Every change is painted inside the step.
TEST_F(LampTest, OpenAndCloseChangeTheLampsInsideTheStepInOrder) {
  fake.SetModemLines({.dsr = true});
  const auto paints = NotePaints();
  fake.ClearLog();
  Click(form->Button1);
  EXPECT_EQ(fake.Log(), (Log{
                            "Open(COM1)",
                            "Configure()",
                            "SetEventMask(RXCHAR|RXFLAG|TXEMPTY|CTS|DSR|RLSD|BREAK|ERR|RING|RX80FULL)",
                            "paint ComLed1 lit caption=Pripoj",
                            "ReadModemLines()",
                            "ReadModemLines()",
                            "paint ComLed2 lit caption=Pripoj",
                            "ReadModemLines()",
                            "SetRts(on)",
                            "Purge(input)",
                        }));
  EXPECT_EQ(Lamps(), "yellow lit, green lit") << "DSR was on before the connect";

  AwaitWatching();
  fake.ClearLog();
  Click(form->Button1);
  EXPECT_EQ(fake.Log(), (Log{
                            "SetRts(off)",
                            "paint ComLed2 unlit caption=Odpojiť",
                            "EndTransfers()",
                            "SetEventMask(0)",
                            "Purge(both)",
                            "Close()",
                            "paint ComLed1 unlit caption=Odpojiť",
                        }));
  EXPECT_EQ(form->Button1->text(), QString::fromUtf8("Pripojiť"));
  EXPECT_EQ(Lamps(), "yellow unlit, green unlit");
}

// The fixed order within one delivery, whatever order the events came in.
TEST_F(LampTest, OneDeliveryTakesItsEventsInTheFixedOrder) {
  Click(form->Button1);
  AwaitWatching();
  const int before = fake.WaitsReturned();
  fake.ClearLog();
  fake.RaiseEvents(comm::event::kAll);
  ASSERT_TRUE(PumpUntil([&] { return fake.WaitsReturned() > before && fake.Waiting() == 1; }));
  // evError, evRxChar (both read the line's counts), then evCTS, evDSR,
  // evRLSD each read the lines; the others read nothing.
  EXPECT_EQ(fake.Log(),
            (Log{"TakeErrors()", "TakeErrors()", "ReadModemLines()", "ReadModemLines()", "ReadModemLines()"}));
}

TEST_F(LampTest, ThreadThatCannotStartLeavesThePortOpenAndTheLampsUnlit) {
  fake.FailNextWaitStop(EMFILE);
  Click(form->Button1);
  EXPECT_EQ(TakeFailures(), (std::vector<std::string>{"Thread creation error: Too many open files."}));
  EXPECT_TRUE(form->ComPort1->Connected());
  EXPECT_FALSE(form->ComPort1->EventThreadRunning());
  EXPECT_EQ(Lamps(), "yellow unlit, green unlit");
  EXPECT_EQ(form->Button1->text(), QString::fromUtf8("Pripoj"));
  EXPECT_FALSE(fake.Rts("COM1")) << "RTS stays off";
  Click(form->Button1);
  EXPECT_FALSE(form->ComPort1->Connected()) << "the next click takes the disconnect path";
  Click(form->Button1);
  EXPECT_TRUE(form->ComPort1->EventThreadRunning());
}

TEST_F(LampTest, RefusedEventMaskEndsTheThreadAtOnce) {
  fake.FailCall("SetEventMask", EIO);
  fake.SetModemLines({.dsr = true});
  Click(form->Button1);
  EXPECT_TRUE(TakeFailures().empty()) << "nothing is shown";
  EXPECT_TRUE(form->ComPort1->Connected());
  EXPECT_FALSE(form->ComPort1->EventThreadRunning());
  EXPECT_EQ(Lamps(), "yellow lit, green lit") << "the open step still reads the lines";
  fake.ClearLog();
  Click(form->Button1);
  EXPECT_EQ(fake.Log(), (Log{"SetRts(off)", "EndTransfers()", "Close()"}));
}

TEST_F(LampTest, HungUpWaitEndsTheThreadLikeAFailedReading) {
  Click(form->Button1);
  AwaitWatching();
  fake.FailNextWait(EIO);
  ASSERT_TRUE(PumpUntil([this] { return !form->ComPort1->EventThreadRunning(); }));
  EXPECT_TRUE(TakeFailures().empty());
  Click(form->Button1);
  EXPECT_FALSE(form->ComPort1->Connected());
}

// A delivery queued when the close begins is dropped: both lamps are out
// once the close step is over, even if the event loop runs inside it.
TEST_F(LampTest, DeliveryQueuedAtTheCloseIsDropped) {
  Click(form->Button1);
  AwaitWatching();
  const int before = fake.WaitsReturned();
  fake.SetModemLines({.dsr = true});
  // The thread has handed the change over; the loop has not run.
  const auto give_up = std::chrono::steady_clock::now() + kPatience;
  while (fake.WaitsReturned() == before && std::chrono::steady_clock::now() < give_up) std::this_thread::yield();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  form->ComPort1->OnBeforeClose = [] { QApplication::processEvents(); };
  Click(form->Button1);
  EXPECT_FALSE(form->ComPort1->Connected());
  EXPECT_EQ(Lamps(), "yellow unlit, green unlit");
  QApplication::processEvents();
  EXPECT_EQ(Lamps(), "yellow unlit, green unlit") << "nothing arrives after the close";
}

// An event handler may close the port or change it from inside a delivery:
// the thread that carries the delivery is stopped, and freed only after.
TEST(ComPortDelivery, AHandlerMayCloseOrChangeThePort) {
  FakeComm fake;
  serial::TComPort port(fake, &window::UiLoop());
  std::function<void()> on_dsr;
  port.OnDSRChange = [&](bool on) {
    if (on && on_dsr) on_dsr();
  };

  on_dsr = [&] { port.Close(); };
  port.Open();
  ASSERT_TRUE(PumpUntil([&] { return fake.Waiting() == 1; }));
  fake.SetModemLines({.dsr = true});
  ASSERT_TRUE(PumpUntil([&] { return !port.Connected(); })) << "the handler's close did not happen";
  EXPECT_EQ(fake.OpenLines(), 0U);

  fake.SetModemLines({});
  on_dsr = [&] { port.SetPort("COM2"); };
  port.Open();
  ASSERT_TRUE(PumpUntil([&] { return fake.Waiting() == 1; }));
  fake.SetModemLines({.dsr = true});
  ASSERT_TRUE(PumpUntil([&] { return port.Port() == "COM2"; }));
  EXPECT_TRUE(port.Connected());
  EXPECT_TRUE(port.EventThreadRunning());
  EXPECT_TRUE(PumpUntil([&] { return fake.Waiting() == 1; })) << "the new port is watched";
  on_dsr = nullptr;
  port.Close();
}

// The window's own pixels: each image at its place, the corners showing
// the window's background through.
TEST_F(LampTest, LampsLookFromTheWindowsPixels) {
  fake.SetModemLines({.dsr = true});
  const QColor background = form->palette().color(QPalette::Window);
  const auto check = [&](const window::TComLed* led, QPoint at, const QPixmap& glyph, const char* what) {
    const QImage shown = form->grab(QRect(led->mapTo(form.get(), QPoint(0, 0)), led->size())).toImage();
    const QImage expected = glyph.toImage();
    int opaque = 0;
    for (int y = 0; y < expected.height(); ++y) {
      for (int x = 0; x < expected.width(); ++x) {
        const bool drawn = expected.pixelColor(x, y).alpha() == 255;
        const QColor want = drawn ? expected.pixelColor(x, y) : background;
        ASSERT_EQ(shown.pixelColor(at.x() + x, at.y() + y).rgb(), want.rgb())
            << what << ": pixel " << x << "," << y << (drawn ? " of the image" : " of a corner");
        opaque += drawn ? 1 : 0;
      }
    }
    EXPECT_GT(opaque, 150) << what << ": the lamp itself is drawn";
    EXPECT_LT(opaque, 15 * 15) << what << ": the corners are transparent";
    // Nothing outside the image.
    EXPECT_EQ(shown.pixelColor(at.x() - 1, at.y()).rgb(), background.rgb()) << what;
  };
  check(form->ComLed1, {5, 5}, form->ComLed1->GlyphOff(), "yellow unlit");
  check(form->ComLed2, {5, 1}, form->ComLed2->GlyphOff(), "green unlit");
  Click(form->Button1);
  check(form->ComLed1, {5, 5}, form->ComLed1->GlyphOn(), "yellow lit");
  check(form->ComLed2, {5, 1}, form->ComLed2->GlyphOn(), "green lit");
  EXPECT_EQ(form->ComLed1->mapTo(form.get(), QPoint(5, 5)),
            form->ComLed2->mapTo(form.get(), QPoint(5, 1)) - QPoint(24, 0))
      << "both images stand on one row";
}

// What the colour says, in words: the tooltip, the accessible name and the
// checked state follow the lamp; a disabled lamp shows unlit and says so.
TEST_F(LampTest, LampsSayInWordsWhatTheirColourSays) {
  const auto seen = [](window::TComLed* led) {
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(led);
    std::string out = led->toolTip().toStdString();
    if (accessible->text(QAccessible::Name) != led->toolTip()) out += " (named otherwise)";
    if (accessible->role() != QAccessible::Graphic) out += " (not a picture)";
    if (accessible->state().checked) out += ", checked";
    return out;
  };
  fake.SetModemLines({.dsr = true});
  EXPECT_EQ(seen(form->ComLed1), "Port zatvorený");
  EXPECT_EQ(seen(form->ComLed2), "DSR vypnuté");
  Click(form->Button1);
  EXPECT_EQ(seen(form->ComLed1), "Port otvorený, checked");
  EXPECT_EQ(seen(form->ComLed2), "DSR zapnuté, checked");
  form->ComLed2->setEnabled(false);
  EXPECT_EQ(seen(form->ComLed2), "DSR vypnuté");
  form->ComLed2->setEnabled(true);
  EXPECT_EQ(seen(form->ComLed2), "DSR zapnuté, checked");
  Click(form->Button1);
  EXPECT_EQ(seen(form->ComLed1), "Port zatvorený");
  EXPECT_EQ(seen(form->ComLed2), "DSR vypnuté");
  EXPECT_EQ(form->Label1->buddy(), form->Edit1) << "the edit box is named by its label";
}

TEST(LampImages, FifteenSquareWithTheBottomLeftColourAsKey) {
  for (const auto kind : {window::TLedKind::lkYellowLight, window::TLedKind::lkGreenLight}) {
    for (const auto state : {TLedState::lsOn, TLedState::lsOff}) {
      const QPixmap glyph = window::LedGlyph(kind, state);
      ASSERT_FALSE(glyph.isNull());
      EXPECT_EQ(glyph.size(), QSize(15, 15));
      const QImage image = glyph.toImage();
      for (const QPoint corner : {QPoint(0, 0), QPoint(14, 0), QPoint(0, 14), QPoint(14, 14)}) {
        EXPECT_EQ(image.pixelColor(corner).alpha(), 0) << "corner " << corner.x() << "," << corner.y();
      }
      EXPECT_EQ(image.pixelColor(7, 7).alpha(), 255) << "the centre is drawn";
    }
  }
  EXPECT_NE(window::LedGlyph(window::TLedKind::lkYellowLight, TLedState::lsOn).toImage(),
            window::LedGlyph(window::TLedKind::lkYellowLight, TLedState::lsOff).toImage());
}

// The lamp drawn at any size is the design of the XPM images: at 15 pixels
// the very images, larger every pixel one of the design's colours (no
// blend, no blur), the corners transparent, and each feature where the
// design has it.
TEST(LampImages, DrawnAtEverySizeAsTheDesignIs) {
  const std::vector<QRgb> design = {qRgb(0, 0, 0),          qRgb(0x80, 0x80, 0),    qRgb(0, 0x80, 0),
                                    qRgb(0xC0, 0xC0, 0xC0), qRgb(0x80, 0x80, 0x80), qRgb(0xFF, 0xFF, 0),
                                    qRgb(0, 0xFF, 0),       qRgb(0xFF, 0xFF, 0xFF)};
  for (const auto kind : {window::TLedKind::lkYellowLight, window::TLedKind::lkGreenLight}) {
    for (const auto state : {TLedState::lsOn, TLedState::lsOff}) {
      const QImage xpm = window::LedGlyph(kind, state).toImage().convertToFormat(QImage::Format_ARGB32);
      const QImage drawn = window::DrawnLedImage(kind, state, 15);
      ASSERT_EQ(drawn.size(), QSize(15, 15));
      for (int y = 0; y < 15; ++y) {
        for (int x = 0; x < 15; ++x) {
          const bool shown = xpm.pixelColor(x, y).alpha() == 255;
          ASSERT_EQ(drawn.pixelColor(x, y).alpha() == 255, shown) << x << "," << y;
          if (shown) {
            ASSERT_EQ(drawn.pixel(x, y), xpm.pixel(x, y)) << x << "," << y;
          }
        }
      }
      for (const int size : {19, 22, 30, 45}) {
        SCOPED_TRACE(size);
        const QImage large = window::LedGlyph(kind, state, size).toImage().convertToFormat(QImage::Format_ARGB32);
        ASSERT_EQ(large.size(), QSize(size, size));
        for (int y = 0; y < size; ++y) {
          for (int x = 0; x < size; ++x) {
            const QColor colour = large.pixelColor(x, y);
            if (colour.alpha() == 0) continue;
            ASSERT_EQ(colour.alpha(), 255) << x << "," << y << " half transparent";
            ASSERT_NE(std::find(design.begin(), design.end(), colour.rgb()), design.end())
                << x << "," << y << " is #" << std::hex << colour.rgb() << ", not a colour of the design";
          }
        }
        // Each pixel of the design at 1:1 reappears at the scaled place
        // of its centre: the corners, the ring, the disc, the highlight.
        for (const QPoint at : {QPoint(0, 0), QPoint(14, 14), QPoint(0, 7), QPoint(14, 7), QPoint(7, 7), QPoint(5, 5),
                                QPoint(3, 7), QPoint(7, 12)}) {
          const QPoint scaled(static_cast<int>((at.x() + 0.5) * size / 15),
                              static_cast<int>((at.y() + 0.5) * size / 15));
          EXPECT_EQ(large.pixelColor(scaled).alpha(), xpm.pixelColor(at).alpha()) << at.x() << "," << at.y();
          if (xpm.pixelColor(at).alpha() == 255) {
            EXPECT_EQ(large.pixel(scaled), xpm.pixel(at)) << at.x() << "," << at.y();
          }
        }
      }
    }
  }
  EXPECT_TRUE(window::DrawnLedImage(window::TLedKind::lkRedLight, TLedState::lsOn, 30).isNull());
  EXPECT_TRUE(window::DrawnLedImage(window::TLedKind::lkGreenLight, TLedState::lsOn, 0).isNull());
}

// A lamp bound at run time to an open port takes the port's state at once;
// a port released first leaves it unbound and unlit.
TEST(LampBinding, BindingToAnOpenPortReadsItsState) {
  FakeComm fake;
  fake.SetModemLines({.dsr = true});
  QWidget parent;
  window::TComLed green(&parent);
  green.SetLedSignal(window::TLedSignal::lsDSR);
  {
    serial::TComPort port(fake, &window::UiLoop());
    port.Open();
    green.SetComPort(&port, /*loading=*/true);
    EXPECT_EQ(green.State(), TLedState::lsOff) << "while loading it reads nothing";
    green.SetComPort(nullptr);
    green.SetComPort(&port);
    EXPECT_EQ(green.State(), TLedState::lsOn);
  }
  EXPECT_EQ(green.ComPort(), nullptr);
  EXPECT_EQ(green.State(), TLedState::lsOff);
}

}  // namespace
}  // namespace kalimbor::testing
