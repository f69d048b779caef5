/*
 * Assembles the window's model on fake host and views, takes it apart again, and gives tests ways
 * to act on it and observe it. The host is made first, then the form that uses it, then the views
 * bound to both; DropWindow undoes this in reverse. Lamp states are read from the model, while
 * rows and captions come from the fakes.
 */
#include "support/form_fixture.h"

#include <utility>

#include "form/form1_declaration.h"
#include "form/port_list.h"
#include "support/pty.h"

namespace kalimbor::testing {

void FormFixture::MakeWindow() {
  DropWindow();
  host = std::make_unique<FakeHost>(loop);
  form = std::make_unique<form::TForm1>(
      Comm(), loop, *host, [this](const std::function<void()>& handler) { shell.Guard(handler); },
      [this](std::chrono::milliseconds pause) {
        // The pause returns at once: 50 ms only leaves "Sleep(50)" in the log, then on_pause may
        // act in the middle of the handler.
        fake.Note("Sleep(" + std::to_string(pause.count()) + ")");
        if (on_pause) on_pause(pause);
      });
  host->SetForm(form.get());
  views = std::make_unique<FakeWindow>(*form, *host, loop);
  views->Build(form::Form1Declaration());
  views->Show();
}

void FormFixture::DropWindow() {
  fake.SetObserver(nullptr);  // it may look at the window, which goes now
  // There is no form yet when SetUp first gets here, nor on a repeated drop.
  if (form) form->ReleaseViews();
  views.reset();
  form.reset();
  host.reset();
}

void FormFixture::TearDown() { DropWindow(); }

void FormFixture::Click(const FakeButton* button) {
  // On null this leaves Click only; the test's own body runs on.
  ASSERT_NE(button, nullptr);
  button->Click();
}

std::vector<std::string> FormFixture::PortRows() const {
  std::vector<std::string> rows;
  for (const form::PortBoxRow& row : views->ComboBox1->rows)
    rows.push_back(form::PortRowText(row.text, row.description));
  return rows;
}

std::string FormFixture::Lamps() const {
  const auto show = [](const form::TComLed* lamp) { return lamp->State() == form::TLedState::lsOn ? "lit" : "unlit"; };
  return std::string("yellow ") + show(form->ComLed1) + ", green " + show(form->ComLed2);
}

void FormFixture::WatchLampLooks(const std::function<void(const std::string&)>& sink) {
  for (const auto& [lamp, name] : {std::pair{views->ComLed1, "ComLed1"}, std::pair{views->ComLed2, "ComLed2"}}) {
    // The hook sits on the fake lamp, so a later call replaces the sink and MakeWindow discards
    // it.
    lamp->shown = [this, sink, name = std::string(name)](bool lit) {
      sink(name + (lit ? " lit" : " unlit") + " caption=" + views->Button1->caption);
    };
  }
}

std::vector<std::string> FormFixture::TakeFailures() {
  std::vector<std::string> texts;
  for (const form::FailureBox& box : boxes.shown) texts.push_back(box.text);
  boxes.shown.clear();
  return texts;
}

bool FormFixture::PumpUntil(const std::function<bool()>& condition) {
  const auto give_up = base::EventLoop::Clock::now() + kPatience;
  // The condition is tested before the clock, so one that already holds succeeds without serving
  // the loop.
  while (!condition()) {
    if (base::EventLoop::Clock::now() > give_up) return false;
    loop.RunOnce(base::EventLoop::Clock::now() + std::chrono::milliseconds(5));
  }
  return true;
}

void FormFixture::Pump() { loop.RunOnce(base::EventLoop::Clock::now()); }

}  // namespace kalimbor::testing
