// The saved messages from scripts, on the scripted fake: --list-messages
// numbers them as --message takes them, --message N sends what the window
// sends after picking message N from its menu and makes --send's calls,
// and an N that is not there opens nothing.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "cli/messages_command.h"
#include "support/form_fixture.h"
#include "support/hex.h"

namespace kalimbor::testing {
namespace {

using cli::CommandLine;
using cli::SavedMessageList;
using Log = std::vector<std::string>;

std::string Hex(const std::string& bytes) { return HexOf(bytes, ""); }

// The frame is a 0x00 byte, the text and a 0xFF byte, so two bytes longer than the text. The text
// goes in unchanged; the caller gives it already in the port's encoding.
std::string Frame(const std::string& text) {
  std::string frame(1, '\0');
  frame += text;
  frame.push_back('\xFF');
  return frame;
}

// A stream whose bytes the test reads back.
class Stream {
 public:
  Stream() : file_(std::tmpfile(), &std::fclose) {
    if (file_ == nullptr) throw std::runtime_error("no temporary file");
  }
  [[nodiscard]] std::FILE* Get() const { return file_.get(); }
  // Rewinds first, so each call returns the whole content from its start. c is an int, since a
  // 0xFF byte held in a char could pass for EOF.
  [[nodiscard]] std::string Text() const {
    std::rewind(file_.get());
    std::string bytes;
    for (int c = std::fgetc(file_.get()); c != EOF; c = std::fgetc(file_.get())) bytes.push_back(static_cast<char>(c));
    return bytes;
  }

 private:
  // The deleter is a function pointer, so the constructor must pass fclose along. The stream can
  // be moved but not copied: err = Stream() closes the old temporary file and takes over an empty
  // one.
  std::unique_ptr<std::FILE, decltype(&std::fclose)> file_;
};

CommandLine Message(int number, bool verbose = false) {
  return {.action = CommandLine::Action::kSendMessage, .verbose = verbose, .message = number};
}

class MessagesCommandTest : public FormFixture {
 protected:
  // dir_ is made with the fixture object, before this runs, and an empty path means that failed.
  // Stopping here keeps File() from naming /kalimbor/messages.txt at the root of the disk.
  void SetUp() override {
    ASSERT_FALSE(dir_.path.empty());
    FormFixture::SetUp();
  }

  [[nodiscard]] std::string File() const { return dir_.path + "/kalimbor/messages.txt"; }
  // Binary mode and truncation put exactly these bytes in the file, broken UTF-8 and \r\n
  // included, with nothing left of an earlier case.
  void WriteMessages(const std::string& bytes) const {
    std::filesystem::create_directories(dir_.path + "/kalimbor");
    std::ofstream file(File(), std::ios::binary | std::ios::trunc);
    file << bytes;
    ASSERT_TRUE(file.flush());
  }
  [[nodiscard]] SavedMessageList Saved() const { return cli::ReadSavedMessages(File()); }

  int Run(const CommandLine& line) {
    // Standard input holds a line a mistaken read would send.
    std::FILE* input = in.Get();
    std::fputs("from standard input\n", input);
    std::rewind(input);
    cli::SendContext context;
    context.comm = &fake;
    // No time passes: the pause is written to the fake's log, where its place among the port calls
    // can be checked.
    context.sleep = [this](std::chrono::milliseconds pause) {
      fake.Note("Sleep(" + std::to_string(pause.count()) + ")");
    };
    context.in = input;
    context.out = out.Get();
    context.err = err.Get();
    return cli::RunMessageCommand(line, Saved(), context);
  }

  // The frame the window sends after message `number` is picked from the
  // edit box's menu.
  std::string WindowFrameOf(int number) {
    // Set up on the first call only, so the messages file must be written before it; later calls
    // pick from the same menu.
    if (form->Texts() == nullptr) {
      form->SetUpTexts(dir_.path + "/kalimbor/history.txt", File());
    }
    if (!views->Edit1->Choose("Message" + std::to_string(number))) return "no such item";
    // Connected for the send alone: the port is the script's next.
    Click(views->Button1);
    Click(views->Button2);
    Click(views->Button1);
    return fake.Writes().back().bytes;
  }

  // A fresh directory, removed with what the test left in it.
  struct Dir {
    Dir() {
      std::string pattern = std::filesystem::temp_directory_path().string() + "/kalimbor-messages-XXXXXX";
      if (::mkdtemp(pattern.data()) != nullptr) path = pattern;
    }
    Dir(const Dir&) = delete;
    Dir& operator=(const Dir&) = delete;
    ~Dir() {
      std::error_code ignored;
      // The error_code overload does not throw when the removal fails, as a destructor must not.
      if (!path.empty()) std::filesystem::remove_all(path, ignored);
    }
    std::string path;
  } dir_;
  Stream in;
  Stream out;
  Stream err;
};

// Numbers count messages, not file lines: the comment and the blank line get none, so Prestávka,
// on the fourth line, is 2. In the listing the \r is dropped, e with a combining acute becomes é,
// leading spaces stay, and the cup and the tab each print as ?.
TEST_F(MessagesCommandTest, ListsTheMessagesNumberedAsTheyAreSent) {
  WriteMessages(
      "# for every till\nOtvorené\n\nPrestávka 10 min\r\nKava \xE2\x98\x95\nCafe\xCC\x81\n  odsadené\ntab\there\n");
  const Stream listed;
  EXPECT_EQ(cli::ListMessages(Saved(), listed.Get(), err.Get()), 0);
  EXPECT_EQ(listed.Text(), "1\tOtvorené\n2\tPrestávka 10 min\n3\tKava ?\n4\tCafé\n5\t  odsadené\n6\ttab?here\n");
  EXPECT_EQ(err.Text(), "");
}

TEST_F(MessagesCommandTest, AFileThatCannotBeUsedListsNothingAndSaysWhy) {
  struct Case {
    const char* what;
    std::string contents;
    std::string note;
  };
  const std::vector<Case> table = {
      {"broken", "Otvoren\xE9\n", " is not valid UTF-8, so there are no saved messages\n"},
      {"empty", "", ""},
      {"comments only", "# none yet\n", ""},
  };
  for (const Case& c : table) {
    SCOPED_TRACE(c.what);
    WriteMessages(c.contents);
    const Stream listed;
    const Stream note;
    // A broken file gives a note on the error stream but still exit code 0; an empty file or one
    // of comments alone is not even noted.
    EXPECT_EQ(cli::ListMessages(Saved(), listed.Get(), note.Get()), 0);
    EXPECT_EQ(listed.Text(), "");
    EXPECT_EQ(note.Text(), c.note.empty() ? "" : "kalimbor: " + File() + c.note);
  }
  // No file at all is no failure either.
  const Stream listed;
  const Stream note;
  EXPECT_EQ(cli::ListMessages(cli::ReadSavedMessages(dir_.path + "/none.txt"), listed.Get(), note.Get()), 0);
  EXPECT_EQ(note.Text(), "");
}

TEST_F(MessagesCommandTest, ListsThatCannotBeWrittenAreAFailure) {
  WriteMessages("Otvorené\n");
  // /dev/full refuses data with a no-space error. A list this short sits in the stdio buffer, so
  // the error comes up only when the stream is flushed.
  std::unique_ptr<std::FILE, decltype(&std::fclose)> full(std::fopen("/dev/full", "w"), &std::fclose);
  ASSERT_NE(full, nullptr);
  EXPECT_EQ(cli::ListMessages(Saved(), full.get(), err.Get()), cli::kExitNotPrinted);
}

// A line the box would change goes out as the box sends it after the line
// is picked: the same frame, through the same rules as --send.
TEST_F(MessagesCommandTest, SendsWhatTheWindowSendsAfterTheMessageIsPicked) {
  const std::string long_line(140, 'x');
  WriteMessages("Žltý kôň ˙\nKava \xE2\x98\x95 hore\nCafe\xCC\x81\n" + long_line + "\n-\n#not\n \x01 control\n");
  const SavedMessageList saved = Saved();
  // Six of the seven lines are messages, as #not is a comment.
  ASSERT_EQ(saved.messages.size(), 6U);
  for (int number = 1; number <= static_cast<int>(saved.messages.size()); ++number) {
    SCOPED_TRACE(number);
    const std::string window_frame = WindowFrameOf(number);
    fake.ClearLog();
    EXPECT_EQ(Run(Message(number)), 0) << err.Text();
    ASSERT_FALSE(fake.Writes().empty());
    EXPECT_EQ(Hex(fake.Writes().back().bytes), Hex(window_frame));
  }
  // ClearLog leaves Writes alone, so each message adds two entries: the window's frame for message
  // n is at 2n - 2 and the command's at 2n - 1. Index 7 is thus message 4 and index 9 message 5.
  ASSERT_EQ(fake.Writes().size(), 12U);
  // The character ˙ is itself 0xFF in this encoding, so the frame ends in two such bytes. The
  // length 12 is given because the literal starts with a NUL.
  EXPECT_EQ(Hex(fake.Writes()[1].bytes), Hex(std::string("\x00\x8Elt\xFD k\xF4\xF2 \xFF\xFF", 12)));
  EXPECT_EQ(fake.Writes().back().bytes.size(), std::string(" \x01 control").size() + 2);
  EXPECT_EQ(Hex(fake.Writes()[7].bytes), Hex(Frame(std::string(128, 'x')))) << "cut to the limit, as the box cuts it";
  EXPECT_EQ(Hex(fake.Writes()[9].bytes), Hex(std::string("\x00-\xFF", 3))) << "\"-\" is no standard input here";
}

TEST_F(MessagesCommandTest, MakesTheCallsOfSendAndSaysWhatWentWhere) {
  WriteMessages("Otvorené\nZatvorené\n");
  fake.SetPorts({"/dev/ttyUSB0"});
  CommandLine line = Message(2, true);
  line.ports = {"/dev/ttyUSB0"};
  EXPECT_EQ(Run(line), 0);
  // Write(11) is the nine letters of Zatvorené, one byte each, plus the two frame bytes.
  EXPECT_EQ(fake.Log(),
            (Log{"Open(/dev/ttyUSB0)", "Configure()", "ReadModemLines()", "ReadModemLines()", "ReadModemLines()",
                 "SetRts(on)", "Purge(input)", "Sleep(50)", "Write(11)", "SetRts(off)", "EndTransfers()", "Close()"}));
  EXPECT_EQ(out.Text(), "kalimbor: sent \"Zatvorené\" to /dev/ttyUSB0\n");
  EXPECT_EQ(err.Text(), "");
}

TEST_F(MessagesCommandTest, AMessageThatIsNotThereOpensNothing) {
  struct Case {
    const char* what;
    std::function<void()> make;
    int number;
    std::string why;
  };
  const std::string file = File();
  const std::vector<Case> table = {
      {"past the last", [this] { WriteMessages("# two\nOtvorené\nZatvorené\n"); }, 3, file + " holds 2"},
      {"a comment is not counted", [this] { WriteMessages("# one\nOtvorené\n"); }, 2, file + " holds 1"},
      {"a broken file", [this] { WriteMessages("Otvoren\xE9\n"); }, 1, file + " is not valid UTF-8"},
      {"no file", [this] { std::filesystem::remove(File()); }, 1, "there is no " + file},
  };
  for (const Case& c : table) {
    SCOPED_TRACE(c.what);
    c.make();
    fake.ClearLog();
    // Run does not clear err, so without a new stream each case would also read the messages of
    // those before it.
    err = Stream();
    EXPECT_EQ(Run(Message(c.number)), cli::kExitUsage);
    EXPECT_EQ(err.Text(), "kalimbor: there is no saved message " + std::to_string(c.number) + " (" + c.why + ")\n");
    EXPECT_EQ(fake.Log(), Log{}) << "something was opened";
  }
}

}  // namespace
}  // namespace kalimbor::testing
