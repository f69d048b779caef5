// The failures by what they mean: above the seam a number is read by its
// meaning on every platform. Built with this platform's file, and with the
// Windows file, whose table needs no Windows to be read.
#include "comm/errors.h"

#include <gtest/gtest.h>

#include "comm/errors_test.h"

namespace kalimbor::testing {
namespace {

using comm::Error;

TEST(ErrorsTest, WhatTheProgramFailsWithItselfMeansWhatItSays) {
  for (const Error error : kEvery) {
    EXPECT_NE(comm::CodeOf(error), 0) << static_cast<int>(error);
    EXPECT_TRUE(comm::Means(comm::CodeOf(error), error)) << static_cast<int>(error);
  }
  for (const Error error : kEvery) EXPECT_FALSE(comm::Means(0, error)) << "success means no failure";
}

}  // namespace
}  // namespace kalimbor::testing
