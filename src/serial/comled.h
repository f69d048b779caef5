// A lamp that shows one signal of the serial port component it is bound to.
// This build places the lamps and keeps them unlit; they follow no signal
// yet. User-interface thread.
#pragma once

#include <QWidget>

namespace kalimbor::serial {

enum class TLedSignal { lsConn, lsCTS, lsDSR, lsRLSD, lsRing, lsRx, lsTx };
enum class TLedKind { lkRedLight, lkGreenLight, lkBlueLight, lkYellowLight, lkPurpleLight };
enum class TLedState { lsOff, lsOn };

class TComLed : public QWidget {
  Q_OBJECT
 public:
  explicit TComLed(QWidget* parent);

  [[nodiscard]] TLedSignal LedSignal() const { return signal_; }
  void SetLedSignal(TLedSignal signal) { signal_ = signal; }
  [[nodiscard]] TLedKind Kind() const { return kind_; }
  void SetKind(TLedKind kind) { kind_ = kind; }
  [[nodiscard]] TLedState State() const { return state_; }

 private:
  TLedSignal signal_ = TLedSignal::lsConn;
  TLedKind kind_ = TLedKind::lkRedLight;
  TLedState state_ = TLedState::lsOff;
};

}  // namespace kalimbor::serial
