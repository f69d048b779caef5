// The main window as declared, as the model makes it and binds the views a
// front end built of it, and the faults of a declaration that stop the
// build, whichever front end builds it.
#include <gtest/gtest.h>

#include <stdexcept>

#include "form/declaration.h"
#include "form/form1_declaration.h"
#include "support/form_fixture.h"

namespace kalimbor::testing {
namespace {

// Two kinds of test share this ground. The fixture tests read a window that is already built: what
// is shown comes from `views`, what the model holds from `form`. The plain tests build their own
// window from a spoiled copy of the declaration, or put the declaration check and the handler
// lookup to work without a window.
class DeclarationTest : public FormFixture {};

TEST_F(DeclarationTest, ControlsAsDeclared) {
  EXPECT_EQ(views->Button1->caption, "Pripoj");
  EXPECT_TRUE(views->Button1->enabled);
  EXPECT_EQ(views->Button2->caption, "Odošli");
  EXPECT_FALSE(views->Button2->enabled);
  EXPECT_EQ(views->Edit1->text, "Text");
  EXPECT_EQ(views->Edit1->max_length, 128);
  EXPECT_EQ(views->Label1->caption, "Editovanie textu:");
  EXPECT_EQ(views->Label2->caption, "stav");
  EXPECT_EQ(PortRows(), (std::vector<std::string>{"COM1", "COM2"}));
  // Row 0 of the list above is COM1, so the index and the edit text have to agree.
  EXPECT_EQ(views->ComboBox1->item_index, 0);
  EXPECT_EQ(views->ComboBox1->edit_text, "COM1");
  // The note beside the connect button, before any port is found.
  EXPECT_EQ(views->Label3->caption, "port sa nenašiel\nCOM1 (/dev/ttyS0)");
  EXPECT_EQ(views->Label4->caption, "");

  EXPECT_EQ(form->ComLed1->LedSignal(), form::TLedSignal::lsConn);
  EXPECT_EQ(form->ComLed2->LedSignal(), form::TLedSignal::lsDSR);
  // Compares addresses: both lamps must hold the form's own port object, not another of the same
  // name.
  EXPECT_EQ(form->ComLed1->ComPort(), form->ComPort1.get());
  EXPECT_EQ(form->ComLed2->ComPort(), form->ComPort1.get());
  EXPECT_EQ(form->ComLed1->State(), form::TLedState::lsOff);
  EXPECT_EQ(form->ComLed2->State(), form::TLedState::lsOff);
  // Both lamps are off, yet the words differ, because they follow the lamp's signal.
  EXPECT_EQ(views->ComLed1->words, "Port zatvorený");
  EXPECT_EQ(views->ComLed2->words, "DSR vypnuté");

  // Two null pointers would also pass the lamp comparisons above, and the next lines dereference
  // the port, so a null ends the test here.
  ASSERT_NE(form->ComPort1, nullptr);
  EXPECT_EQ(form->ComPort1->Port(), "COM1");
  EXPECT_FALSE(form->ComPort1->Connected());
  EXPECT_TRUE(fake.Log().empty()) << "building the window touches no port";
}

// The line as the declaration gives it: 9600 bit/s, 8N1, no flow control,
// DTR and RTS left to explicit commands.
TEST_F(DeclarationTest, ThePortIsDeclaredForTheDisplay) {
  const serial::TComPortSettings& settings = form->ComPort1->Settings;
  EXPECT_EQ(settings.BaudRate, serial::TBaudRate::br9600);
  EXPECT_EQ(settings.DataBits, serial::TDataBits::dbEight);
  EXPECT_EQ(settings.StopBits, serial::TStopBits::sbOneStopBit);
  EXPECT_EQ(settings.Parity.Bits, serial::TParityBits::prNone);
  EXPECT_EQ(settings.FlowControl.ControlDTR, serial::TDTRFlowControl::dtrDisable);
  EXPECT_EQ(settings.FlowControl.ControlRTS, serial::TRTSFlowControl::rtsDisable);
  EXPECT_FALSE(settings.FlowControl.OutCTSFlow);
  EXPECT_FALSE(settings.FlowControl.XonXoffOut);
}

TEST(WindowDeclaration, FaultyDeclarationsFailTheBuild) {
  struct Case {
    const char* what;
    // Edits the controls in place and by position, so the cases depend on the declaration's order:
    // 4 is Button1, 5 is Button2, 8 is the port. Reordering the declaration means renumbering
    // them.
    std::function<void(std::vector<form::ControlDecl>&)> spoil;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"unknown handler", [](auto& c) { c[4].on_event = "Button1Clicked"; },
       "control Button1: no handler Button1Clicked"},
      {"a name twice", [](auto& c) { c[5].name = "Button1"; }, "control Button1: name taken"},
      {"a tab order twice", [](auto& c) { c[5].tab_order = 0; }, "control Button2: tab order taken"},
      {"a label naming no control", [](auto& c) { c[2].names = "Edit2"; }, "control Label1: no control Edit2"},
      {"a lamp bound to no port", [](auto& c) { c[0].led.com_port = "ComPort2"; }, "control ComLed1: no such port"},
      {"no port of the window",
       [](auto& c) {
         // The lamps move to the new name along with the port; left on ComPort1 they would be a
         // fault of their own, like the case above.
         c[8].name = "ComPort2";
         c[0].led.com_port = c[1].led.com_port = "ComPort2";
       },
       "the declaration has no ComPort1"},
      {"no button of the window", [](auto& c) { c[4].name = "Button9"; }, "the declaration has no Button1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    form::FormDecl decl = form::Form1Declaration();
    // A fresh copy for each case, so that faults don't add up.
    std::vector<form::ControlDecl> controls(decl.controls.begin(), decl.controls.end());
    c.spoil(controls);
    decl.controls = controls;
    // Destruction runs in reverse: the window goes first, then the form, and only then what the
    // form was given by reference.
    FakeComm fake;
    base::PollLoop loop;
    FakeHost host(loop);
    form::TForm1 form(
        fake, loop, host, [](const std::function<void()>& handler) { handler(); }, [](auto) {});
    FakeWindow window(form, host, loop);
    try {
      window.Build(decl);
      // Unlike FAIL, this doesn't return, so the views are still released and the remaining cases
      // run.
      ADD_FAILURE() << "built";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
    // Done after a failed build too, while `window` still exists.
    form.ReleaseViews();
  }
}

// What every builder asks of a declaration before it makes a control.
TEST(WindowDeclaration, TheCheckKnowsOnlyThePublishedHandlers) {
  // Turns the lookup's pointer into the yes or no that the check asks for.
  const form::HandlerExists published = [](std::string_view name) {
    return form::TForm1::FindHandler(name) != nullptr;
  };
  // The unspoiled declaration passes, so the faults above come from the spoiling alone.
  EXPECT_NO_THROW(form::CheckDeclaration(form::Form1Declaration(), published));
  for (const char* name : {"ComboBox1Change", "Button1Click", "Button2Click", "Edit1Change"}) {
    EXPECT_NE(form::TForm1::FindHandler(name), nullptr) << name;
  }
  EXPECT_EQ(form::TForm1::FindHandler("HandedTextSend"), nullptr) << "no control raises it";
  EXPECT_EQ(form::TForm1::FindHandler(""), nullptr);
}

}  // namespace
}  // namespace kalimbor::testing
