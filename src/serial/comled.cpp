#include "serial/comled.h"

namespace kalimbor::serial {

TComLed::TComLed(QWidget* parent) : QWidget(parent) { setFocusPolicy(Qt::NoFocus); }

}  // namespace kalimbor::serial
