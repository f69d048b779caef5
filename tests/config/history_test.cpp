// The texts sent before: newest first, distinct, at most 50, read back by
// the next run, shared by two windows, and files that cannot be used.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <string>
#include <vector>

#include "config/config_files.h"
#include "config/history.h"

namespace kalimbor::testing {
namespace {

using config::History;

// Drives History against a file in a directory of the test's own. Add changes the texts in memory
// only, Save puts them on disk and returns 0 or an errno value, and a new History on the same path
// plays the next run. Two objects on one path play two windows, where Refresh takes in what the
// other has saved. A save that fails must leave the texts in memory, still marked unsaved.
class HistoryTest : public ConfigDir {
 protected:
  [[nodiscard]] std::string File() const { return Path("kalimbor/history.txt"); }
};

TEST_F(HistoryTest, LivesBesideTheRememberedPort) {
  const ScopedEnv xdg("XDG_CONFIG_HOME", dir_.Dir());
  EXPECT_EQ(History::DefaultFile(), File());
}

TEST_F(HistoryTest, NewestFirstDistinctAndReadBackByTheNextRun) {
  History history(File());
  EXPECT_TRUE(history.Texts().empty());
  // The second Otvorené moves that text up instead of adding it again, so four calls leave three
  // texts.
  for (const char* text : {"Otvorené", "Prestávka 10 min", "Otvorené", "Zatvorené"}) history.Add(text);
  const Texts expected = {"Zatvorené", "Otvorené", "Prestávka 10 min"};
  EXPECT_EQ(history.Texts(), expected);
  EXPECT_FALSE(Exists(File())) << "Add wrote the file";
  EXPECT_TRUE(history.HasUnsaved());
  ASSERT_EQ(history.Save(), 0);
  EXPECT_FALSE(history.HasUnsaved());
  EXPECT_EQ(History(File()).Texts(), expected);
  EXPECT_EQ(Read(File()), "Zatvorené\nOtvorené\nPrestávka 10 min\n");
}

TEST_F(HistoryTest, KeepsTheLatestFiftyAndNotTheEmptyText) {
  History history(File());
  history.Add({});
  // Of the 60 texts the oldest 10 fall out, so the list ends with text 11 (60 - 50 + 1).
  for (int i = 1; i <= 60; ++i) history.Add("text " + std::to_string(i));
  ASSERT_EQ(history.Save(), 0);
  const Texts texts = History(File()).Texts();
  ASSERT_EQ(texts.size(), History::kMaxTexts);
  EXPECT_EQ(texts.front(), "text 60");
  EXPECT_EQ(texts.back(), "text 11");
}

// The edit box holds what a line of the file cannot: line feeds, carriage
// returns, and the backslash that marks them.
TEST_F(HistoryTest, ATextReadsBackAsItWasWhateverItHolds) {
  // "literal \\n" is a backslash and the letter n and must not come back as a line feed, which
  // works only if the backslash itself is escaped too.
  const Texts texts = {
      "two\nlines", "a\rreturn", "back\\slash",     "literal \\n",   "\\",   "ends in \\",
      "  spaces  ", "\ttab",     "# not a comment", "˙ and ¤ and €", "\r\n",
  };
  History history(File());
  for (const std::string& text : texts) history.Add(text);
  ASSERT_EQ(history.Save(), 0);
  Texts newest_first = texts;
  std::reverse(newest_first.begin(), newest_first.end());
  EXPECT_EQ(History(File()).Texts(), newest_first);
  const std::string file = Read(File());
  // 11 texts must give 11 line feeds: one written as it is, as in the first text, would raise the
  // count and split that text in two.
  EXPECT_EQ(static_cast<std::size_t>(std::count(file.begin(), file.end(), '\n')), texts.size()) << "one line a text";
}

TEST_F(HistoryTest, AHandEditedFileIsReadAsFarAsItMakesSense) {
  // The carriage return before a line feed is dropped, the empty line is skipped, and the second B
  // is a repeat, so the first keeps its place. In C:\temp\x the backslashes stand before t and x,
  // which mark nothing, so they stay.
  Write(File(), "B\r\n\nA\nB\nC:\\temp\\x\n");
  EXPECT_EQ(History(File()).Texts(), (Texts{"B", "A", "C:\\temp\\x"}));
}

// A text that is not UTF-8 would make the whole file unreadable: it is
// not kept.
TEST_F(HistoryTest, ATextThatIsNotUtf8IsNotKept) {
  History history(File());
  history.Add("A");
  // In UTF-8 the byte 0xE9 begins a three-byte sequence, and here nothing follows it.
  history.Add("Zatvoren\xE9");
  EXPECT_EQ(history.Texts(), Texts{"A"});
  ASSERT_EQ(history.Save(), 0);
  EXPECT_EQ(History(File()).Texts(), Texts{"A"});
}

// Two windows at one till: each save goes on top of what the file holds.
TEST_F(HistoryTest, TwoWindowsSaveOnTopOfEachOther) {
  History first(File());
  // Made before the first save, so it starts empty and can learn of A only from the file, when it
  // saves B.
  History second(File());
  first.Add("A");
  ASSERT_EQ(first.Save(), 0);
  second.Add("B");
  ASSERT_EQ(second.Save(), 0);
  EXPECT_EQ(second.Texts(), (Texts{"B", "A"}));
  EXPECT_FALSE(second.Refresh()) << "its own save is no change";
  EXPECT_TRUE(first.Refresh());
  EXPECT_EQ(first.Texts(), (Texts{"B", "A"}));
  first.Add("A");
  ASSERT_EQ(first.Save(), 0);
  EXPECT_EQ(History(File()).Texts(), (Texts{"A", "B"}));
}

TEST_F(HistoryTest, FilesThatCannotBeUsed) {
  struct Case {
    const char* what;
    std::function<void(const std::string& file)> make;
    Texts read;          // what the texts are at start
    bool written;        // whether a save replaces it
    bool left_as_it_is;  // the file's bytes after a save
  };
  const auto bytes = [](const std::string& contents) {
    return [contents](const std::string& file) { ConfigDir::Write(file, contents); };
  };
  const std::vector<Case> table = {
      {"missing", [](const std::string&) {}, {}, true, false},
      {"broken: not UTF-8, written afresh", bytes("Zatvoren\xE9\n"), {}, true, false},
      {"10 MiB, neither read nor written",
       [](const std::string& file) {
         ConfigDir::Write(file, "old\n");
         // Grows the file from 4 bytes to 10 MiB; what is added reads as zeros.
         ConfigDir::Resize(file, off_t{10} * 1024 * 1024);
       },
       {},
       false,
       true},
      {"a directory in its place", [](const std::string& file) { ConfigDir::MakePath(file); }, {}, false, false},
      {"unreadable",
       [](const std::string& file) {
         ConfigDir::Write(file, "old\n");
         ConfigDir::SetMode(file, 0);
       },
       {},
       false,
       true},
      {"read-only: read, not written",
       [](const std::string& file) {
         ConfigDir::Write(file, "old\n");
         // Only the file is protected, not its directory, so a save that simply renamed a new file
         // over it would succeed. The case expects the save to respect the file's own mode.
         ConfigDir::SetMode(file, 0444);
       },
       {"old"},
       false,
       true},
  };
  for (const Case& c : table) {
    SCOPED_TRACE(c.what);
    MakePath(Path("kalimbor"));
    c.make(File());
    const std::string before = IsFile(File()) ? Read(File()) : std::string();
    History history(File());
    EXPECT_EQ(history.Texts(), c.read);
    history.Add("new");
    const int saved = history.Save();
    EXPECT_EQ(saved == 0, c.written) << "errno " << saved;
    // Whatever the file, the text stays at hand, and is saved again later.
    ASSERT_FALSE(history.Texts().empty());
    EXPECT_EQ(history.Texts().front(), "new");
    EXPECT_EQ(history.HasUnsaved(), !c.written);
    if (c.written) {
      EXPECT_EQ(Read(File()), "new\n");
    }
    if (c.left_as_it_is) {
      SetMode(File(), 0600);
      EXPECT_EQ(Read(File()), before);
    }
    // Holds after a failed save too: neither a temporary file nor a lock may stay beside the file.
    EXPECT_EQ(Entries(Path("kalimbor")), Texts{"history.txt"});
    RemoveAll(Path("kalimbor"));
  }
}

TEST_F(HistoryTest, AFailedSaveKeepsTheOldFileAndTheTextsForTheNextOne) {
  {
    History history(File());
    history.Add("A");
    ASSERT_EQ(history.Save(), 0);
  }
  History history(File());
  history.Add("B");
  {
    // B and A take 4 bytes as two lines, so a limit of 1 byte stops the write. The block ends
    // before the next save, which needs the limit lifted.
    const FileSizeLimit limit(1);
    EXPECT_EQ(history.Save(), EFBIG);
  }
  EXPECT_EQ(Read(File()), "A\n");
  EXPECT_TRUE(history.HasUnsaved());
  history.Add("C");
  ASSERT_EQ(history.Save(), 0);
  EXPECT_EQ(History(File()).Texts(), (Texts{"C", "B", "A"}));
}

}  // namespace
}  // namespace kalimbor::testing
