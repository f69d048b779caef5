// Catalogues seen through the window: failure messages come out translated
// while every text of the window and of the handlers stays as declared; the
// boxes' built-in texts; the run-time error box of a broken catalogue.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>

#include <cerrno>

#include "catalogue/catalogue.h"
#include "runtime/units.h"
#include "serial/comport_texts.h"
#include "support/catalogue_support.h"
#include "support/form_fixture.h"

namespace kalimbor::testing {
namespace {

using Log = std::vector<std::string>;

// Back to no catalogue, as the other tests expect.
void StartWithoutCatalogue() { ASSERT_EQ(runtime::StartUnits(catalogue::Settings{}), std::nullopt); }

// The window's texts as one line each, so a change shows at a glance.
Log WindowTexts(const window::TForm1& form) {
  Log texts = {form.windowTitle().toStdString(),           form.Label1->text().toStdString(),
               form.Label2->text().toStdString(),          form.Button1->text().toStdString(),
               form.Button2->text().toStdString(),         form.Edit1->text().toStdString(),
               form.ComboBox1->currentText().toStdString()};
  for (int i = 0; i < form.ComboBox1->count(); ++i) texts.push_back(form.ComboBox1->itemText(i).toStdString());
  return texts;
}

const Log kDeclared = {"Kalimbor", "Editovanie textu:", "stav", "Pripoj", "Odošli", "Text", "COM1", "COM1", "COM2"};

// The units started on the Slovak catalogues before the window is built.
class TranslatedWindowTest : public FormFixture {
 protected:
  void SetUp() override {
    const auto dir = root.path() / "locale";
    Compile(PoFixture("sk_default.po"), CataloguePath(dir, "sk", "default"));
    Compile(PoFixture("sk_cport.po"), CataloguePath(dir, "sk", "cport"));
    // No sk_SK directory: found through the first two letters.
    ASSERT_EQ(runtime::StartUnits(catalogue::Settings{"sk_SK.UTF-8", {dir}}), std::nullopt);
    FormFixture::SetUp();
  }
  void TearDown() override {
    FormFixture::TearDown();
    StartWithoutCatalogue();
  }

  TempDir root;
};

TEST_F(TranslatedWindowTest, FailuresTranslatedWindowAndHandlerTextsAsDeclared) {
  EXPECT_EQ(WindowTexts(*form), kDeclared);

  fake.FailCall("Open", ENOENT);
  Click(form->Button1);
  ASSERT_EQ(boxes.size(), 1U);
  EXPECT_EQ(boxes[0].text, "Port sa nepodarilo otvoriť (kód chyby systému: 2)");
  EXPECT_EQ(boxes[0].caption, "kalimbor") << "the application title is no built-in text";
  EXPECT_EQ(boxes[0].buttons, QStringList{"Dobre"});
  boxes.clear();
  EXPECT_EQ(WindowTexts(*form), kDeclared);

  // Every text the handlers set, and an untranslated failure text with the
  // translated suffix.
  Click(form->Button1);
  EXPECT_EQ(form->Button1->text(), "Odpojiť");
  Click(form->Button2);
  EXPECT_EQ(form->Label2->text(), "odoslané");
  Type(form->Edit1, "x");
  EXPECT_EQ(form->Label2->text(), "stav");
  fake.FailCall("EndTransfers", EINVAL);
  Click(form->Button1);
  Click(form->Button1);
  EXPECT_EQ(form->Button1->text(), "Pripojiť");
  EXPECT_EQ(TakeFailures(), Log{"PurgeComm function failed (kód chyby systému: 22)"});
}

TEST_F(TranslatedWindowTest, LastChanceBoxHasTheTranslatedCaptionAndButton) {
  form.reset();
  FakeComm comm;
  std::vector<BoxSeen> seen;
  window::RunOptions options;
  options.comm = &comm;
  options.sleep = [](std::chrono::milliseconds) {};
  options.answerer = [&seen](QMessageBox& box) { RecordBox(box, seen); };
  options.started = [&comm](window::TForm1& window) {
    window.Button1->click();
    comm.FailCall("EndTransfers", EINVAL);
    window.close();
  };
  EXPECT_EQ(window::RunMainWindow(options), window::kExitWindowFailure);
  ASSERT_EQ(seen.size(), 1U);
  EXPECT_EQ(seen[0].caption, "Chyba aplikácie");
  EXPECT_EQ(seen[0].text, "EComPort: PurgeComm function failed (kód chyby systému: 22)");
  EXPECT_EQ(seen[0].buttons, QStringList{"Dobre"});
}

// "LANG" unset or empty and no "locale" directory: nothing is translated.
class UntranslatedWindowTest : public FormFixture {
 protected:
  void TearDown() override {
    FormFixture::TearDown();
    StartWithoutCatalogue();
  }
  TempDir root;
};

TEST_F(UntranslatedWindowTest, LangUnsetOrEmptyWithoutLocaleDirectory) {
  const ScopedEnv lc_all("LC_ALL", std::nullopt);
  const ScopedEnv lc_messages("LC_MESSAGES", std::nullopt);
  for (const std::optional<std::string>& lang : {std::optional<std::string>{}, std::optional<std::string>{""}}) {
    SCOPED_TRACE(lang ? "LANG empty" : "LANG unset");
    const ScopedEnv env("LANG", lang);
    ASSERT_EQ(runtime::StartUnits(catalogue::Settings{catalogue::LanguageFromEnvironment(), {root.path() / "locale"}}),
              std::nullopt);
    EXPECT_TRUE(catalogue::Current().FilesRead().empty());
    MakeWindow();
    EXPECT_EQ(WindowTexts(*form), kDeclared);
    fake.FailCall("Open", ENOENT);
    Click(form->Button1);
    ASSERT_EQ(boxes.size(), 1U);
    EXPECT_EQ(boxes[0].text, "Unable to open com port (win error code: 2)");
    EXPECT_EQ(boxes[0].buttons, QStringList{"OK"});
    boxes.clear();
  }
}

class RunTimeErrorTest : public ::testing::Test {
 protected:
  void TearDown() override { StartWithoutCatalogue(); }

  // The units' failure as the program shows it.
  BoxSeen ShownFor(const catalogue::Settings& settings) {
    const std::optional<runtime::Failure> failure = runtime::StartUnits(settings);
    EXPECT_NE(failure, std::nullopt);
    std::vector<BoxSeen> seen;
    window::Shell shell(QStringLiteral("kalimbor"));
    shell.SetAnswerer([&seen](QMessageBox& box) { RecordBox(box, seen); });
    shell.ShowRunTimeError(failure ? QString::fromStdString(failure->message) : QString());
    EXPECT_EQ(seen.size(), 1U);
    return seen.empty() ? BoxSeen{} : seen[0];
  }

  TempDir root;
};

TEST_F(RunTimeErrorTest, BoxNamesTheFileAndWhatIsWrong) {
  const auto dir = root.path() / "locale";
  const auto file = CataloguePath(dir, "sk", "default");
  WriteBytes(file, std::vector<std::byte>(12, std::byte{0x55}));
  const BoxSeen box = ShownFor({"sk_SK.UTF-8", {dir}});
  EXPECT_EQ(box.caption, "Error");
  EXPECT_EQ(box.text.toStdString(), "Runtime error 217: the message catalogue " + file.string() +
                                        " is not valid: the file is shorter than the 28-byte header (12 bytes)");
  EXPECT_EQ(box.icon, QMessageBox::Critical);
  EXPECT_EQ(box.buttons, QStringList{"OK"});
}

TEST_F(RunTimeErrorTest, TextsOfCataloguesReadBeforeTheBrokenOneAreUsed) {
  const auto dir = root.path() / "locale";
  Compile(PoFixture("sk_default.po"), CataloguePath(dir, "sk", "default"));
  const auto file = CataloguePath(dir, "sk", "cport");
  WriteBytes(file, std::vector<std::byte>(28, std::byte{0}));
  const BoxSeen box = ShownFor({"sk", {dir}});
  EXPECT_EQ(box.text.toStdString(), "Chyba behu 217: the message catalogue " + file.string() +
                                        " is not valid: the file does not start with the MO magic number");
}

}  // namespace
}  // namespace kalimbor::testing
