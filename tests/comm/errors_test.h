// What the tests of the failures' numbers share: every meaning, and a
// table of numbers with all that each means.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <vector>

#include "comm/errors.h"

namespace kalimbor::testing {

inline constexpr std::array kEvery = {
    comm::Error::kHungUp,       comm::Error::kHeld,         comm::Error::kNoSuchPort, comm::Error::kAccessDenied,
    comm::Error::kNotATerminal, comm::Error::kNoModemLines, comm::Error::kTimedOut,   comm::Error::kInvalid,
    comm::Error::kNotOpen,      comm::Error::kRefused,      comm::Error::kNoAddress,  comm::Error::kLookUpFailed,
    comm::Error::kUnreachable,  comm::Error::kServerBusy,   comm::Error::kNotRfc2217, comm::Error::kSpeaksTelnet,
    comm::Error::kTaken,
};

struct Case {
  int code;
  std::vector<comm::Error> means;  // every meaning the number has, no other
};

inline void ExpectMeanings(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    for (const comm::Error error : kEvery) {
      const bool expected = std::find(c.means.begin(), c.means.end(), error) != c.means.end();
      EXPECT_EQ(comm::Means(c.code, error), expected) << "code " << c.code << ", meaning " << static_cast<int>(error);
    }
  }
}

}  // namespace kalimbor::testing
