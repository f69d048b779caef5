// The window's one entry: on Linux the module kalimbor-window.so exports
// it and the program looks it up by name; on Windows kalimborw.exe links
// it in. The program's main thread, once its command line asked for the
// window. `argc` and `argv`: the program's arguments; `ports`: the --port
// names in UTF-8; `mqtt`: the broker, or null (always null on Windows).
#pragma once

#include "mqtt/settings.h"

extern "C" int KalimborRunWindow(int argc, char** argv, const char* const* ports, int count,
                                 const kalimbor::mqtt::Settings* mqtt);
