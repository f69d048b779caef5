/*
 * Drives one lamp from a serial port's callbacks. The chosen signal decides which slot of the link
 * is filled; the port's call lands in SetState, which stores the state and passes words and look
 * to the view, if one is set. Lit() combines state and enabling, so both setters compare it before
 * and after. Changing the signal refills the link but does not read the port again; only binding
 * does that.
 */
#include "form/comled.h"

namespace kalimbor::form {

TComLed::TComLed() {
  // A port that goes first leaves the lamp unbound and unlit, never dangling.
  link_.OnPortReleased = [this] {
    // Cleared directly, since SetComPort(nullptr) would call UnRegisterLink on the port that is
    // just going.
    port_ = nullptr;
    SetState(TLedState::lsOff);
  };
  FillLink();
}

// The port holds a pointer to link_, a member, so it must be unregistered before the members are
// destroyed.
TComLed::~TComLed() { SetComPort(nullptr); }

void TComLed::SetView(LampView* view) {
  ui_thread_.Check("TComLed::SetView");
  view_ = view;
  if (view_ == nullptr) return;
  view_->SetWords(Words());
  view_->Show(Lit());
}

void TComLed::SetLedSignal(TLedSignal signal) {
  ui_thread_.Check("TComLed::SetLedSignal");
  signal_ = signal;
  FillLink();
  ShowWords();
}

void TComLed::SetState(TLedState state) {
  ui_thread_.Check("TComLed::SetState");
  // Taken before the change: a disabled lamp going from lsOff to lsOn stays unlit, so its words
  // are not set again.
  const bool was_lit = Lit();
  state_ = state;
  // New words first: the view announces the change with them.
  if (Lit() != was_lit) ShowWords();
  // Shown now: the port's step goes on only once the new look is there.
  if (view_ != nullptr) view_->Show(Lit());
}

void TComLed::SetEnabled(bool enabled) {
  ui_thread_.Check("TComLed::SetEnabled");
  if (enabled == enabled_) return;
  const bool was_lit = Lit();
  enabled_ = enabled;
  // With state_ at lsOff, enabling or disabling changes nothing visible.
  if (Lit() == was_lit) return;
  ShowWords();
  if (view_ != nullptr) view_->Show(Lit());
}

void TComLed::ShowWords() {
  if (view_ != nullptr) view_->SetWords(Words());
}

void TComLed::FillLink() {
  const auto show = [this](bool on) { SetState(on ? TLedState::lsOn : TLedState::lsOff); };
  // Emptied first, so that after a change from CTS to DSR the old slot no longer drives the lamp.
  link_.OnConn = nullptr;
  link_.OnCTSSignal = nullptr;
  link_.OnDSRSignal = nullptr;
  link_.OnRLSDSignal = nullptr;
  switch (signal_) {
    case TLedSignal::lsConn:
      link_.OnConn = show;
      break;
    case TLedSignal::lsCTS:
      link_.OnCTSSignal = show;
      break;
    case TLedSignal::lsDSR:
      link_.OnDSRSignal = show;
      break;
    case TLedSignal::lsRLSD:
      link_.OnRLSDSignal = show;
      break;
    default:
      break;  // ring and activity lamps: no such lamp in this program
  }
}

void TComLed::SetComPort(serial::TComPort* port, bool loading) {
  ui_thread_.Check("TComLed::SetComPort");
  // Binding the same port again must not register the link twice.
  if (port == port_) return;
  if (port_ != nullptr) port_->UnRegisterLink(&link_);
  port_ = port;
  if (port_ == nullptr) return;
  port_->RegisterLink(&link_);
  if (!loading && port_->Connected()) TakeStateFrom(*port_);
}

void TComLed::TakeStateFrom(serial::TComPort& port) {
  // Points at the field to read, so the port is asked for its modem lines only when the signal is
  // one of them.
  bool comm::ModemLines::*line = nullptr;
  switch (signal_) {
    case TLedSignal::lsConn:
      SetState(TLedState::lsOn);
      return;
    case TLedSignal::lsCTS:
      line = &comm::ModemLines::cts;
      break;
    case TLedSignal::lsDSR:
      line = &comm::ModemLines::dsr;
      break;
    case TLedSignal::lsRLSD:
      line = &comm::ModemLines::dcd;
      break;
    default:
      return;
  }
  SetState(port.ModemStatus().*line ? TLedState::lsOn : TLedState::lsOff);
}

std::string TComLed::Words() const {
  const bool lit = Lit();
  const auto line = [lit](const char* name) { return std::string(name) + (lit ? " zapnuté" : " vypnuté"); };
  switch (signal_) {
    case TLedSignal::lsConn:
      return lit ? "Port otvorený" : "Port zatvorený";
    case TLedSignal::lsCTS:
      return line("CTS");
    case TLedSignal::lsDSR:
      return line("DSR");
    case TLedSignal::lsRLSD:
      return line("DCD");
    case TLedSignal::lsRing:
      return line("RI");
    case TLedSignal::lsRx:
      return lit ? "Príjem" : "Bez príjmu";
    case TLedSignal::lsTx:
      return lit ? "Vysielanie" : "Bez vysielania";
  }
  return {};
}

}  // namespace kalimbor::form
