/*
 * Sends modem-line requests to the driver and sorts each failure into a missing capability or a
 * real error.
 */
#include "comm/posix/modem_ioctl.h"

#include <sys/ioctl.h>

#include <cerrno>

#include "comm/errors.h"

namespace kalimbor::comm::posix {

LineFailure ClassifyLineError(int error) {
  return Means(error, Error::kNoModemLines) ? LineFailure::kNoModemLines : LineFailure::kDeviceError;
}

LineCall ModemIoctl(int fd, unsigned long request, void* arg) {
  if (::ioctl(fd, request, arg) == 0) return {};
  // Copied at once, since a later call may overwrite errno.
  const int error = errno;
  if (ClassifyLineError(error) == LineFailure::kNoModemLines) return {0, true};
  return {error, false};
}

int ChangeLines(int fd, unsigned long request, int lines) {
  // No ioctl is made for an empty set, so this 0 says nothing about the device.
  if (lines == 0) return 0;
  return ModemIoctl(fd, request, &lines).error;
}

}  // namespace kalimbor::comm::posix
