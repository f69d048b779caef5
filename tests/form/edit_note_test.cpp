// The note by the edit box: whenever an edit changes what was typed or
// pasted, it says what, in the window's words, for the eye and for
// assistive technology; the next edit takes it away, and the status
// label's texts stay its own.
#include <gtest/gtest.h>

#include <functional>

#include "form/edit_note.h"
#include "support/form_fixture.h"

namespace kalimbor::testing {
namespace {

class EditNoteTest : public FormFixture {};

TEST_F(EditNoteTest, ANoteSaysWhatAnEditChanged) {
  FakeEdit& edit = *views->Edit1;
  const std::string limit = "Displej zobrazí najviac 128 znakov.";
  struct Case {
    const char* what;
    std::function<void()> edit;
    std::string note;
  };
  const std::vector<Case> cases = {
      {"a paste cut at the limit", [&] { edit.UserEdit(std::string(200, 'a')); }, limit},
      {"a keystroke refused at the limit", [&] { edit.Type("b"); }, limit},
      {"a plain edit", [&] { edit.UserEdit(std::string(127, 'a')); }, ""},
      {"a paste with no room left", [&] { edit.UserEdit(edit.text + "cd"); }, limit},
      {"a character the display cannot show", [&] { edit.UserEdit("Ma\u00F1ana"); },
       "„ñ“ displej nezobrazí, pošle sa „?“."},
      {"a letter the box joins: no note", [&] { edit.UserEdit("e\u0301"); }, ""},
      {"several, and a mark with no letter", [&] { edit.UserEdit("\u00F1 😀 a\u0308\u0303"); },
       "„ñ“, „😀“, „◌̃“ displej nezobrazí, pošlú sa ako „?“."},
      {"a question mark typed is no note", [&] { edit.UserEdit("?"); }, ""},
      {"cut and changed at once", [&] { edit.UserEdit(std::string(127, 'x') + "\u00F1\u00F1"); },
       limit + " „ñ“ displej nezobrazí, pošle sa „?“."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.edit();
    EXPECT_EQ(views->Label4->caption, c.note);
    EXPECT_EQ(edit.accessible_description, c.note);
    EXPECT_EQ(views->Label2->caption, "stav");
  }
}

// The note's own words: the first three characters named, a mark alone on
// a dotted circle, and how many more there were.
TEST(EditNoteText, NamesTheFirstThreeAndAMarkOnItsCircle) {
  struct Case {
    form::EditAdjustment adjustment;
    int max_length;
    std::string note;
  };
  const std::vector<Case> cases = {
      {{}, 128, ""},
      {{.cut = true}, 128, "Displej zobrazí najviac 128 znakov."},
      {{.cut = true}, 20, "Displej zobrazí najviac 20 znakov."},
      {{.replaced = {"¥"}}, 128, "„¥“ displej nezobrazí, pošle sa „?“."},
      {{.replaced = {"\u0323"}}, 128, "„◌\u0323“ displej nezobrazí, pošle sa „?“."},
      {{.replaced = {"Ж", "ñ", "😀", "Ω"}}, 128, "„Ж“, „ñ“, „😀“, … displej nezobrazí, pošlú sa ako „?“."},
      // Past U+FFFF a mark is named as it is (the box's first unit decides).
      {{.replaced = {"\U0001D167"}}, 128, "„\U0001D167“ displej nezobrazí, pošle sa „?“."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(form::EditNoteText(c.adjustment, c.max_length), c.note);
  }
}

}  // namespace
}  // namespace kalimbor::testing
