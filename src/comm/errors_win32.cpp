// The failures' numbers on Windows: what GetLastError() and
// WSAGetLastError() return. The numbers are written out under the SDK's
// names, so that the table reads the same on a build without <windows.h>.
#include <algorithm>
#include <array>
#include <cstddef>

#include "comm/errors.h"

namespace kalimbor::comm {

namespace {

constexpr ErrorCode kErrorInvalidFunction = 1;        // ERROR_INVALID_FUNCTION
constexpr ErrorCode kErrorFileNotFound = 2;           // ERROR_FILE_NOT_FOUND
constexpr ErrorCode kErrorPathNotFound = 3;           // ERROR_PATH_NOT_FOUND
constexpr ErrorCode kErrorAccessDenied = 5;           // ERROR_ACCESS_DENIED
constexpr ErrorCode kErrorInvalidHandle = 6;          // ERROR_INVALID_HANDLE
constexpr ErrorCode kErrorNotReady = 21;              // ERROR_NOT_READY
constexpr ErrorCode kErrorBadCommand = 22;            // ERROR_BAD_COMMAND
constexpr ErrorCode kErrorGenFailure = 31;            // ERROR_GEN_FAILURE
constexpr ErrorCode kErrorSharingViolation = 32;      // ERROR_SHARING_VIOLATION
constexpr ErrorCode kErrorNotSupported = 50;          // ERROR_NOT_SUPPORTED
constexpr ErrorCode kErrorInvalidParameter = 87;      // ERROR_INVALID_PARAMETER
constexpr ErrorCode kErrorSemTimeout = 121;           // ERROR_SEM_TIMEOUT
constexpr ErrorCode kErrorInvalidName = 123;          // ERROR_INVALID_NAME
constexpr ErrorCode kErrorBusy = 170;                 // ERROR_BUSY
constexpr ErrorCode kErrorAlreadyExists = 183;        // ERROR_ALREADY_EXISTS
constexpr ErrorCode kWaitTimeout = 258;               // WAIT_TIMEOUT
constexpr ErrorCode kErrorOperationAborted = 995;     // ERROR_OPERATION_ABORTED
constexpr ErrorCode kErrorDeviceNotConnected = 1167;  // ERROR_DEVICE_NOT_CONNECTED
constexpr ErrorCode kErrorTimeout = 1460;             // ERROR_TIMEOUT
constexpr ErrorCode kErrorDeviceRemoved = 1617;       // ERROR_DEVICE_REMOVED
constexpr ErrorCode kWsaEacces = 10013;               // WSAEACCES
constexpr ErrorCode kWsaEprototype = 10041;           // WSAEPROTOTYPE
constexpr ErrorCode kWsaEprotonosupport = 10043;      // WSAEPROTONOSUPPORT
constexpr ErrorCode kWsaEnetunreach = 10051;          // WSAENETUNREACH
constexpr ErrorCode kWsaEconnaborted = 10053;         // WSAECONNABORTED
constexpr ErrorCode kWsaEconnreset = 10054;           // WSAECONNRESET
constexpr ErrorCode kWsaEtimedout = 10060;            // WSAETIMEDOUT
constexpr ErrorCode kWsaEconnrefused = 10061;         // WSAECONNREFUSED
constexpr ErrorCode kWsaEhostunreach = 10065;         // WSAEHOSTUNREACH
constexpr ErrorCode kWsaHostNotFound = 11001;         // WSAHOST_NOT_FOUND
constexpr ErrorCode kWsaTryAgain = 11002;             // WSATRY_AGAIN
constexpr ErrorCode kWsaNoRecovery = 11003;           // WSANO_RECOVERY
constexpr ErrorCode kWsaNoData = 11004;               // WSANO_DATA

// Each meaning's numbers, the one the program fails with itself first;
// 0 ends the list.
struct Codes {
  Error error;
  std::array<ErrorCode, 8> codes;
};

constexpr std::array kCodes = {
    // A USB adapter pulled out: its driver fails the calls on the open
    // handle with one of these, the pending ones aborted. Under Wine a
    // port whose device hung up fails its calls with ERROR_NOT_READY, its
    // pending wait with ERROR_OPERATION_ABORTED. A server that reset or
    // dropped the connection is gone as well.
    Codes{Error::kHungUp,
          {kErrorGenFailure, kErrorBadCommand, kErrorDeviceRemoved, kErrorOperationAborted, kErrorDeviceNotConnected,
           kErrorNotReady, kWsaEconnreset, kWsaEconnaborted}},
    // A COM port is opened exclusively: another holder's makes CreateFile
    // fail with ERROR_ACCESS_DENIED. This is why 5 is no "hung up" here.
    Codes{Error::kHeld, {kErrorAccessDenied, kErrorSharingViolation, kErrorBusy}},
    Codes{Error::kNoSuchPort, {kErrorFileNotFound, kErrorPathNotFound}},
    // No group guards a COM port; a socket call can still be forbidden.
    Codes{Error::kAccessDenied, {kWsaEacces}},
    // GetCommState on a handle that is no communications device.
    Codes{Error::kNotATerminal, {kErrorInvalidFunction}},
    // EscapeCommFunction on a virtual port without the lines.
    Codes{Error::kNoModemLines, {kErrorInvalidFunction, kErrorNotSupported}},
    Codes{Error::kTimedOut, {kErrorSemTimeout, kWaitTimeout, kErrorTimeout, kWsaEtimedout}},
    Codes{Error::kInvalid, {kErrorInvalidParameter, kErrorInvalidName}},
    Codes{Error::kNotOpen, {kErrorInvalidHandle}},
    Codes{Error::kRefused, {kWsaEconnrefused}},
    Codes{Error::kNoAddress, {kWsaHostNotFound, kWsaNoData, kWsaNoRecovery}},
    Codes{Error::kLookUpFailed, {kWsaTryAgain}},
    Codes{Error::kUnreachable, {kWsaEhostunreach, kWsaEnetunreach}},
    Codes{Error::kServerBusy, {kErrorBusy}},
    Codes{Error::kNotRfc2217, {kWsaEprotonosupport}},
    Codes{Error::kSpeaksTelnet, {kWsaEprototype}},
    // A second holder of a pipe's name (the holder's transport says so).
    Codes{Error::kTaken, {kErrorAlreadyExists}},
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
  const std::array<ErrorCode, 8>& codes = kCodes.at(index).codes;
  return std::find(codes.begin(), codes.end(), code) != codes.end();
}

ErrorCode CodeOf(Error error) {
  const auto index = static_cast<std::size_t>(error);
  return index < kCodes.size() ? kCodes.at(index).codes.front() : kErrorInvalidParameter;
}

}  // namespace kalimbor::comm
