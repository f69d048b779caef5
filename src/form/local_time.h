// The time of day as the window shows it. Each platform's file tells it
// (local_time_posix.cpp here). Any thread.
#pragma once

#include <string>

namespace kalimbor::form {

// The local time now, "HH:mm" on a 24-hour clock ("09:05").
std::string LocalTimeOfDay();

}  // namespace kalimbor::form
