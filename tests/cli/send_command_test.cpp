// Sending from scripts on the scripted fake: the same calls as the window's
// connect, send and disconnect; each failure on standard error with the
// port still released; texts refused before any port is touched; the port
// a send picks; the one line of standard input.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "cli/send_command.h"
#include "support/form_fixture.h"

namespace kalimbor::testing {
namespace {

using cli::CommandLine;
using Log = std::vector<std::string>;

// A stream whose bytes the test writes first or reads back.
class Stream {
 public:
  // An output stream is made from no bytes; an input one is filled and then rewound, so the
  // command reads from the first byte. The count comes from size(), which lets a NUL through.
  explicit Stream(const std::string& bytes = {}) : file_(std::tmpfile(), &std::fclose) {
    if (file_ == nullptr) throw std::runtime_error("no temporary file");
    std::fwrite(bytes.data(), 1, bytes.size(), file_.get());
    std::rewind(file_.get());
  }
  [[nodiscard]] std::FILE* Get() const { return file_.get(); }
  [[nodiscard]] std::string Text() const {
    std::rewind(file_.get());
    std::string bytes;
    for (int c = std::fgetc(file_.get()); c != EOF; c = std::fgetc(file_.get())) bytes.push_back(static_cast<char>(c));
    return bytes;
  }

 private:
  std::unique_ptr<std::FILE, decltype(&std::fclose)> file_;
};

CommandLine Send(const char* utf8, std::vector<std::string> ports = {}, bool verbose = false) {
  return {.action = CommandLine::Action::kSend, .ports = std::move(ports), .send_text = utf8, .verbose = verbose};
}

// The send command on the fixture's fake, which the window uses too, with
// its pauses in the log like the window's.
class SendCommandTest : public FormFixture {
 protected:
  // Each run starts with new out and err, so Text() afterwards is that run's output alone. The
  // fake's log is not cleared here; a test that compares it must see to that first.
  int Run(const CommandLine& line, const std::string& input = {}) {
    const Stream in(input);
    out = Stream();
    err = Stream();
    cli::SendContext context;
    context.comm = &fake;
    // The pause is logged before on_pause runs, so a failure scripted there lands after Sleep(50)
    // and before the write.
    context.sleep = [this](std::chrono::milliseconds pause) {
      fake.Note("Sleep(" + std::to_string(pause.count()) + ")");
      if (on_pause) on_pause(pause);
    };
    context.remembered = remembered;
    context.in = in.Get();
    context.out = out.Get();
    context.err = err.Get();
    return cli::RunSendCommand(line, context);
  }

  // The window's connect, send and disconnect.
  Log WindowConnectSendDisconnect(const std::string& text) {
    // The log is cleared before the clicks and again after them, so what is returned holds these
    // three steps only and the next Run starts on an empty log. Writes and Settings are kept,
    // which lets a test compare the window's entry at index 0 with the command's at index 1.
    views->Edit1->SetText(text);
    fake.ClearLog();
    Click(views->Button1);
    Click(views->Button2);
    Click(views->Button1);
    EXPECT_TRUE(TakeFailures().empty());
    Log log = fake.Log();
    fake.ClearLog();
    return log;
  }

  std::optional<std::string> remembered;
  Stream out;
  Stream err;
};

// What the event thread asks at its start and its end, which a send has no
// use for, and the pause that only keeps the window's status up.
Log WithoutWindowOnly(const Log& log) {
  Log kept;
  for (const std::string& line : log) {
    // Sleep(50) and Purge(input) stay, because the send makes them too. The mask is matched by its
    // start, since its argument follows.
    if (line.starts_with("SetEventMask(") || line == "Purge(both)" || line == "Sleep(500)") continue;
    kept.push_back(line);
  }
  return kept;
}

TEST_F(SendCommandTest, MakesTheWindowsCallsWithTheSameSettingsAndFrame) {
  const Log window_log = WindowConnectSendDisconnect("Žltý kôň ˙");
  ASSERT_EQ(fake.Writes().size(), 1U);
  ASSERT_EQ(fake.Settings().size(), 1U);

  EXPECT_EQ(Run(Send("Žltý kôň ˙")), 0);
  // This comparison ties the command to the window; the written-out list after it catches a change
  // made to both alike. Write(12) is ten characters of one byte each plus the leading 0x00 and the
  // closing 0xFF.
  EXPECT_EQ(fake.Log(), WithoutWindowOnly(window_log));
  EXPECT_EQ(fake.Log(), (Log{
                            "Open(COM1)",
                            "Configure()",
                            "ReadModemLines()",
                            "ReadModemLines()",
                            "ReadModemLines()",
                            "SetRts(on)",
                            "Purge(input)",
                            "Sleep(50)",
                            "Write(12)",
                            "SetRts(off)",
                            "EndTransfers()",
                            "Close()",
                        }))
      << "no pause after the write";
  ASSERT_EQ(fake.Writes().size(), 2U);
  EXPECT_EQ(fake.Writes()[1].bytes, fake.Writes()[0].bytes);
  EXPECT_EQ(fake.Writes()[1].bytes, std::string("\x00\x8E"
                                                "lt\xFD k\xF4\xF2 \xFF\xFF",
                                                12));
  ASSERT_EQ(fake.Settings().size(), 2U);
  EXPECT_EQ(fake.Settings()[1], fake.Settings()[0]);
  // limit is optional, so both must be set before they are dereferenced below. The two limits may
  // differ by up to 100 counts; they need not be equal.
  ASSERT_TRUE(fake.Writes()[0].limit && fake.Writes()[1].limit);
  EXPECT_NEAR(static_cast<double>(fake.Writes()[1].limit->count()),
              static_cast<double>(fake.Writes()[0].limit->count()), 100.0)
      << "the same write time-out";
  EXPECT_EQ(fake.OpenLines(), 0U);
  EXPECT_EQ(out.Text(), "") << "nothing is said of a success";
  EXPECT_EQ(err.Text(), "");
}

TEST_F(SendCommandTest, VerboseSaysWhatWentWhere) {
  fake.SetPorts({"/dev/ttyUSB0"});
  // The quoted text is made printable: y and the combining acute become ý, and the tab and the
  // emoji each show as one ?, though the emoji is four bytes of UTF-8.
  EXPECT_EQ(Run(Send("Dobry\u0301 de\tn 😀", {"/dev/ttyUSB0"}, true)), 0);
  EXPECT_EQ(out.Text(), "kalimbor: sent \"Dobrý de?n ?\" to /dev/ttyUSB0\n");
  EXPECT_EQ(err.Text(), "");
}

// Each failure as the window's box would show it, hint below, in the order
// they came; whatever opened is still taken down and closed.
TEST_F(SendCommandTest, FailuresGoToStandardErrorAndThePortIsReleased) {
  // script makes the fake fail, err is the whole of standard error, and tail must match the log to
  // its very end, so a call after Close() would fail the case too.
  struct Case {
    const char* name;
    std::function<void()> script;
    std::string err;
    Log tail;                   // the log from the failed call on
    bool at_the_pause = false;  // scripted at the pause before the write, past the calls before it
  };
  // A scripted failure hits the next call of that name, once. Scripted before the run, SetRts
  // fails at SetRts(on) and SetRts(off) still succeeds; scripted at the pause, after SetRts(on),
  // the failure hits SetRts(off). The bare numbers 5, 11, 13 and 22 are Linux errno values, and
  // Write(6) is the four bytes of Text in their frame.
  const std::vector<Case> cases = {
      {"no permission",
       [this] { fake.FailCall("Open", EACCES); },
       "kalimbor: COM1: Unable to open com port (win error code: 13)\nNo permission for the port: join the dialout "
       "group and log in "
       "again, for example: sudo adduser $USER dialout\n",
       {"Open(COM1) -> error 13"}},
      {"held by another program",
       [this] { fake.FailCall("Open", EWOULDBLOCK); },
       "kalimbor: COM1: Unable to open com port (win error code: 11)\nAnother program holds the port. ModemManager and "
       "brltty are "
       "known to take USB adapters.\n",
       {"Open(COM1) -> error 11"}},
      {"held by another kalimbor, which is seen",
       [this] {
         // The error code is the same as in the case before; the holder alone turns the general
         // hint into one with the program's name and PID.
         fake.FailCall("Open", EWOULDBLOCK);
         fake.SetHolder("COM1", comm::Holder{4242, "kalimbor"});
       },
       "kalimbor: COM1: Unable to open com port (win error code: 11)\nThe port is used by the program kalimbor (PID "
       "4242). Disconnect it in that window, or wait until its send is over.\n",
       {"Open(COM1) -> error 11"}},
      {"a setting refused",
       [this] { fake.FailCall("Configure", EINVAL); },
       "kalimbor: COM1: SetCommState function failed (win error code: 22)\n",
       {"Configure() -> error 22", "Close()"}},
      {"RTS refused",
       [this] { fake.FailCall("SetRts", EINVAL); },
       "kalimbor: COM1: EscapeCommFunction function failed (win error code: 22)\n",
       {"SetRts(on) -> error 22", "SetRts(off)", "EndTransfers()", "Close()"}},
      {"the write failed",
       [this] { fake.FailCall("Write", EINVAL); },
       "kalimbor: COM1: WriteFile function failed (win error code: 22)\n",
       {"Write(6) -> error 22", "SetRts(off)", "EndTransfers()", "Close()"}},
      {"the write ran out of time",
       [this] { fake.TimeOutNextWrite(2); },
       "kalimbor: COM1: WriteFile function failed (win error code: " + std::to_string(ETIMEDOUT) + ")\n",
       {"Write(6) -> timed out after 2", "SetRts(off)", "EndTransfers()", "Close()"}},
      {"pulled out before the write",
       [this] {
         fake.FailCall("Write", EIO);
         fake.FailCall("SetRts", EIO);
       },
       "kalimbor: COM1: WriteFile function failed (win error code: 5)\nkalimbor: COM1: EscapeCommFunction function "
       "failed (win error code: 5)\n",
       {"Write(6) -> error 5", "SetRts(off) -> error 5", "EndTransfers()", "Close()"},
       true},
      {"RTS not dropped after the frame",
       [this] { fake.FailCall("SetRts", EINVAL); },
       "kalimbor: COM1: EscapeCommFunction function failed (win error code: 22)\n",
       {"SetRts(off) -> error 22", "EndTransfers()", "Close()"},
       true},
      {"the close's purge refused",
       [this] { fake.FailCall("EndTransfers", EINVAL); },
       "kalimbor: COM1: PurgeComm function failed (win error code: 22)\n",
       {"EndTransfers() -> error 22", "Close()"},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake.ClearLog();
    // Cleared first, or the script of an earlier case would run again at this one's pause, through
    // a reference to that case.
    on_pause = nullptr;
    if (c.at_the_pause) {
      on_pause = [&c](std::chrono::milliseconds /*pause*/) { c.script(); };
    } else {
      c.script();
    }
    EXPECT_EQ(Run(Send("Text")), cli::kExitSendFailed);
    EXPECT_EQ(err.Text(), c.err);
    EXPECT_EQ(out.Text(), "");
    const Log log = fake.Log();
    // The tail starts with the failed call, whose line carries its error and so differs from the
    // good calls before it. Without a match the range compared below would be empty, hence the
    // assertion.
    const auto first = std::find(log.begin(), log.end(), c.tail.front());
    ASSERT_NE(first, log.end()) << "no " << c.tail.front();
    EXPECT_EQ(Log(first, log.end()), c.tail);
    EXPECT_EQ(fake.OpenLines(), 0U) << "the port is left open";
  }
}

// A text that is refused touches no port.
TEST_F(SendCommandTest, RefusedTextsOpenNothing) {
  struct Case {
    const char* name;
    CommandLine line;
    std::string input;
    std::string err;
  };
  // One past the limit. Such a text is refused here, whereas a saved message that is too long goes
  // out cut to 128 characters.
  const std::string too_long = std::string(129, 'a');
  // Characters are counted after composing: 129 times s with a combining caron is 258 code points
  // but is reported as 129. The literal "a\xFF" is split before the b, which would otherwise be
  // read as one more hex digit, and the NUL input gives its length so that it is not cut after the
  // a.
  const std::vector<Case> cases = {
      {"129 characters",
       Send(too_long.c_str()),
       {},
       "kalimbor: the text has 129 characters, more than the 128 allowed\n"},
      {"129 decomposed letters", Send("-"),
       [] {
         std::string decomposed;
         for (int i = 0; i < 129; ++i) decomposed += "s\u030C";
         return decomposed + "\n";
       }(),
       "kalimbor: the text has 129 characters, more than the 128 allowed\n"},
      {"not UTF-8",
       {.action = CommandLine::Action::kSend,
        .send_text = "a\xFF"
                     "b"},
       {},
       "kalimbor: the text is not valid UTF-8\n"},
      {"not UTF-8 on standard input", Send("-"), "a\xC3\n", "kalimbor: the text is not valid UTF-8\n"},
      {"a NUL on standard input", Send("-"), std::string("a\0b\n", 4), "kalimbor: the text has a NUL character\n"},
      {"a line feed in the argument", Send("a\nb"), {}, "kalimbor: the text has more than one line\n"},
      {"two lines", Send("-"), "a\nb\n", "kalimbor: standard input has more than one line\n"},
      {"no line", Send("-"), "", "kalimbor: standard input has no line\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake.ClearLog();
    EXPECT_EQ(Run(c.line, c.input), cli::kExitUsage);
    EXPECT_EQ(err.Text(), c.err);
    EXPECT_EQ(fake.Log(), Log{}) << "a port was touched";
  }
}

TEST_F(SendCommandTest, StandardInputsLineGoesOutWithoutItsEnd) {
  struct Case {
    const char* input;
    std::string frame;
  };
  // A \n or \r\n at the end is taken off, but a \r inside stays. An empty line is still a text and
  // sends a frame of two bytes, unlike input with no line, which is refused.
  for (const Case& c :
       {Case{"Text\n", std::string("\x00Text\xFF", 6)}, Case{"Text\r\n", std::string("\x00Text\xFF", 6)},
        Case{"Text", std::string("\x00Text\xFF", 6)}, Case{"\n", std::string("\x00\xFF", 2)},
        Case{"a\rb\n", std::string("\x00"
                                   "a\rb\xFF",
                                   5)}}) {
    SCOPED_TRACE(c.input);
    // Writes keeps the frames of earlier cases, so one more than before shows that this run wrote
    // exactly once.
    const std::size_t before = fake.Writes().size();
    EXPECT_EQ(Run(Send("-"), c.input), 0);
    ASSERT_EQ(fake.Writes().size(), before + 1);
    EXPECT_EQ(fake.Writes().back().bytes, c.frame);
  }
}

// --port first; else the port the window last connected, even when it is
// not there now (a script must not write to COM1 instead); else COM1.
TEST_F(SendCommandTest, PicksThePortGivenThenTheRememberedThenCom1) {
  struct Case {
    const char* name;
    std::vector<std::string> ports;
    std::optional<std::string> remembered;
    std::string opened;
    int exit_code;
  };
  const std::vector<Case> cases = {
      {"given", {"/dev/ttyUSB1"}, "/dev/ttyUSB0", "/dev/ttyUSB1", 0},
      {"remembered", {}, "/dev/serial/by-id/usb-X", "/dev/serial/by-id/usb-X", 0},
      {"remembered, not there", {}, "/dev/gone", "/dev/gone", cli::kExitSendFailed},
      {"declared", {}, std::nullopt, "COM1", 0},
  };
  // /dev/gone is left out, so opening it fails; its case shows that the command reports this and
  // does not fall back to a port that is there.
  fake.SetPorts({"COM1", "/dev/ttyUSB0", "/dev/ttyUSB1", "/dev/serial/by-id/usb-X"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake.ClearLog();
    remembered = c.remembered;
    // The choice is checked on its own here and again in the log. There only the start of the Open
    // line is compared, because a failed open has its error after it.
    EXPECT_EQ(cli::SendPort(Send("x", c.ports), c.remembered), c.opened);
    EXPECT_EQ(Run(Send("x", c.ports)), c.exit_code);
    ASSERT_FALSE(fake.Log().empty());
    EXPECT_TRUE(fake.Log().front().starts_with("Open(" + c.opened + ")")) << fake.Log().front();
  }
}

TEST(ReadOneLine, TakesOneLineAndSaysWhatElseCame) {
  struct Case {
    const char* name;
    std::string input;
    std::string bytes;
    std::string problem;
  };
  // A \r goes only together with the \n after it, so "ab\r" keeps its own. With a problem the
  // bytes are empty, so an empty line and no line at all differ only in problem.
  const std::vector<Case> cases = {
      {"a line", "abc\n", "abc", {}},
      {"a line of a DOS file", "abc\r\n", "abc", {}},
      {"no line end", "abc", "abc", {}},
      {"an empty line", "\n", "", {}},
      {"a carriage return inside", "a\rb\n", "a\rb", {}},
      {"a lone carriage return at the end", "ab\r", "ab\r", {}},
      {"nothing", "", "", "standard input has no line"},
      {"two lines", "a\nb\n", "", "standard input has more than one line"},
      {"a second line without its end", "a\nb", "", "standard input has more than one line"},
      {"an empty second line", "a\n\n", "", "standard input has more than one line"},
      {"far too long", std::string(70000, 'x'), "", "the text has more than the 128 characters allowed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Stream in(c.input);
    const cli::InputLine line = cli::ReadOneLine(in.Get());
    EXPECT_EQ(line.bytes, c.bytes);
    EXPECT_EQ(line.problem, c.problem);
  }
}

TEST(ReadOneLine, AStreamThatCannotBeReadIsSaidSo) {
  // Reading a stream opened for writing fails, yet fgetc returns EOF just as at the end of input.
  // The reader has to tell the two apart, or this would come out as "standard input has no line".
  const std::unique_ptr<std::FILE, decltype(&std::fclose)> write_only(std::fopen("/dev/null", "w"), &std::fclose);
  ASSERT_NE(write_only, nullptr);
  const cli::InputLine line = cli::ReadOneLine(write_only.get());
  EXPECT_TRUE(line.problem.starts_with("standard input cannot be read: ")) << line.problem;
}

}  // namespace
}  // namespace kalimbor::testing
