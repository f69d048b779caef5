// The Win32 backend under Wine against the pretend device on COM1, a
// pseudo-terminal that the modem-line library lends modem lines
// (tests/support/wine): the names, the settings, the frame, the bounded
// write, the queues and the modem lines.
#include <windows.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "comm/win32/dcb.h"
#include "comm/win32/device_client.h"
#include "comm/win32/errors.h"
#include "comm/win32/serial_comm.h"
#include "comm/win32/until_sent.h"

namespace kalimbor::testing {
namespace {

using namespace std::chrono_literals;
using namespace comm;
using namespace comm::win32;

// The program's settings: 9600 8N1, no flow control, DTR and RTS off.
constexpr LineSettings kProgramLine{};

// "Dobrý deň" as the display takes it: 0x00, windows-1250, 0xFF.
const std::vector<std::byte> kFrame = Bytes({0x00, 0x44, 0x6F, 0x62, 0x72, 0xFD, 0x20, 0x64, 0x65, 0xF2, 0xFF});

// The program's write time-out for `count` bytes: 100 ms a byte and 1 s.
Deadline ProgramDeadline(std::size_t count) { return Clock::now() + std::chrono::milliseconds(100 * count + 1000); }

std::vector<std::byte> Pattern(std::size_t size) {
  std::vector<std::byte> bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::byte>((i * 7 + i / 251) & 0xFF);
  return bytes;
}

TEST(DevicePathTest, NamesComNumbersOnly) {
  struct Case {
    const char* name;
    const wchar_t* path;
  };
  const std::array<Case, 14> cases{{
      {"COM1", L"\\\\.\\COM1"},
      {"com7", L"\\\\.\\COM7"},
      {"Com10", L"\\\\.\\COM10"},
      {"COM256", L"\\\\.\\COM256"},
      {"COM257", L""},
      {"COM0", L""},
      {"COM01", L""},
      {"COM", L""},
      {"COM1x", L""},
      {"COM+1", L""},
      {"LPT1", L""},
      {"C:", L""},
      {R"(\\.\PhysicalDrive0)", L""},
      {"COM1\\..\\C:", L""},
  }};
  for (const Case& c : cases) EXPECT_EQ(SerialComm::DevicePathOf(c.name), c.path) << c.name;
  EXPECT_EQ(SerialComm::DevicePathOf(std::string_view("COM1\0", 5)), L"");
}

TEST(DcbTest, BuildsEachFrameFromAnyStartingPoint) {
  DCB odd{};
  odd.BaudRate = 300;
  odd.ByteSize = 5;
  odd.Parity = MARKPARITY;
  odd.fDtrControl = DTR_CONTROL_HANDSHAKE;
  odd.fRtsControl = RTS_CONTROL_TOGGLE;
  odd.fOutxDsrFlow = TRUE;
  odd.fAbortOnError = TRUE;
  odd.fNull = TRUE;
  odd.XonLim = 2048;
  for (const DCB& start : {DCB{}, odd}) {
    const Result<DCB> program = DcbFor(kProgramLine, start);
    ASSERT_TRUE(program.ok());
    const DCB& dcb = program.value;
    EXPECT_EQ(dcb.DCBlength, sizeof(DCB));
    EXPECT_EQ(dcb.BaudRate, 9600U);
    EXPECT_EQ(dcb.ByteSize, 8);
    EXPECT_EQ(dcb.Parity, NOPARITY);
    EXPECT_EQ(dcb.StopBits, ONESTOPBIT);
    EXPECT_EQ(dcb.fBinary, TRUE);
    EXPECT_EQ(dcb.fDtrControl, static_cast<DWORD>(DTR_CONTROL_DISABLE));
    EXPECT_EQ(dcb.fRtsControl, static_cast<DWORD>(RTS_CONTROL_DISABLE));
    EXPECT_FALSE(dcb.fOutxCtsFlow || dcb.fOutxDsrFlow || dcb.fOutX || dcb.fInX || dcb.fDsrSensitivity);
    EXPECT_FALSE(dcb.fAbortOnError || dcb.fNull || dcb.fErrorChar || dcb.fParity);
    EXPECT_EQ(dcb.XonLim, start.XonLim) << "the driver's own limits stay";
  }

  LineSettings every;
  every.baud_rate = 19200;
  every.data_bits = 7;
  every.parity = Parity::kEven;
  every.stop_bits = StopBits::kTwo;
  every.check_parity = true;
  every.rts_cts = true;
  every.xon_xoff_out = true;
  every.xon_xoff_in = true;
  every.dtr = true;
  every.event_char = 0x7E;
  const Result<DCB> all = DcbFor(every, DCB{});
  ASSERT_TRUE(all.ok());
  EXPECT_EQ(all.value.BaudRate, 19200U);
  EXPECT_EQ(all.value.ByteSize, 7);
  EXPECT_EQ(all.value.Parity, EVENPARITY);
  EXPECT_EQ(all.value.StopBits, TWOSTOPBITS);
  EXPECT_EQ(all.value.fParity, TRUE);
  EXPECT_EQ(all.value.fOutxCtsFlow, TRUE);
  EXPECT_EQ(all.value.fRtsControl, static_cast<DWORD>(RTS_CONTROL_HANDSHAKE));
  EXPECT_EQ(all.value.fDtrControl, static_cast<DWORD>(DTR_CONTROL_ENABLE));
  EXPECT_TRUE(all.value.fOutX && all.value.fInX);
  EXPECT_EQ(all.value.EvtChar, 0x7E);

  LineSettings rts;
  rts.rts = true;
  EXPECT_EQ(DcbFor(rts, DCB{}).value.fRtsControl, static_cast<DWORD>(RTS_CONTROL_ENABLE));
}

TEST(DcbTest, RefusesWhatNoUartSends) {
  const auto with = [](int data_bits, StopBits stop_bits, std::uint32_t rate = 9600) {
    LineSettings settings;
    settings.data_bits = data_bits;
    settings.stop_bits = stop_bits;
    settings.baud_rate = rate;
    return DcbFor(settings, DCB{}).error;
  };
  EXPECT_EQ(with(4, StopBits::kOne), kInvalid);
  EXPECT_EQ(with(9, StopBits::kOne), kInvalid);
  EXPECT_EQ(with(8, StopBits::kOneAndHalf), kInvalid);
  EXPECT_EQ(with(5, StopBits::kTwo), kInvalid);
  EXPECT_EQ(with(8, StopBits::kOne, 0), kInvalid);
  EXPECT_EQ(with(5, StopBits::kOneAndHalf), 0);
  EXPECT_EQ(with(6, StopBits::kTwo), 0);
}

// A pseudo-terminal's driver never holds bytes (they go straight to the
// other side), so the wait for the driver's queue to empty is driven by a
// script of readings.
TEST(WaitUntilSentTest, EndsWhenTheDriverHoldsNothingOrTheTimeRunsOut) {
  struct Case {
    const char* name;
    std::vector<Result<std::size_t>> readings;  // the last one repeats
    bool has_deadline;
    Result<std::size_t> expected;
  };
  const std::vector<Case> cases = {
      {"drains", {{3, 0}, {2, 0}, {0, 0}}, true, {6, 0}},
      {"already sent", {{0, 0}}, true, {6, 0}},
      {"stuck past the deadline", {{5, 0}}, true, {1, kTimedOut}},
      {"driver holds more than this write", {{9, 0}}, true, {0, kTimedOut}},
      {"reading fails", {{4, 0}, {0, ERROR_BAD_COMMAND}}, true, {6, ERROR_BAD_COMMAND}},
      {"no limit waits until sent", {{2, 0}, {1, 0}, {0, 0}}, false, {6, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::size_t next = 0;
    const auto held = [&] { return c.readings[std::min(next++, c.readings.size() - 1)]; };
    const auto deadline = c.has_deadline ? std::optional(Clock::now() + 100ms) : std::nullopt;
    const Result<std::size_t> result = WaitUntilSent(held, 6, deadline, 1ms);
    EXPECT_EQ(result.value, c.expected.value);
    EXPECT_EQ(result.error, c.expected.error);
    EXPECT_LT(next, 200U) << "it pauses between readings";
  }
}

TEST(OpenTest, APortThatIsNotThereFailsWithError2) {
  SerialComm comm;
  for (const char* name : {"COM7", "COM256", "LPT1", "C:"}) {
    const Result<std::unique_ptr<Line>> opened = comm.Open(name);
    EXPECT_EQ(opened.error, ERROR_FILE_NOT_FOUND) << name;
    EXPECT_EQ(opened.value, nullptr);
  }
}

class PortTest : public ::testing::Test {
 protected:
  std::unique_ptr<Line> Open() {
    Result<std::unique_ptr<Line>> opened = comm_.Open("COM1");
    EXPECT_EQ(opened.error, 0);
    return std::move(opened.value);
  }

  // Opened and set up as the program does it.
  std::unique_ptr<Line> Connect(const LineSettings& settings = kProgramLine) {
    std::unique_ptr<Line> line = Open();
    if (line) {
      EXPECT_EQ(line->Configure(settings).error, 0);
    }
    return line;
  }

  void TearDown() override {
    // What a test left unread is not the next one's.
    device_.Read(std::size_t{16} << 20, 50);
    device_.SetDsr(false);
  }

  SerialComm comm_;
  DeviceClient device_;
};

TEST_F(PortTest, TheFrameArrivesByteForByteWithRtsOnAndDtrOff) {
  const std::unique_ptr<Line> line = Connect();
  ASSERT_NE(line, nullptr);
  EXPECT_EQ(device_.Ask("termios"), "9600 8N1 raw");
  EXPECT_EQ(device_.Ask("lines"), "rts=0 dtr=0");
  EXPECT_EQ(line->SetRts(true).error, 0);
  EXPECT_EQ(device_.Ask("lines"), "rts=1 dtr=0");

  const Result<std::size_t> written = line->Write(kFrame, ProgramDeadline(kFrame.size()));
  EXPECT_EQ(written.error, 0);
  EXPECT_EQ(written.value, kFrame.size());
  EXPECT_EQ(Hex(device_.Read(kFrame.size() + 1)), "00446f6272fd206465f2ff");
  EXPECT_EQ(Hex(device_.Read(kFrame.size() + 1)), "") << "nothing more";

  const Result<std::size_t> nothing = line->Write({}, ProgramDeadline(0));
  EXPECT_EQ(nothing.error, 0);
  EXPECT_EQ(nothing.value, 0U);
}

TEST_F(PortTest, TheLevelsAskedForAreSetAndTheOpenDropsThem) {
  LineSettings both;
  both.dtr = true;
  both.rts = true;
  {
    const std::unique_ptr<Line> line = Connect(both);
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(device_.Ask("lines"), "rts=1 dtr=1");
    EXPECT_EQ(line->SetDtr(false).error, 0);
    EXPECT_EQ(device_.Ask("lines"), "rts=1 dtr=0");
    EXPECT_EQ(line->SetDtr(true).error, 0);
  }
  // A new open starts with both down, whatever the last holder left.
  const std::unique_ptr<Line> line = Open();
  ASSERT_NE(line, nullptr);
  EXPECT_EQ(device_.Ask("lines"), "rts=0 dtr=0");
  EXPECT_EQ(line->Configure(kProgramLine).error, 0);
  EXPECT_EQ(device_.Ask("lines"), "rts=0 dtr=0");
}

TEST_F(PortTest, SettingsTheDeviceDoesNotTakeAreRefusedAndUndone) {
  const std::unique_ptr<Line> line = Connect();
  ASSERT_NE(line, nullptr);
  // A pseudo-terminal stays at 8 data bits without parity: the driver
  // succeeds, and the check after it finds out.
  LineSettings seven;
  seven.data_bits = 7;
  seven.parity = Parity::kEven;
  seven.baud_rate = 19200;
  EXPECT_EQ(line->Configure(seven).error, kInvalid);
  EXPECT_EQ(device_.Ask("termios"), "9600 8N1 raw");
  // Refused before the driver sees it.
  LineSettings half;
  half.stop_bits = StopBits::kOneAndHalf;
  EXPECT_EQ(line->Configure(half).error, kInvalid);
  EXPECT_EQ(device_.Ask("termios"), "9600 8N1 raw");
}

TEST_F(PortTest, AWriteThatRunsOutOfTimeCountsOnlyWhatArrives) {
  const std::unique_ptr<Line> line = Connect();
  ASSERT_NE(line, nullptr);
  // The display stops reading: everything between us and it fills up.
  const std::vector<std::byte> fill = Pattern(std::size_t{1024} * 1024);
  const Clock::time_point start = Clock::now();
  const Result<std::size_t> filled = line->Write(fill, Clock::now() + 300ms);
  const Clock::duration took = Clock::now() - start;
  ASSERT_EQ(filled.error, kTimedOut);
  EXPECT_GT(filled.value, 0U);
  EXPECT_LT(filled.value, fill.size());
  EXPECT_GE(took, 250ms);
  EXPECT_LT(took, 10s) << "the deadline ends the write";

  // Room comes back a moment later, as the kernel moves what the slave
  // wrote over to the master: this write may time out or go through.
  const Result<std::size_t> written = line->Write(kFrame, Clock::now() + 200ms);
  EXPECT_TRUE(written.error == kTimedOut || (written.error == 0 && written.value == kFrame.size()))
      << written.error << " after " << written.value;

  // The display reads again: exactly what was reported as taken arrives,
  // and nothing of the writes that timed out comes after it.
  std::vector<std::byte> expected(fill.begin(), fill.begin() + static_cast<std::ptrdiff_t>(filled.value));
  expected.insert(expected.end(), kFrame.begin(), kFrame.begin() + static_cast<std::ptrdiff_t>(written.value));
  const std::vector<std::byte> received = device_.Read(fill.size(), 500);
  EXPECT_EQ(received.size(), expected.size());
  EXPECT_TRUE(received == expected) << "received " << received.size() << " bytes, reported " << expected.size();

  // And the line works on.
  const Result<std::size_t> next = line->Write(kFrame, ProgramDeadline(kFrame.size()));
  EXPECT_EQ(next.error, 0);
  EXPECT_EQ(Hex(device_.Read(kFrame.size() + 1)), Hex(kFrame));
}

// Only what it is asked to: the device sends, nobody reads, and each way of
// clearing keeps or drops what waits.
TEST_F(PortTest, PurgesClearOnlyWhatTheyAreAskedTo) {
  struct Case {
    const char* name;
    Status (*purge)(Line&);
    bool input_kept;
  };
  const std::array<Case, 4> cases{{
      {"input", [](Line& l) { return l.Purge(Queues::kInput); }, false},
      {"both", [](Line& l) { return l.Purge(Queues::kBoth); }, false},
      {"output", [](Line& l) { return l.Purge(Queues::kOutput); }, true},
      {"end of transfers", [](Line& l) { return l.EndTransfers(); }, true},
  }};
  const std::unique_ptr<Line> line = Connect();
  ASSERT_NE(line, nullptr);
  const auto pending = [&line] {
    const Result<LineErrors> errors = line->TakeErrors();
    EXPECT_EQ(errors.error, 0);
    EXPECT_FALSE(errors.value.overrun || errors.value.parity || errors.value.framing || errors.value.brk);
    return errors.value.input_queued;
  };
  for (const Case& c : cases) {
    EXPECT_EQ(line->Purge(Queues::kInput).error, 0);
    EXPECT_EQ(device_.Ask("send 7265616479"), "ok");  // "ready"
    for (int i = 0; i < 200 && pending() != 5; ++i) ::Sleep(10);
    ASSERT_EQ(pending(), 5U) << c.name;
    EXPECT_EQ(c.purge(*line).error, 0) << c.name;
    EXPECT_EQ(pending(), c.input_kept ? 5U : 0U) << c.name;
  }
}

TEST_F(PortTest, TheModemLinesAreTheDeviceOwn) {
  const std::unique_ptr<Line> line = Connect();
  ASSERT_NE(line, nullptr);
  EXPECT_EQ(line->ReadModemLines().value, ModemLines{});
  device_.SetDsr(true);
  const Result<ModemLines> on = line->ReadModemLines();
  EXPECT_EQ(on.error, 0);
  EXPECT_TRUE(on.value.dsr);
  EXPECT_FALSE(on.value.cts || on.value.dcd || on.value.ring);
  device_.SetDsr(false);
  EXPECT_FALSE(line->ReadModemLines().value.dsr);
}

}  // namespace
}  // namespace kalimbor::testing
