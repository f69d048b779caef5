// The modem-line ioctls, with what their failures mean. Any thread.
#pragma once

namespace kalimbor::comm::posix {

// What a failed ioctl on the modem lines means. Pseudo-terminals and some
// USB adapters have no modem lines; their drivers answer ENOTTY (request not
// implemented) or EINVAL. Everything else, EIO after a hang-up included, is
// a real failure of the device.
enum class LineFailure { kNoModemLines, kDeviceError };
LineFailure ClassifyLineError(int error);

struct LineCall {
  int error = 0;          // errno of a real failure, else 0
  bool no_lines = false;  // the device has no modem lines
};

LineCall ModemIoctl(int fd, unsigned long request, void* arg);

// Raises (TIOCMBIS) or drops (TIOCMBIC) the TIOCM_* `lines`; a port without
// modem lines takes it as done. Returns the errno of a real failure, or 0.
int ChangeLines(int fd, unsigned long request, int lines);

}  // namespace kalimbor::comm::posix
