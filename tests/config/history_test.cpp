// The texts sent before: newest first, distinct, at most 50, read back by
// the next run, shared by two windows, and files that cannot be used.
#include <sys/stat.h>

#include <QFileInfo>

#include <cerrno>
#include <functional>
#include <vector>

#include "config/config_files.h"
#include "config/history.h"

namespace kalimbor::testing {
namespace {

using config::History;

// Feeds texts to History and checks both its list and the bytes of its file, which lies in a
// temporary directory. Add changes only the list in memory; Save merges it with what the file
// holds by then and returns 0 or an errno value. To prove that something went through the file,
// the tests build another History on the same path and compare its texts. HasUnsaved tells whether
// a Save is still owed, and Refresh takes over what another instance has saved.
class HistoryTest : public ConfigDir {
 protected:
  [[nodiscard]] QString File() const { return Path(QStringLiteral("kalimbor/history.txt")); }
};

TEST_F(HistoryTest, LivesBesideTheRememberedPort) {
  const QByteArray old = qgetenv("XDG_CONFIG_HOME");
  qputenv("XDG_CONFIG_HOME", dir_.path().toLocal8Bit());
  EXPECT_EQ(History::DefaultFile(), File());
  qputenv("XDG_CONFIG_HOME", old);
}

TEST_F(HistoryTest, NewestFirstDistinctAndReadBackByTheNextRun) {
  History history(File());
  EXPECT_TRUE(history.Texts().isEmpty());
  // The second "Otvorené" moves the text to the front instead of adding an entry; "Zatvorené" then
  // goes ahead of it, and the break text, added once, ends up last.
  for (const char* text : {"Otvorené", "Prestávka 10 min", "Otvorené", "Zatvorené"})
    history.Add(QString::fromUtf8(text));
  const QStringList expected = {QStringLiteral("Zatvorené"), QStringLiteral("Otvorené"),
                                QStringLiteral("Prestávka 10 min")};
  EXPECT_EQ(history.Texts(), expected);
  EXPECT_FALSE(QFileInfo::exists(File())) << "Add wrote the file";
  EXPECT_TRUE(history.HasUnsaved());
  ASSERT_EQ(history.Save(), 0);
  EXPECT_FALSE(history.HasUnsaved());
  EXPECT_EQ(History(File()).Texts(), expected);
  EXPECT_EQ(Read(File()), "Zatvorené\nOtvorené\nPrestávka 10 min\n");
}

TEST_F(HistoryTest, KeepsTheLatestFiftyAndNotTheEmptyText) {
  History history(File());
  // The empty text must not take up one of the places.
  history.Add({});
  for (int i = 1; i <= 60; ++i) history.Add(QStringLiteral("text %1").arg(i));
  ASSERT_EQ(history.Save(), 0);
  const QStringList texts = History(File()).Texts();
  ASSERT_EQ(texts.size(), History::kMaxTexts);
  EXPECT_EQ(texts.front(), QStringLiteral("text 60"));
  // Of the texts 1 to 60 the newest 50 stay, so the oldest one left is 60 - 50 + 1 = 11.
  EXPECT_EQ(texts.back(), QStringLiteral("text 11"));
}

// The edit box holds what a line of the file cannot: line feeds, carriage
// returns, and the backslash that marks them.
TEST_F(HistoryTest, ATextReadsBackAsItWasWhateverItHolds) {
  // The pairs to tell apart are a real line feed and a backslash followed by n: if the backslash
  // itself were not marked, both would read back as the same text.
  const QStringList texts = {
      QStringLiteral("two\nlines"),    QStringLiteral("a\rreturn"), QStringLiteral("back\\slash"),
      QStringLiteral("literal \\n"),   QStringLiteral("\\"),        QStringLiteral("ends in \\"),
      QStringLiteral("  spaces  "),    QStringLiteral("\ttab"),     QStringLiteral("# not a comment"),
      QStringLiteral("˙ and ¤ and €"), QStringLiteral("\r\n"),
  };
  History history(File());
  for (const QString& text : texts) history.Add(text);
  ASSERT_EQ(history.Save(), 0);
  // The texts were added from first to last, so the file gives them back in reverse.
  QStringList newest_first = texts;
  std::reverse(newest_first.begin(), newest_first.end());
  EXPECT_EQ(History(File()).Texts(), newest_first);
  // Counts the raw line feeds: 11 for 11 texts, so those inside a text were written in their
  // marked form.
  EXPECT_EQ(Read(File()).count('\n'), texts.size()) << "one line a text";
}

TEST_F(HistoryTest, AHandEditedFileIsReadAsFarAsItMakesSense) {
  // The carriage return goes with its line end, the empty line is skipped, and the second B is
  // dropped in favour of the first. In the path, a backslash before t or x marks nothing and stays
  // as it is.
  Write(File(), "B\r\n\nA\nB\nC:\\temp\\x\n");
  EXPECT_EQ(History(File()).Texts(), (QStringList{"B", "A", "C:\\temp\\x"}));
}

// Two windows at one till: each save goes on top of what the file holds.
TEST_F(HistoryTest, TwoWindowsSaveOnTopOfEachOther) {
  History first(File());
  // Both instances read before the file exists, so the second knows nothing of A until its own
  // save finds it there.
  History second(File());
  first.Add(QStringLiteral("A"));
  ASSERT_EQ(first.Save(), 0);
  second.Add(QStringLiteral("B"));
  ASSERT_EQ(second.Save(), 0);
  EXPECT_EQ(second.Texts(), (QStringList{"B", "A"}));
  EXPECT_FALSE(second.Refresh()) << "its own save is no change";
  // Refresh returns true only when the texts changed; here B arrived from the other window.
  EXPECT_TRUE(first.Refresh());
  EXPECT_EQ(first.Texts(), (QStringList{"B", "A"}));
  // A is already in the list, so adding it again only moves it to the front.
  first.Add(QStringLiteral("A"));
  ASSERT_EQ(first.Save(), 0);
  EXPECT_EQ(History(File()).Texts(), (QStringList{"A", "B"}));
}

TEST_F(HistoryTest, FilesThatCannotBeUsed) {
  struct Case {
    const char* what;
    std::function<void(const QString& file)> make;
    QStringList read;    // what the texts are at start
    bool written;        // whether a save replaces it
    bool left_as_it_is;  // the file's bytes after a save
  };
  const auto bytes = [](const QByteArray& contents) {
    return [contents](const QString& file) { ConfigDir::Write(file, contents); };
  };
  // Broken UTF-8 counts as no history and is replaced, while files that are too large or lack
  // permission stay untouched.
  const std::vector<Case> table = {
      {"missing", [](const QString&) {}, {}, true, false},
      {"broken: not UTF-8, written afresh", bytes("Zatvoren\xE9\n"), {}, true, false},
      {"10 MiB, neither read nor written",
       [](const QString& file) {
         ConfigDir::Write(file, "old\n");
         // Growing the file by resize gives it the size without writing 10 MiB of data.
         ASSERT_TRUE(QFile::resize(file, qint64{10} * 1024 * 1024));
       },
       {},
       false,
       true},
      {"a directory in its place", [](const QString& file) { ASSERT_TRUE(QDir().mkpath(file)); }, {}, false, false},
      {"unreadable",
       [](const QString& file) {
         ConfigDir::Write(file, "old\n");
         ASSERT_TRUE(QFile::setPermissions(file, {}));
       },
       {},
       false,
       true},
      {"read-only: read, not written",
       [](const QString& file) {
         ConfigDir::Write(file, "old\n");
         ASSERT_TRUE(QFile::setPermissions(file, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
       },
       {"old"},
       false,
       true},
  };
  for (const Case& c : table) {
    SCOPED_TRACE(c.what);
    // Each round starts from an empty directory, removed again at the end of the loop, so no case
    // sees the file of the one before.
    ASSERT_TRUE(QDir().mkpath(Path(QStringLiteral("kalimbor"))));
    c.make(File());
    const QByteArray before = QFileInfo(File()).isFile() ? Read(File()) : QByteArray();
    History history(File());
    EXPECT_EQ(history.Texts(), c.read);
    history.Add(QStringLiteral("new"));
    const int saved = history.Save();
    EXPECT_EQ(saved == 0, c.written) << "errno " << saved;
    // Whatever the file, the text stays at hand, and is saved again later.
    EXPECT_EQ(history.Texts().value(0), QStringLiteral("new"));
    // A failed save leaves the text marked as unsaved, so a later Save can try again.
    EXPECT_EQ(history.HasUnsaved(), !c.written);
    if (c.written) {
      EXPECT_EQ(Read(File()), "new\n");
    }
    if (c.left_as_it_is) {
      EXPECT_TRUE(QFile::setPermissions(File(), QFile::ReadOwner | QFile::WriteOwner));
      EXPECT_EQ(Read(File()), before);
    }
    // Whether the save succeeded or failed, no temporary or lock file may remain beside the
    // history.
    EXPECT_EQ(Entries(Path(QStringLiteral("kalimbor"))), QStringList{QStringLiteral("history.txt")});
    ASSERT_TRUE(QDir(Path(QStringLiteral("kalimbor"))).removeRecursively());
  }
}

TEST_F(HistoryTest, AFailedSaveKeepsTheOldFileAndTheTextsForTheNextOne) {
  {
    History history(File());
    history.Add(QStringLiteral("A"));
    ASSERT_EQ(history.Save(), 0);
  }
  History history(File());
  history.Add(QStringLiteral("B"));
  {
    // One byte is too little for "B\nA\n", so the write fails part way. The inner block lifts the
    // limit before the next save.
    const FileSizeLimit limit(1);
    EXPECT_EQ(history.Save(), EFBIG);
  }
  EXPECT_EQ(Read(File()), "A\n");
  EXPECT_TRUE(history.HasUnsaved());
  history.Add(QStringLiteral("C"));
  ASSERT_EQ(history.Save(), 0);
  // B comes from the failed save, which shows that it was kept in memory and written together with
  // C.
  EXPECT_EQ(History(File()).Texts(), (QStringList{"C", "B", "A"}));
}

}  // namespace
}  // namespace kalimbor::testing
