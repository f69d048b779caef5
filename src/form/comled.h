// A lamp that shows one signal of the serial port component it is bound to:
// lit while the signal is on, unlit otherwise. It hears the signal through
// its link; a notification shows at once in its view, inside the port's
// step, without running the event loop. Its words ("Port otvorený", "DSR
// vypnuté") say for the tooltip and for assistive technology what the
// colour says. User-interface thread.
#pragma once

#include <string>

#include "base/thread_check.h"
#include "form/led_types.h"
#include "form/views.h"
#include "serial/comport.h"

namespace kalimbor::form {

class TComLed {
 public:
  TComLed();
  TComLed(const TComLed&) = delete;
  TComLed& operator=(const TComLed&) = delete;
  // Unbinds from the port.
  ~TComLed();

  // The view it shows in, or none; shown what the lamp shows now.
  void SetView(LampView* view);
  [[nodiscard]] LampView* View() const { return view_; }

  [[nodiscard]] TLedSignal LedSignal() const { return signal_; }
  // Chooses the one link slot the lamp listens on.
  void SetLedSignal(TLedSignal signal);
  [[nodiscard]] TLedState State() const { return state_; }
  // Shows at once, also when the state is unchanged.
  void SetState(TLedState state);
  // A disabled lamp shows unlit, and says so.
  void SetEnabled(bool enabled);
  [[nodiscard]] bool Enabled() const { return enabled_; }
  // Whether the lamp shows lit: enabled and on.
  [[nodiscard]] bool Lit() const { return enabled_ && state_ == TLedState::lsOn; }
  // What the lit or unlit lamp says, in words.
  [[nodiscard]] std::string Words() const;

  // The port the lamp is bound to; the lamp does not own it.
  [[nodiscard]] serial::TComPort* ComPort() const { return port_; }
  // Binds to `port`, or unbinds with nullptr. Bound to an open port outside
  // `loading` (the window being built), the lamp takes the port's state at
  // once: lit for the connection, a fresh reading for a line.
  void SetComPort(serial::TComPort* port, bool loading = false);

 private:
  void FillLink();
  void TakeStateFrom(serial::TComPort& port);
  void ShowWords();

  TLedSignal signal_ = TLedSignal::lsConn;
  TLedState state_ = TLedState::lsOff;
  bool enabled_ = true;
  LampView* view_ = nullptr;
  serial::TComPort* port_ = nullptr;
  serial::TComLink link_;
  base::ThreadCheck ui_thread_;
};

}  // namespace kalimbor::form
