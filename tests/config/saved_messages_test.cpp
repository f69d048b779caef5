// The saved messages: which lines of messages.txt are messages, files that
// hold none, and "Uložiť správu"'s line added with every other byte kept.
#include <QFileInfo>

#include <cerrno>
#include <functional>
#include <vector>

#include "config/config_files.h"
#include "config/saved_messages.h"

namespace kalimbor::testing {
namespace {

using config::SavedMessages;
using Outcome = SavedMessages::Added::Outcome;
using Status = config::TextFileRead::Status;

class SavedMessagesTest : public ConfigDir {
 protected:
  [[nodiscard]] QString File() const { return Path(QStringLiteral("kalimbor/messages.txt")); }
};

TEST_F(SavedMessagesTest, LivesBesideTheRememberedPort) {
  const QByteArray old = qgetenv("XDG_CONFIG_HOME");
  qputenv("XDG_CONFIG_HOME", dir_.path().toLocal8Bit());
  EXPECT_EQ(SavedMessages::DefaultFile(), File());
  qputenv("XDG_CONFIG_HOME", old);
}

TEST(SavedMessagesIn, WhichLinesAreMessages) {
  struct Case {
    const char* what;
    const char* contents;
    QStringList messages;
  };
  const std::vector<Case> table = {
      {"nothing", "", {}},
      {"one a line", "Otvorené\nZatvorené\n", {"Otvorené", "Zatvorené"}},
      {"no end to the last line", "Otvorené\nZatvorené", {"Otvorené", "Zatvorené"}},
      {"comments", "# for every till\nOtvorené\n#Zatvorené\n", {"Otvorené"}},
      {"a # later in the line is text", "Pokladňa #2 zatvorená\n", {"Pokladňa #2 zatvorená"}},
      {"a # after a space is text", " # one\n", {" # one"}},
      {"empty and blank lines", "\nA\n   \n\t\nB\n\n", {"A", "B"}},
      {"spaces kept", "  centred  \n", {"  centred  "}},
      {"Windows line ends", "A\r\nB\r\n", {"A", "B"}},
      {"a byte order mark", "\xEF\xBB\xBF# comment\nA\n", {"A"}},
      {"the same line twice counts twice", "A\nA\n", {"A", "A"}},
  };
  for (const Case& c : table) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(SavedMessages::MessagesIn(QString::fromUtf8(c.contents)), c.messages);
  }
}

TEST_F(SavedMessagesTest, FilesThatHoldNoMessages) {
  struct Case {
    const char* what;
    std::function<void(const QString& file)> make;
    Status status;
  };
  const auto bytes = [](const QByteArray& contents) {
    return [contents](const QString& file) { ConfigDir::Write(file, contents); };
  };
  const std::vector<Case> table = {
      {"missing", [](const QString&) {}, Status::kMissing},
      {"broken UTF-8", bytes("Otvoren\xE9\n"), Status::kNotUtf8},
      {"10 MiB",
       [](const QString& file) {
         ConfigDir::Write(file, "Otvorené\n");
         ASSERT_TRUE(QFile::resize(file, qint64{10} * 1024 * 1024));
       },
       Status::kTooLarge},
      {"a directory in its place", [](const QString& file) { ASSERT_TRUE(QDir().mkpath(file)); }, Status::kNotAFile},
      {"unreadable",
       [](const QString& file) {
         ConfigDir::Write(file, "Otvorené\n");
         ASSERT_TRUE(QFile::setPermissions(file, {}));
       },
       Status::kUnreadable},
  };
  for (const Case& c : table) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(QDir().mkpath(Path(QStringLiteral("kalimbor"))));
    c.make(File());
    const SavedMessages saved(File());
    EXPECT_EQ(saved.Status(), c.status);
    EXPECT_TRUE(saved.Messages().isEmpty());
    ASSERT_TRUE(QDir(Path(QStringLiteral("kalimbor"))).removeRecursively());
  }
}

TEST_F(SavedMessagesTest, AMebibyteOfMessagesIsRead) {
  const QByteArray line = "Otvorené\n";
  QByteArray contents;
  while (contents.size() + line.size() <= SavedMessages::kMaxFileBytes) contents += line;
  const qsizetype lines = contents.size() / line.size();
  contents += QByteArray(SavedMessages::kMaxFileBytes - contents.size(), '#');
  ASSERT_EQ(contents.size(), SavedMessages::kMaxFileBytes);
  Write(File(), contents);
  const SavedMessages saved(File());
  EXPECT_EQ(saved.Status(), Status::kRead);
  EXPECT_EQ(saved.Messages().size(), lines);
}

TEST_F(SavedMessagesTest, AnAddedLineKeepsEveryOtherByte) {
  struct Case {
    const char* what;
    QByteArray before;
    QByteArray after;
  };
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
    const SavedMessages::Added added = saved.Add(QStringLiteral("Zatvorené"));
    EXPECT_EQ(added.outcome, Outcome::kAdded);
    EXPECT_EQ(Read(File()), c.after);
    EXPECT_EQ(saved.Messages().value(saved.Messages().size() - 1), QStringLiteral("Zatvorené"));
    EXPECT_EQ(SavedMessages(File()).Messages(), saved.Messages());
    for (const QString& message : saved.Messages()) EXPECT_FALSE(message.contains(u'\r')) << message.toStdString();
  }
  EXPECT_EQ(Entries(Path(QStringLiteral("kalimbor"))), QStringList{QStringLiteral("messages.txt")});
}

TEST_F(SavedMessagesTest, AddMakesTheFileAndItsDirectories) {
  const QString file = Path(QStringLiteral("new/kalimbor/messages.txt"));
  SavedMessages saved(file);
  EXPECT_EQ(saved.Status(), Status::kMissing);
  EXPECT_EQ(saved.Add(QStringLiteral("Otvorené")).outcome, Outcome::kAdded);
  EXPECT_EQ(Read(file), "Otvorené\n");
  EXPECT_EQ(saved.Messages(), QStringList{QStringLiteral("Otvorené")});
}

TEST_F(SavedMessagesTest, AddsOnTopOfAnEditMadeSinceTheRead) {
  Write(File(), "A\n");
  SavedMessages saved(File());
  Write(File(), "A\n# edited by the administrator\nB\n");
  EXPECT_EQ(saved.Add(QStringLiteral("C")).outcome, Outcome::kAdded);
  EXPECT_EQ(Read(File()), "A\n# edited by the administrator\nB\nC\n");
  EXPECT_EQ(saved.Add(QStringLiteral("B")).outcome, Outcome::kAlreadySaved);
  EXPECT_EQ(Read(File()), "A\n# edited by the administrator\nB\nC\n");
}

TEST_F(SavedMessagesTest, TextsThatCannotBeALineAreRefused) {
  Write(File(), "A\n");
  SavedMessages saved(File());
  struct Case {
    QString text;
    Outcome outcome;
  };
  const std::vector<Case> table = {
      {{}, Outcome::kBlank},
      {QStringLiteral("   "), Outcome::kBlank},
      {QStringLiteral("#1 sale"), Outcome::kComment},
      {QStringLiteral("two\nlines"), Outcome::kNotOneLine},
      {QStringLiteral("a\rreturn"), Outcome::kNotOneLine},
      {QStringLiteral("A"), Outcome::kAlreadySaved},
  };
  for (const Case& c : table) {
    SCOPED_TRACE(c.text.toStdString());
    EXPECT_EQ(saved.Add(c.text).outcome, c.outcome);
  }
  EXPECT_EQ(Read(File()), "A\n");
}

TEST_F(SavedMessagesTest, AFileThatCannotTakeTheLineStaysAsItIs) {
  struct Case {
    const char* what;
    std::function<void(const QString& file)> make;
    Outcome outcome;
    Status status;
    int error;
  };
  const auto bytes = [](const QByteArray& contents) {
    return [contents](const QString& file) { ConfigDir::Write(file, contents); };
  };
  const std::vector<Case> table = {
      {"broken UTF-8, perhaps an administrator's windows-1250", bytes("Otvoren\xE9\n"), Outcome::kFileUnusable,
       Status::kNotUtf8, 0},
      {"10 MiB",
       [](const QString& file) {
         ConfigDir::Write(file, "Otvorené\n");
         ASSERT_TRUE(QFile::resize(file, qint64{10} * 1024 * 1024));
       },
       Outcome::kFileUnusable, Status::kTooLarge, 0},
      {"a directory in its place", [](const QString& file) { ASSERT_TRUE(QDir().mkpath(file)); },
       Outcome::kFileUnusable, Status::kNotAFile, 0},
      {"read-only, as copied to every till",
       [](const QString& file) {
         ConfigDir::Write(file, "Otvorené\n");
         ASSERT_TRUE(QFile::setPermissions(file, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
       },
       Outcome::kNotWritten, Status::kRead, EACCES},
      {"one line short of the bound",
       [](const QString& file) { ConfigDir::Write(file, QByteArray(SavedMessages::kMaxFileBytes - 4, '#') + "\nA\n"); },
       Outcome::kNotWritten, Status::kRead, EFBIG},
  };
  for (const Case& c : table) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(QDir().mkpath(Path(QStringLiteral("kalimbor"))));
    c.make(File());
    const QByteArray before = QFileInfo(File()).isFile() ? Read(File()) : QByteArray();
    SavedMessages saved(File());
    const SavedMessages::Added added = saved.Add(QStringLiteral("Zatvorené"));
    EXPECT_EQ(added.outcome, c.outcome);
    if (c.outcome == Outcome::kFileUnusable) {
      EXPECT_EQ(added.status, c.status);
    } else {
      EXPECT_EQ(added.error, c.error);
    }
    if (QFileInfo(File()).isFile()) {
      EXPECT_EQ(Read(File()), before);
    }
    EXPECT_EQ(Entries(Path(QStringLiteral("kalimbor"))), QStringList{QStringLiteral("messages.txt")});
    ASSERT_TRUE(QDir(Path(QStringLiteral("kalimbor"))).removeRecursively());
  }
}

TEST_F(SavedMessagesTest, AFailedWriteLeavesTheFileAsItWas) {
  Write(File(), "# for every till\nOtvorené\n");
  SavedMessages saved(File());
  {
    const FileSizeLimit limit(8);
    const SavedMessages::Added added = saved.Add(QStringLiteral("Zatvorené"));
    EXPECT_EQ(added.outcome, Outcome::kNotWritten);
    EXPECT_EQ(added.error, EFBIG);
  }
  EXPECT_EQ(Read(File()), "# for every till\nOtvorené\n");
  EXPECT_EQ(saved.Messages(), QStringList{QStringLiteral("Otvorené")});
  EXPECT_EQ(Entries(Path(QStringLiteral("kalimbor"))), QStringList{QStringLiteral("messages.txt")});
}

TEST_F(SavedMessagesTest, RefreshSeesAnEdit) {
  SavedMessages saved(File());
  EXPECT_FALSE(saved.Refresh());
  Write(File(), "A\n");
  EXPECT_TRUE(saved.Refresh());
  EXPECT_EQ(saved.Messages(), QStringList{QStringLiteral("A")});
  EXPECT_FALSE(saved.Refresh());
  Write(File(), "A\n# a comment changes no message\n");
  EXPECT_FALSE(saved.Refresh());
  Write(File(), "Otvoren\xE9\n");
  EXPECT_TRUE(saved.Refresh());
  EXPECT_EQ(saved.Status(), Status::kNotUtf8);
  EXPECT_TRUE(saved.Messages().isEmpty());
}

// Kept as the owner shapes them (the window: as its box holds them): each
// message comes back so, one by one and as a list, and a text whose shape
// is a message's already is not added again.
TEST_F(SavedMessagesTest, KeptAsTheOwnerShapesThem) {
  Write(File(), "# shaped\nOtvoren\xC3\xA9\nzatvoren\xC3\xA9\n\nPrest\xC3\xA1vka\n");
  const auto upper = [](const QString& line) { return line.toUpper(); };
  SavedMessages saved(File(), upper);
  const QStringList shaped = {QStringLiteral("OTVORENÉ"), QStringLiteral("ZATVORENÉ"), QStringLiteral("PRESTÁVKA")};
  ASSERT_EQ(saved.Count(), 3);
  for (qsizetype i = 0; i < saved.Count(); ++i) EXPECT_EQ(saved.At(i), shaped.at(i));
  EXPECT_EQ(saved.Messages(), shaped);
  EXPECT_EQ(saved.Messages(2), shaped.mid(0, 2));
  EXPECT_TRUE(saved.Contains(u"ZATVORENÉ"));
  EXPECT_FALSE(saved.Contains(u"zatvorené")) << "as written, not as kept";
  EXPECT_EQ(saved.Add(QStringLiteral("Zatvorené")).outcome, Outcome::kAlreadySaved);
  EXPECT_EQ(saved.Add(QStringLiteral("Obed")).outcome, Outcome::kAdded);
  EXPECT_EQ(saved.Messages(), shaped + QStringList{QStringLiteral("OBED")});
  EXPECT_EQ(Read(File()), "# shaped\nOtvoren\xC3\xA9\nzatvoren\xC3\xA9\n\nPrest\xC3\xA1vka\nObed\n");
  // An edit seen again, shaped again; and a file that holds none.
  Write(File(), "nov\xC3\xA9\n");
  EXPECT_TRUE(saved.Refresh());
  EXPECT_EQ(saved.Messages(), QStringList{QStringLiteral("NOVÉ")});
  Write(File(), "# none\n");
  EXPECT_TRUE(saved.Refresh());
  EXPECT_EQ(saved.Count(), 0);
  EXPECT_TRUE(saved.Messages().isEmpty());
}

}  // namespace
}  // namespace kalimbor::testing
