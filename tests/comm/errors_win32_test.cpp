// The failures' numbers on Windows.
#include "comm/errors.h"

#include <gtest/gtest.h>

#include "comm/errors_test.h"

namespace kalimbor::testing {
namespace {

using comm::Error;

TEST(ErrorsTest, WindowsNumbers) {
  ExpectMeanings({
      // Another holder's open: never a device that went away.
      {5, {Error::kHeld}},                                // ERROR_ACCESS_DENIED
      {32, {Error::kHeld}},                               // ERROR_SHARING_VIOLATION
      {170, {Error::kHeld, Error::kServerBusy}},          // ERROR_BUSY
      {2, {Error::kNoSuchPort}},                          // ERROR_FILE_NOT_FOUND
      {3, {Error::kNoSuchPort}},                          // ERROR_PATH_NOT_FOUND
      {22, {Error::kHungUp}},                             // ERROR_BAD_COMMAND
      {31, {Error::kHungUp}},                             // ERROR_GEN_FAILURE
      {21, {Error::kHungUp}},                             // ERROR_NOT_READY: Wine's, after a hang-up
      {995, {Error::kHungUp}},                            // ERROR_OPERATION_ABORTED
      {1617, {Error::kHungUp}},                           // ERROR_DEVICE_REMOVED
      {10054, {Error::kHungUp}},                          // WSAECONNRESET
      {1, {Error::kNotATerminal, Error::kNoModemLines}},  // ERROR_INVALID_FUNCTION
      {121, {Error::kTimedOut}},                          // ERROR_SEM_TIMEOUT
      {10060, {Error::kTimedOut}},                        // WSAETIMEDOUT
      {87, {Error::kInvalid}},                            // ERROR_INVALID_PARAMETER
      {6, {Error::kNotOpen}},                             // ERROR_INVALID_HANDLE
      {10061, {Error::kRefused}},                         // WSAECONNREFUSED
      {11001, {Error::kNoAddress}},                       // WSAHOST_NOT_FOUND
      {11002, {Error::kLookUpFailed}},                    // WSATRY_AGAIN
      {10065, {Error::kUnreachable}},                     // WSAEHOSTUNREACH
      {10043, {Error::kNotRfc2217}},                      // WSAEPROTONOSUPPORT
      {10041, {Error::kSpeaksTelnet}},                    // WSAEPROTOTYPE
      {183, {Error::kTaken}},                             // ERROR_ALREADY_EXISTS: a live holder's pipe
      {4, {}},                                            // ERROR_TOO_MANY_OPEN_FILES: none the program acts on
  });
}

}  // namespace
}  // namespace kalimbor::testing
