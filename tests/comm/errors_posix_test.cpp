// The failures' numbers on a POSIX system.
#include "comm/errors.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "comm/errors_test.h"

namespace kalimbor::testing {
namespace {

using comm::Error;

// Each row is checked against every meaning in kEvery, so a meaning missing from a row fails just
// as an extra one does. EBUSY has to mean both kHeld and kServerBusy, and EMFILE none at all.
TEST(ErrorsTest, PosixNumbers) {
  ExpectMeanings({
      {EIO, {Error::kHungUp}},
      {EBUSY, {Error::kHeld, Error::kServerBusy}},
      {EWOULDBLOCK, {Error::kHeld, Error::kLookUpFailed}},
      {ENOENT, {Error::kNoSuchPort}},
      {EACCES, {Error::kAccessDenied}},
      {ENOTTY, {Error::kNotATerminal, Error::kNoModemLines}},
      {EINVAL, {Error::kInvalid, Error::kNoModemLines}},
      {ETIMEDOUT, {Error::kTimedOut}},
      {EBADF, {Error::kNotOpen}},
      {ECONNREFUSED, {Error::kRefused}},
      {ENXIO, {Error::kNoAddress}},
      {EHOSTUNREACH, {Error::kUnreachable}},
      {ENETUNREACH, {Error::kUnreachable}},
      {EPROTONOSUPPORT, {Error::kNotRfc2217}},
      {EPROTO, {Error::kSpeaksTelnet}},
      {EADDRINUSE, {Error::kTaken}},
      {EMFILE, {}},
  });
  // The failure texts show these numbers: they stay errno's own.
  EXPECT_EQ(comm::CodeOf(Error::kHungUp), EIO);
  // Equality is asked for here because Means is too loose for a shown number: EHOSTUNREACH and
  // ENETUNREACH both mean kUnreachable, so a meaning does not settle which number CodeOf gives.
  EXPECT_EQ(comm::CodeOf(Error::kNoSuchPort), ENOENT);
  EXPECT_EQ(comm::CodeOf(Error::kNotOpen), EBADF);
  EXPECT_EQ(comm::CodeOf(Error::kInvalid), EINVAL);
  EXPECT_EQ(comm::CodeOf(Error::kTimedOut), ETIMEDOUT);
}

}  // namespace
}  // namespace kalimbor::testing
