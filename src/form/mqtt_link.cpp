// User-interface thread.
#include "form/mqtt_link.h"

#include <chrono>
#include <cstdio>
#include <utility>

#include "display/display_text.h"
#include "form/form1.h"

namespace kalimbor::form {

namespace {

constexpr int kWarning = 4;

}  // namespace

// Follows the port through link_ and mirrors it in status_. No client exists yet, so a report made
// now goes nowhere; Start passes on the status gathered so far.
MqttLink::MqttLink(TForm1& form) : form_(form) {
  link_.OnConn = [this](bool open) {
    status_.open = open;
    if (!open) status_.dsr = false;
    if (open && form_.ComPort1) status_.port = form_.ComPort1->OpenedOn();
    Report();
    // Comes after the report, so the client has the open port in its status before the kept text
    // goes out.
    if (open) SendWaiting();
  };
  link_.OnDSRSignal = [this](bool on) {
    status_.dsr = on;
    Report();
  };
  link_.OnPortReleased = [this] { registered_ = false; };
  form_.ComPort1->RegisterLink(&link_);
  status_.port = form_.ComPort1->Connected() ? form_.ComPort1->OpenedOn() : form_.ComPort1->Port();
  status_.open = form_.ComPort1->Connected();
}

MqttLink::~MqttLink() {
  // Goes first, since the client was given this object to call and must not reach it while it is
  // taken apart.
  client_.reset();
  if (registered_ && form_.ComPort1) form_.ComPort1->UnRegisterLink(&link_);
}

std::optional<std::string> MqttLink::Start(base::EventLoop& loop, const mqtt::Settings& settings) {
  std::string failure;
  client_ = mqtt::Start(loop, settings, status_, *this, failure);
  if (!client_) return failure;
  Report();
  return std::nullopt;
}

// Keeps at most one text for a closed port, the newest: with "A" then "B" shown while it is
// closed, only "B" goes out on opening. A text that fails the check is not kept, as it would fail
// again. On an open port the text joins the queue that the socket's texts use, and done gets the
// answer.
void MqttLink::Show(const std::string& text, Done done) {
  waiting_.reset();
  if (!form_.ComPort1 || !form_.ComPort1->Connected()) {
    // Sent once the port is open; said to have failed for now.
    const std::string problem = "the port is not open";
    if (display::TextFromBytes(text).problem == display::ScriptText::Problem::kNone) waiting_ = text;
    Failed(problem);
    done(problem);
    return;
  }
  form_.handed_.push_back({text, [this, text, done = std::move(done)](const holder::Answer& answer) {
                             // Not sent as the port closed meanwhile: sent once it is open again.
                             if (!answer.ok && form_.ComPort1 && !form_.ComPort1->Connected()) waiting_ = text;
                             done(answer.ok ? std::nullopt : std::optional<std::string>(answer.message));
                           }});
  form_.DispatchWhenFree(&TForm1::HandedTextSend);
}

void MqttLink::Refused(const std::string& why) {
  Failed(why);
  Log("mqtt: a message is no text: " + why, kWarning);
}

void MqttLink::Log(const std::string& line, int /*priority*/) { std::fprintf(stderr, "kalimbor: %s\n", line.c_str()); }

void MqttLink::Sent(const std::string& shown) {
  status_.text = shown;
  status_.sent_at = mqtt::IsoUtc(std::chrono::system_clock::now());
  // A text that went out clears the failure reported before it.
  status_.error.reset();
  Report();
}

void MqttLink::Failed(const std::string& message) {
  status_.error = message;
  Report();
}

void MqttLink::Report() {
  if (client_) client_->SetStatus(status_);
}

void MqttLink::SendWaiting() {
  std::optional<std::string> text = std::exchange(waiting_, std::nullopt);
  if (!text) return;
  // Show has already answered this text's sender, so the reply does nothing, but it must be there:
  // HandedTextSend calls it without a check.
  form_.handed_.push_back({std::move(*text), [](const holder::Answer&) {}});
  form_.DispatchWhenFree(&TForm1::HandedTextSend);
}

// The old link goes before the new one registers, and the new one is kept only once its client has
// started. After a failure it is destroyed on return, and the form has no broker link.
std::optional<std::string> TForm1::SetUpMqtt(const mqtt::Settings& settings) {
  if (!ComPort1) return "the window has no port";
  mqtt_.reset();
  auto link = std::make_unique<MqttLink>(*this);
  if (std::optional<std::string> failure = link->Start(loop_, settings)) return failure;
  mqtt_ = std::move(link);
  return std::nullopt;
}

const mqtt::Status* TForm1::MqttStatus() const { return mqtt_ ? &mqtt_->Status() : nullptr; }

void TForm1::NoteSent(const std::string& shown) {
  if (mqtt_) mqtt_->Sent(shown);
}

void TForm1::NoteFailure(const std::string& message) {
  if (mqtt_) mqtt_->Failed(message);
}

}  // namespace kalimbor::form
