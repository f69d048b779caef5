// The saved messages: which lines of messages.txt are messages, files that
// hold none, and "Uložiť správu"'s line added with every other byte kept.
#include <cerrno>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "config/config_files.h"
#include "config/saved_messages.h"

namespace kalimbor::testing {
namespace {

using config::SavedMessages;
using Outcome = SavedMessages::Added::Outcome;
using Status = config::TextFileRead::Status;

// The fixture names the file but doesn't create it, so a test that writes nothing starts with
// messages.txt missing.
class SavedMessagesTest : public ConfigDir {
 protected:
  [[nodiscard]] std::string File() const { return Path("kalimbor/messages.txt"); }
};

// The letters of the messages below in capitals: a shape that changes
// every line it keeps.
std::string Upper(std::string_view line) {
  // Each letter here takes two bytes in UTF-8, so no single char can be raised to its capital.
  // Pairs of strings let Upper compare and replace whole letters.
  static const std::vector<std::pair<std::string_view, std::string_view>> kLetters = {
      {"á", "Á"}, {"ä", "Ä"}, {"č", "Č"}, {"ď", "Ď"}, {"é", "É"}, {"í", "Í"}, {"ĺ", "Ĺ"}, {"ľ", "Ľ"}, {"ň", "Ň"},
      {"ó", "Ó"}, {"ô", "Ô"}, {"ŕ", "Ŕ"}, {"š", "Š"}, {"ť", "Ť"}, {"ú", "Ú"}, {"ý", "Ý"}, {"ž", "Ž"}};
  std::string upper;
  // Every pass takes off either one whole letter of the table or a single byte, so the loop ends
  // for any input. For "né", "n" goes through the byte step and becomes "N", then both bytes of
  // "é" match the table and become "É".
  while (!line.empty()) {
    bool done = false;
    for (const auto& [lower, capital] : kLetters) {
      if (line.substr(0, lower.size()) == lower) {
        upper += capital;
        line.remove_prefix(lower.size());
        done = true;
        break;
      }
    }
    if (done) continue;
    const char c = line.front();
    // Only a to z change. The bytes of a multi-byte character that the table lacks lie outside
    // that range, so they are copied one by one and the character comes out whole.
    upper += c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    line.remove_prefix(1);
  }
  return upper;
}

TEST_F(SavedMessagesTest, LivesBesideTheRememberedPort) {
  // The variable has to be set before DefaultFile() is asked, so that the default falls under the
  // test's directory and not under the user's own configuration.
  const ScopedEnv xdg("XDG_CONFIG_HOME", dir_.Dir());
  EXPECT_EQ(SavedMessages::DefaultFile(), File());
}

TEST(SavedMessagesIn, WhichLinesAreMessages) {
  struct Case {
    const char* what;
    const char* contents;
    Texts messages;
  };
  // The byte order mark case needs the mark gone before the line is tested for "#"; otherwise the
  // first line would start with the mark's bytes and count as a message. The "\r" of a Windows
  // line end must not stay in the text, while spaces around a text that isn't blank do.
  const std::vector<Case> table = {
      {"nothing", "", {}},
      {"one a line", "Otvorené\nZatvorené\n", {"Otvorené", "Zatvorené"}},
      {"no end to the last line", "Otvorené\nZatvorené", {"Otvorené", "Zatvorené"}},
      {"comments", "# for every till\nOtvorené\n#Zatvorené\n", {"Otvorené"}},
      {"a # later in the line is text", "Pokladňa #2 zatvorená\n", {"Pokladňa #2 zatvorená"}},
      {"a # after a space is text", " # one\n", {" # one"}},
      {"empty and blank lines", "\nA\n   \n\t\nB\n\n", {"A", "B"}},
      {"a line of other spaces alone", "A\n\xC2\xA0\xE3\x80\x80\nB\n", {"A", "B"}},
      {"spaces kept", "  centred  \n", {"  centred  "}},
      {"Windows line ends", "A\r\nB\r\n", {"A", "B"}},
      {"a byte order mark", "\xEF\xBB\xBF# comment\nA\n", {"A"}},
      {"the same line twice counts twice", "A\nA\n", {"A", "A"}},
  };
  for (const Case& c : table) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(SavedMessages::MessagesIn(c.contents), c.messages);
  }
}

TEST_F(SavedMessagesTest, FilesThatHoldNoMessages) {
  struct Case {
    const char* what;
    std::function<void(const std::string& file)> make;
    Status status;
  };
  // The inner lambda holds its own copy of the contents, because it runs later, when the table is
  // walked and the string passed in is gone.
  const auto bytes = [](const std::string& contents) {
    return [contents](const std::string& file) { ConfigDir::Write(file, contents); };
  };
  const std::vector<Case> table = {
      {"missing", [](const std::string&) {}, Status::kMissing},
      {"broken UTF-8", bytes("Otvoren\xE9\n"), Status::kNotUtf8},
      {"10 MiB",
       [](const std::string& file) {
         // The file starts with a good message, so the empty list expected below shows that a file
         // over the bound is refused whole and not read up to the bound.
         ConfigDir::Write(file, "Otvorené\n");
         ConfigDir::Resize(file, off_t{10} * 1024 * 1024);
       },
       Status::kTooLarge},
      {"a directory in its place", [](const std::string& file) { ConfigDir::MakePath(file); }, Status::kNotAFile},
      {"unreadable",
       [](const std::string& file) {
         // With mode 0 the file exists but an ordinary user, even its owner, cannot open it, which
         // has to be told apart from a missing file.
         ConfigDir::Write(file, "Otvorené\n");
         ConfigDir::SetMode(file, 0);
       },
       Status::kUnreadable},
  };
  for (const Case& c : table) {
    SCOPED_TRACE(c.what);
    // The directory is made for the missing case as well, so there only the file itself is absent.
    MakePath(Path("kalimbor"));
    c.make(File());
    const SavedMessages saved(File());
    EXPECT_EQ(saved.Status(), c.status);
    EXPECT_TRUE(saved.Messages().empty());
    // Each case needs a clean start: the directory made in place of messages.txt would otherwise
    // be in the way of the next case's write.
    RemoveAll(Path("kalimbor"));
  }
}

TEST_F(SavedMessagesTest, AMebibyteOfMessagesIsRead) {
  // This line takes 10 bytes, as "é" is two. Were the bound 1048576 bytes, 104857 lines would fit
  // and leave 6 bytes over.
  const std::string line = "Otvorené\n";
  std::string contents;
  while (contents.size() + line.size() <= SavedMessages::kMaxFileBytes) contents += line;
  const std::size_t lines = contents.size() / line.size();
  // The rest is filled with "#", which makes a comment of it, so the file reaches the bound
  // exactly without changing the number of messages. A file of just that size must still be read.
  contents += std::string(SavedMessages::kMaxFileBytes - contents.size(), '#');
  ASSERT_EQ(contents.size(), SavedMessages::kMaxFileBytes);
  Write(File(), contents);
  const SavedMessages saved(File());
  EXPECT_EQ(saved.Status(), Status::kRead);
  EXPECT_EQ(saved.Messages().size(), lines);
}

TEST_F(SavedMessagesTest, AnAddedLineKeepsEveryOtherByte) {
  struct Case {
    const char* what;
    std::string before;
    std::string after;
  };
  // The new line takes the file's own kind of line end, and an empty file gets "\n". A last line
  // without an end is closed first, or the new text would run on into it: "Otvorené" becomes
  // "Otvorené\nZatvorené\n".
  const std::vector<Case> table = {
      {"comments and blank lines", "# for every till\n\nOtvorené\n", "# for every till\n\nOtvorené\nZatvorené\n"},
      {"no end to the last line", "Otvorené", "Otvorené\nZatvorené\n"},
      {"Windows line ends", "# x\r\nOtvorené\r\n", "# x\r\nOtvorené\r\nZatvorené\r\n"},
      {"a byte order mark", "\xEF\xBB\xBFOtvorené\n", "\xEF\xBB\xBFOtvorené\nZatvorené\n"},
      {"an empty file", "", "Zatvorené\n"},
      // The last line's own end completed: "B\r" stays the message "B".
      {"a last line ending in a lone CR", "A\r\nB\r", "A\r\nB\r\nZatvorené\r\n"},
      {"a lone CR after line feeds", "A\nB\r", "A\nB\r\nZatvorené\n"},
  };
  for (const Case& c : table) {
    SCOPED_TRACE(c.what);
    Write(File(), c.before);
    SavedMessages saved(File());
    const SavedMessages::Added added = saved.Add("Zatvorené");
    EXPECT_EQ(added.outcome, Outcome::kAdded);
    EXPECT_EQ(Read(File()), c.after);
    ASSERT_FALSE(saved.Messages().empty());
    EXPECT_EQ(saved.Messages().back(), "Zatvorené");
    // A second object reads the file afresh, so the list kept in memory after Add must agree with
    // what a later start would find.
    EXPECT_EQ(SavedMessages(File()).Messages(), saved.Messages());
    for (const std::string& message : saved.Messages()) EXPECT_EQ(message.find('\r'), std::string::npos) << message;
  }
  // Whatever Add needs beside the file while it writes, such as a lock, must be gone afterwards.
  EXPECT_EQ(Entries(Path("kalimbor")), Texts{"messages.txt"});
}

TEST_F(SavedMessagesTest, AddMakesTheFileAndItsDirectories) {
  const std::string file = Path("new/kalimbor/messages.txt");
  SavedMessages saved(file);
  // A missing file doesn't stop Add, unlike one that is there but cannot be used, which gives
  // kFileUnusable.
  EXPECT_EQ(saved.Status(), Status::kMissing);
  EXPECT_EQ(saved.Add("Otvorené").outcome, Outcome::kAdded);
  EXPECT_EQ(Read(file), "Otvorené\n");
  EXPECT_EQ(saved.Messages(), Texts{"Otvorené"});
}

TEST_F(SavedMessagesTest, AddsOnTopOfAnEditMadeSinceTheRead) {
  Write(File(), "A\n");
  SavedMessages saved(File());
  // The object still holds only "A" from its construction. Add has to read the file again before
  // it writes, or this edit would be lost.
  Write(File(), "A\n# edited by the administrator\nB\n");
  EXPECT_EQ(saved.Add("C").outcome, Outcome::kAdded);
  EXPECT_EQ(Read(File()), "A\n# edited by the administrator\nB\nC\n");
  // "B" came in with the edit and was never added through this object, so the check for duplicates
  // must also go by the file as it is now.
  EXPECT_EQ(saved.Add("B").outcome, Outcome::kAlreadySaved);
  EXPECT_EQ(Read(File()), "A\n# edited by the administrator\nB\nC\n");
}

TEST_F(SavedMessagesTest, TextsThatCannotBeALineAreRefused) {
  Write(File(), "A\n");
  SavedMessages saved(File());
  struct Case {
    std::string text;
    Outcome outcome;
  };
  // One object takes all these texts in turn. "#1 sale" is refused because it would read back as a
  // comment, and a text with "\n" or "\r" because it would not come back as one line.
  const std::vector<Case> table = {
      {{}, Outcome::kBlank},
      {"   ", Outcome::kBlank},
      {"\xC2\xA0\xE2\x80\x83", Outcome::kBlank},  // a no-break space, an em space
      {"#1 sale", Outcome::kComment},
      {"two\nlines", Outcome::kNotOneLine},
      {"a\rreturn", Outcome::kNotOneLine},
      {"A", Outcome::kAlreadySaved},
      // Bytes that are not UTF-8 would leave a file that holds no messages.
      {"Zatvoren\xE9", Outcome::kNotWritten},
  };
  for (const Case& c : table) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(saved.Add(c.text).outcome, c.outcome);
  }
  EXPECT_EQ(Read(File()), "A\n");
}

TEST_F(SavedMessagesTest, AFileThatCannotTakeTheLineStaysAsItIs) {
  struct Case {
    const char* what;
    std::function<void(const std::string& file)> make;
    Outcome outcome;
    Status status;
    int error;
  };
  const auto bytes = [](const std::string& contents) {
    return [contents](const std::string& file) { ConfigDir::Write(file, contents); };
  };
  const std::vector<Case> table = {
      {"broken UTF-8, perhaps an administrator's windows-1250", bytes("Otvoren\xE9\n"), Outcome::kFileUnusable,
       Status::kNotUtf8, 0},
      {"10 MiB",
       [](const std::string& file) {
         ConfigDir::Write(file, "Otvorené\n");
         ConfigDir::Resize(file, off_t{10} * 1024 * 1024);
       },
       Outcome::kFileUnusable, Status::kTooLarge, 0},
      {"a directory in its place", [](const std::string& file) { ConfigDir::MakePath(file); }, Outcome::kFileUnusable,
       Status::kNotAFile, 0},
      {"read-only, as copied to every till",
       [](const std::string& file) {
         // The directory stays writable, so replacing the file by a rename would get past its
         // mode. EACCES here means that the file's own read-only mode is respected.
         ConfigDir::Write(file, "Otvorené\n");
         ConfigDir::SetMode(file, 0444);
       },
       Outcome::kNotWritten, Status::kRead, EACCES},
      {"one line short of the bound",
       [](const std::string& file) {
         // The "#" run and the three bytes after it come to kMaxFileBytes - 1, so the file is
         // still read. "Zatvorené\n" adds 11 bytes and would end 10 over the bound, leaving a file
         // that could not be read again.
         ConfigDir::Write(file, std::string(SavedMessages::kMaxFileBytes - 4, '#') + "\nA\n");
       },
       Outcome::kNotWritten, Status::kRead, EFBIG},
  };
  for (const Case& c : table) {
    SCOPED_TRACE(c.what);
    MakePath(Path("kalimbor"));
    c.make(File());
    const std::string before = IsFile(File()) ? Read(File()) : std::string();
    SavedMessages saved(File());
    const SavedMessages::Added added = saved.Add("Zatvorené");
    EXPECT_EQ(added.outcome, c.outcome);
    // Status says why the file could not be used, and error why the write failed. Only the one
    // that belongs to the outcome is compared, so the other value in the table is a filler.
    if (c.outcome == Outcome::kFileUnusable) {
      EXPECT_EQ(added.status, c.status);
    } else {
      EXPECT_EQ(added.error, c.error);
    }
    if (IsFile(File())) {
      EXPECT_EQ(Read(File()), before);
    }
    // This holds for the directory case too, since that directory bears the same name.
    EXPECT_EQ(Entries(Path("kalimbor")), Texts{"messages.txt"});
    RemoveAll(Path("kalimbor"));
  }
}

TEST_F(SavedMessagesTest, AFailedWriteLeavesTheFileAsItWas) {
  Write(File(), "# for every till\nOtvorené\n");
  SavedMessages saved(File());
  {
    // The limit is below the size of the file, so the write itself fails partway. The braces end
    // it before the checks that follow.
    const FileSizeLimit limit(8);
    const SavedMessages::Added added = saved.Add("Zatvorené");
    EXPECT_EQ(added.outcome, Outcome::kNotWritten);
    EXPECT_EQ(added.error, EFBIG);
  }
  EXPECT_EQ(Read(File()), "# for every till\nOtvorené\n");
  // The text that failed must not show in the list either: memory may change only once the file
  // has.
  EXPECT_EQ(saved.Messages(), Texts{"Otvorené"});
  EXPECT_EQ(Entries(Path("kalimbor")), Texts{"messages.txt"});
}

TEST_F(SavedMessagesTest, RefreshSeesAnEdit) {
  SavedMessages saved(File());
  // The file was missing at construction and still is, so nothing has changed.
  EXPECT_FALSE(saved.Refresh());
  Write(File(), "A\n");
  EXPECT_TRUE(saved.Refresh());
  EXPECT_EQ(saved.Messages(), Texts{"A"});
  EXPECT_FALSE(saved.Refresh());
  // Refresh answers whether the messages changed, not the bytes: the list is still just "A", so it
  // returns false.
  Write(File(), "A\n# a comment changes no message\n");
  EXPECT_FALSE(saved.Refresh());
  Write(File(), "Otvoren\xE9\n");
  EXPECT_TRUE(saved.Refresh());
  EXPECT_EQ(saved.Status(), Status::kNotUtf8);
  EXPECT_TRUE(saved.Messages().empty());
}

// Kept as the owner shapes them (the window: as its box holds them): each
// message comes back so, one by one and as a list, and a text whose shape
// is a message's already is not added again.
TEST_F(SavedMessagesTest, KeptAsTheOwnerShapesThem) {
  Write(File(), "# shaped\nOtvoren\xC3\xA9\nzatvoren\xC3\xA9\n\nPrest\xC3\xA1vka\n");
  // Upper is applied to each message as it is read, while the file keeps its own spelling.
  SavedMessages saved(File(), Upper);
  const Texts shaped = {"OTVORENÉ", "ZATVORENÉ", "PRESTÁVKA"};
  ASSERT_EQ(saved.Count(), 3U);
  for (std::size_t i = 0; i < saved.Count(); ++i) EXPECT_EQ(saved.At(i), shaped.at(i));
  EXPECT_EQ(saved.Messages(), shaped);
  EXPECT_EQ(saved.Messages(2), Texts(shaped.begin(), shaped.begin() + 2));
  EXPECT_TRUE(saved.Contains("ZATVORENÉ"));
  EXPECT_FALSE(saved.Contains("zatvorené")) << "as written, not as kept";
  // The file has "zatvorené", which differs from this text byte for byte. Both shape to
  // "ZATVORENÉ", and the shaped forms are what is compared.
  EXPECT_EQ(saved.Add("Zatvorené").outcome, Outcome::kAlreadySaved);
  EXPECT_EQ(saved.Add("Obed").outcome, Outcome::kAdded);
  Texts with_obed = shaped;
  with_obed.emplace_back("OBED");
  EXPECT_EQ(saved.Messages(), with_obed);
  // The line is written as it was given, "Obed", though the list holds "OBED".
  EXPECT_EQ(Read(File()), "# shaped\nOtvoren\xC3\xA9\nzatvoren\xC3\xA9\n\nPrest\xC3\xA1vka\nObed\n");
  // An edit seen again, shaped again; and a file that holds none.
  Write(File(), "nov\xC3\xA9\n");
  EXPECT_TRUE(saved.Refresh());
  EXPECT_EQ(saved.Messages(), Texts{"NOVÉ"});
  Write(File(), "# none\n");
  EXPECT_TRUE(saved.Refresh());
  EXPECT_EQ(saved.Count(), 0U);
  EXPECT_TRUE(saved.Messages().empty());
}

}  // namespace
}  // namespace kalimbor::testing
