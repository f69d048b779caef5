// A lamp that shows one signal of the serial port component it is bound to.
// This build binds the lamps and keeps them unlit; they follow no signal
// yet. User-interface thread.
#pragma once

#include <QWidget>

#include "serial/comport.h"

namespace kalimbor::serial {

enum class TLedSignal { lsConn, lsCTS, lsDSR, lsRLSD, lsRing, lsRx, lsTx };
enum class TLedKind { lkRedLight, lkGreenLight, lkBlueLight, lkYellowLight, lkPurpleLight };
enum class TLedState { lsOff, lsOn };

class TComLed : public QWidget {
  Q_OBJECT
 public:
  explicit TComLed(QWidget* parent);
  TComLed(const TComLed&) = delete;
  TComLed& operator=(const TComLed&) = delete;
  // Unbinds from the port.
  ~TComLed() override;

  [[nodiscard]] TLedSignal LedSignal() const { return signal_; }
  void SetLedSignal(TLedSignal signal) { signal_ = signal; }
  [[nodiscard]] TLedKind Kind() const { return kind_; }
  void SetKind(TLedKind kind) { kind_ = kind; }
  [[nodiscard]] TLedState State() const { return state_; }

  // The port the lamp is bound to; the lamp does not own it.
  [[nodiscard]] TComPort* ComPort() const { return port_; }
  // Binds to `port`, or unbinds with nullptr.
  void SetComPort(TComPort* port);

 private:
  TLedSignal signal_ = TLedSignal::lsConn;
  TLedKind kind_ = TLedKind::lkRedLight;
  TLedState state_ = TLedState::lsOff;
  TComPort* port_ = nullptr;
  TComLink link_;
};

}  // namespace kalimbor::serial
