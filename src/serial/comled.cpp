#include "serial/comled.h"

namespace kalimbor::serial {

TComLed::TComLed(QWidget* parent) : QWidget(parent) {
  setFocusPolicy(Qt::NoFocus);
  // A port that goes first leaves the lamp unbound, never dangling.
  link_.OnPortReleased = [this] { port_ = nullptr; };
}

TComLed::~TComLed() { SetComPort(nullptr); }

void TComLed::SetComPort(TComPort* port) {
  if (port == port_) return;
  if (port_ != nullptr) port_->UnRegisterLink(&link_);
  port_ = port;
  if (port_ != nullptr) port_->RegisterLink(&link_);
}

}  // namespace kalimbor::serial
