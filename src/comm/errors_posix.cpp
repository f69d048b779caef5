// The failures' numbers on a POSIX system: errno values, as the backends
// return them.
#include <algorithm>
#include <array>
#include <cerrno>
#include <cstddef>

#include "comm/errors.h"

namespace kalimbor::comm {

namespace {

// Each meaning's numbers, the one the program fails with itself first;
// 0 ends the list.
struct Codes {
  Error error;
  std::array<ErrorCode, 3> codes;
};

constexpr std::array kCodes = {
    Codes{Error::kHungUp, {EIO}},
    // flock() refuses with EWOULDBLOCK, the kernel's exclusive mode with EBUSY.
    Codes{Error::kHeld, {EBUSY, EWOULDBLOCK}},
    Codes{Error::kNoSuchPort, {ENOENT}},
    Codes{Error::kAccessDenied, {EACCES}},
    Codes{Error::kNotATerminal, {ENOTTY}},
    // A driver without modem lines answers ENOTTY (not implemented) or EINVAL.
    Codes{Error::kNoModemLines, {ENOTTY, EINVAL}},
    Codes{Error::kTimedOut, {ETIMEDOUT}},
    Codes{Error::kInvalid, {EINVAL}},
    Codes{Error::kNotOpen, {EBADF}},
    Codes{Error::kRefused, {ECONNREFUSED}},
    // getaddrinfo's EAI_NONAME and EAI_FAIL, and EAI_AGAIN, as the network
    // backend hands them on.
    Codes{Error::kNoAddress, {ENXIO}},
    Codes{Error::kLookUpFailed, {EAGAIN}},
    Codes{Error::kUnreachable, {EHOSTUNREACH, ENETUNREACH}},
    Codes{Error::kServerBusy, {EBUSY}},
    Codes{Error::kNotRfc2217, {EPROTONOSUPPORT}},
    Codes{Error::kSpeaksTelnet, {EPROTO}},
    Codes{Error::kTaken, {EADDRINUSE}},
};

// Every meaning, in the order of its enumeration, so that it is its index.
constexpr bool InOrder() {
  for (std::size_t i = 0; i < kCodes.size(); ++i) {
    if (static_cast<std::size_t>(kCodes.at(i).error) != i || kCodes.at(i).codes.front() == 0) return false;
  }
  return kCodes.size() == static_cast<std::size_t>(Error::kTaken) + 1;
}
static_assert(InOrder());

}  // namespace

bool Means(ErrorCode code, Error error) {
  const auto index = static_cast<std::size_t>(error);
  if (code == 0 || index >= kCodes.size()) return false;
  const std::array<ErrorCode, 3>& codes = kCodes.at(index).codes;
  return std::find(codes.begin(), codes.end(), code) != codes.end();
}

ErrorCode CodeOf(Error error) {
  const auto index = static_cast<std::size_t>(error);
  return index < kCodes.size() ? kCodes.at(index).codes.front() : EINVAL;
}

}  // namespace kalimbor::comm
