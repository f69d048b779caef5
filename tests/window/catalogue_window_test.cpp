// Catalogues seen through Qt's window: the widgets' texts stay as declared
// and the failure box's own button comes out translated.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>

#include <cerrno>

#include "catalogue/catalogue.h"
#include "runtime/units.h"
#include "support/catalogue_support.h"
#include "support/window_fixture.h"

namespace kalimbor::testing {
namespace {

using Log = std::vector<std::string>;

// The window's texts as one line each, so a change shows at a glance.
Log WindowTexts(const window::TMainWindow& form) {
  Log texts = {form.windowTitle().toStdString(),           form.Label1->text().toStdString(),
               form.Label2->text().toStdString(),          form.Button1->text().toStdString(),
               form.Button2->text().toStdString(),         form.Edit1->text().toStdString(),
               form.ComboBox1->currentText().toStdString()};
  for (int i = 0; i < form.ComboBox1->count(); ++i) texts.push_back(form.ComboBox1->itemText(i).toStdString());
  return texts;
}

// "COM1" stands here twice: first as the combo box's current text, then as the first of its two
// items.
const Log kDeclared = {"Kalimbor", "Editovanie textu:", "stav", "Pripoj", "Odošli", "Text", "COM1", "COM1", "COM2"};

// The units started on the Slovak catalogues before the window is built.
class TranslatedWindowTest : public WindowFixture {
 protected:
  void SetUp() override {
    const auto dir = root.path() / "locale";
    Compile(PoFixture("sk_default.po"), CataloguePath(dir, "sk", "default"));
    Compile(PoFixture("sk_cport.po"), CataloguePath(dir, "sk", "cport"));
    ASSERT_EQ(runtime::StartUnits(catalogue::Settings{"sk_SK.UTF-8", {dir}}), std::nullopt);
    WindowFixture::SetUp();
  }
  void TearDown() override {
    WindowFixture::TearDown();
    ASSERT_EQ(runtime::StartUnits(catalogue::Settings{}), std::nullopt);
  }

  TempDir root;
};

TEST_F(TranslatedWindowTest, TheWidgetsAsDeclaredTheBoxsButtonTranslated) {
  EXPECT_EQ(WindowTexts(*window), kDeclared);
  fake.FailCall("Open", ENOENT);
  Click(window->Button1);
  ASSERT_EQ(boxes.size(), 1U);
  EXPECT_EQ(boxes[0].text, "Port sa nepodarilo otvoriť (kód chyby systému: 2)");
  EXPECT_EQ(boxes[0].caption, "kalimbor");
  EXPECT_EQ(boxes[0].buttons, QStringList{"Dobre"});
  EXPECT_EQ(WindowTexts(*window), kDeclared);
}

}  // namespace
}  // namespace kalimbor::testing
