// Catalogues seen through the window's model: failure messages come out
// translated while every text of the window and of the handlers stays as
// declared; the boxes' built-in texts; the run-time error box of a broken
// catalogue.
#include <gtest/gtest.h>

#include <cerrno>

#include "catalogue/catalogue.h"
#include "form/form1_declaration.h"
#include "form/main_window.h"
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
Log WindowTexts(const FakeWindow& window) {
  // The order here is the order of kDeclared: the two are compared as whole lists.
  Log texts = {std::string(form::Form1Declaration().caption),
               window.Label1->caption,
               window.Label2->caption,
               window.Button1->caption,
               window.Button2->caption,
               window.Edit1->text,
               window.ComboBox1->edit_text};
  for (const form::PortBoxRow& row : window.ComboBox1->rows) texts.push_back(row.text);
  return texts;
}

// The seventh text is what the port box shows, the last two are its rows, which is why COM1 stands
// twice.
const Log kDeclared = {"Kalimbor", "Editovanie textu:", "stav", "Pripoj", "Odošli", "Text", "COM1", "COM1", "COM2"};

// The units started on the Slovak catalogues before the window is built.
class TranslatedWindowTest : public FormFixture {
 protected:
  // A failed assertion here returns before the window is built, and the test body is then skipped.
  void SetUp() override {
    const auto dir = root.path() / "locale";
    Compile(PoFixture("sk_default.po"), CataloguePath(dir, "sk", "default"));
    Compile(PoFixture("sk_cport.po"), CataloguePath(dir, "sk", "cport"));
    // No sk_SK directory: found through the first two letters.
    ASSERT_EQ(runtime::StartUnits(catalogue::Settings{"sk_SK.UTF-8", {dir}}), std::nullopt);
    FormFixture::SetUp();
  }
  void TearDown() override {
    // The window goes first, so the catalogue is not changed under a living window.
    FormFixture::TearDown();
    StartWithoutCatalogue();
  }

  TempDir root;
};

// The error number goes into the translated message as it is, here 2 for ENOENT. Comparing the
// window's texts before and after the failure shows that neither starting the units nor showing a
// box translated them.
TEST_F(TranslatedWindowTest, FailuresTranslatedWindowAndHandlerTextsAsDeclared) {
  EXPECT_EQ(WindowTexts(*views), kDeclared);

  fake.FailCall("Open", ENOENT);
  Click(views->Button1);
  ASSERT_EQ(boxes.shown.size(), 1U);
  EXPECT_EQ(boxes.shown[0].text, "Port sa nepodarilo otvoriť (kód chyby systému: 2)");
  EXPECT_EQ(boxes.shown[0].caption, "kalimbor") << "the application title is no built-in text";
  EXPECT_EQ(boxes.shown[0].button, "Dobre");
  boxes.shown.clear();
  EXPECT_EQ(WindowTexts(*views), kDeclared);

  // Every text the handlers set, and an untranslated failure text with the
  // translated suffix.
  Click(views->Button1);
  EXPECT_EQ(views->Button1->caption, "Odpojiť");
  Click(views->Button2);
  EXPECT_EQ(views->Label2->caption, "odoslané");
  views->Edit1->Type("x");
  EXPECT_EQ(views->Label2->caption, "stav");
  // The failure is spent on one call. The first click fails to disconnect and leaves the port
  // open, the second disconnects, so a single message is logged although two clicks follow.
  fake.FailCall("EndTransfers", EINVAL);
  Click(views->Button1);
  Click(views->Button1);
  EXPECT_EQ(views->Button1->caption, "Pripojiť");
  EXPECT_EQ(TakeFailures(), Log{"PurgeComm function failed (kód chyby systému: 22)"});
}

// The message comes from closing the connected port on the way out, not from a click on the
// button. It therefore reaches the last-chance box, which puts the class name EComPort before the
// text and has a caption of its own in place of the application title.
TEST_F(TranslatedWindowTest, LastChanceBoxHasTheTranslatedCaptionAndButton) {
  // The fixture's window is dropped so that the one built here is alone. The shell and its boxes
  // are still the fixture's, which is why the failure is looked for in boxes.
  DropWindow();
  FakeComm comm;
  FakeHost run_host(loop);
  form::TForm1 run_form(
      comm, loop, run_host, [this](const std::function<void()>& handler) { shell.Guard(handler); }, [](auto) {});
  run_host.SetForm(&run_form);
  FakeWindow window(run_form, run_host, loop);
  // The lambda stands in for the event loop. It has to connect before it arms the failure, since
  // an unopened port would have no transfers to end at closing.
  const int code = form::RunMainWindow(window, shell, form::Form1Declaration(), {}, [&] {
    window.Button1->Click();
    comm.FailCall("EndTransfers", EINVAL);
    run_host.Close();
  });
  EXPECT_EQ(code, form::kExitWindowFailure);
  ASSERT_EQ(boxes.shown.size(), 1U);
  EXPECT_EQ(boxes.shown[0].caption, "Chyba aplikácie");
  EXPECT_EQ(boxes.shown[0].text, "EComPort: PurgeComm function failed (kód chyby systému: 22)");
  EXPECT_EQ(boxes.shown[0].button, "Dobre");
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
  // Both variables come before LANG in the usual locale order, so they are unset to keep the
  // tester's own environment from choosing the language.
  const ScopedEnv lc_all("LC_ALL", std::nullopt);
  const ScopedEnv lc_messages("LC_MESSAGES", std::nullopt);
  // An optional without a value unsets LANG, one holding an empty string sets it empty; both have
  // to lead to no language.
  for (const std::optional<std::string>& lang : {std::optional<std::string>{}, std::optional<std::string>{""}}) {
    SCOPED_TRACE(lang ? "LANG empty" : "LANG unset");
    const ScopedEnv env("LANG", lang);
    // The locale directory is named but was not made, and that is no failure: the units start and
    // no file is read.
    ASSERT_EQ(runtime::StartUnits(catalogue::Settings{catalogue::LanguageFromEnvironment(), {root.path() / "locale"}}),
              std::nullopt);
    EXPECT_TRUE(catalogue::Current().FilesRead().empty());
    // The units are started before the window is built, as in the translated fixture, and each
    // pass gets a new window.
    MakeWindow();
    EXPECT_EQ(WindowTexts(*views), kDeclared);
    fake.FailCall("Open", ENOENT);
    Click(views->Button1);
    ASSERT_EQ(boxes.shown.size(), 1U);
    EXPECT_EQ(boxes.shown[0].text, "Unable to open com port (win error code: 2)");
    EXPECT_EQ(boxes.shown[0].button, "OK");
    boxes.shown.clear();
  }
}

// These tests start the units without a window or a form, since a broken catalogue is met before
// either exists.
class RunTimeErrorTest : public ::testing::Test {
 protected:
  void TearDown() override { StartWithoutCatalogue(); }

  // The units' failure as the program shows it.
  form::FailureBox ShownFor(const catalogue::Settings& settings) {
    const std::optional<runtime::Failure> failure = runtime::StartUnits(settings);
    EXPECT_NE(failure, std::nullopt);
    FakeBoxes seen;
    form::Shell shell("kalimbor", seen);
    shell.ShowRunTimeError(failure ? failure->message : std::string());
    EXPECT_EQ(seen.shown.size(), 1U);
    // With no box shown, an empty one is returned, so the caller's comparisons fail instead of
    // reading past the end of an empty vector.
    return seen.shown.empty() ? form::FailureBox{} : seen.shown[0];
  }

  TempDir root;
};

// Twelve bytes of 0x55 are both too short and without the magic number. The text expected names
// the length, so the size has to be checked before the contents.
TEST_F(RunTimeErrorTest, BoxNamesTheFileAndWhatIsWrong) {
  const auto dir = root.path() / "locale";
  const auto file = CataloguePath(dir, "sk", "default");
  WriteBytes(file, std::vector<std::byte>(12, std::byte{0x55}));
  const form::FailureBox box = ShownFor({"sk_SK.UTF-8", {dir}});
  EXPECT_EQ(box.caption, "Error");
  EXPECT_EQ(box.text, "Runtime error 217: the message catalogue " + file.string() +
                          " is not valid: the file is shorter than the 28-byte header (12 bytes)");
  EXPECT_EQ(box.button, "OK");
  EXPECT_FALSE(box.over_window) << "no window exists yet";
}

// Here 28 zero bytes are just long enough for the header, so the magic number is what fails. The
// default catalogue was read before cport, so the box opens with the translated words, while the
// description of the fault stays in English.
TEST_F(RunTimeErrorTest, TextsOfCataloguesReadBeforeTheBrokenOneAreUsed) {
  const auto dir = root.path() / "locale";
  Compile(PoFixture("sk_default.po"), CataloguePath(dir, "sk", "default"));
  const auto file = CataloguePath(dir, "sk", "cport");
  WriteBytes(file, std::vector<std::byte>(28, std::byte{0}));
  const form::FailureBox box = ShownFor({"sk", {dir}});
  EXPECT_EQ(box.text, "Chyba behu 217: the message catalogue " + file.string() +
                          " is not valid: the file does not start with the MO magic number");
}

}  // namespace
}  // namespace kalimbor::testing
