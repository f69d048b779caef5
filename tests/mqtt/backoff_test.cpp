// The waits before the broker is tried again: within their windows, and,
// for fleets that lost their broker at one moment, spread out enough that
// no 250 ms brings back more than a quarter, each back within 7 s.
#include "mqtt/backoff.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <random>
#include <vector>

namespace kalimbor::mqtt {
namespace {

using namespace std::chrono_literals;
using std::chrono::milliseconds;

TEST(Backoff, EachWaitWithinItsStepsWindowAndAConnectStartsAgain) {
  double next = 0.0;
  Backoff backoff([&] { return next; });
  EXPECT_EQ(backoff.Next(), 1s) << "the first window's start";
  next = 0.999999;
  EXPECT_EQ(backoff.Next(), 5999ms) << "the second window's end";
  next = 0.5;
  EXPECT_EQ(backoff.Next(), 4s) << "the second window from then on";
  EXPECT_EQ(backoff.Next(), 4s);
  backoff.Reset();
  EXPECT_EQ(backoff.Next(), 3s) << "the first window again";
  // A source that strays stays within the window.
  next = 7.0;
  EXPECT_EQ(backoff.Next(), 6s);
  next = -1.0;
  EXPECT_EQ(backoff.Next(), 2s);
}

TEST(Backoff, SystemRandomDiffersBetweenSources) {
  std::function<double()> one = SystemRandom();
  std::function<double()> other = SystemRandom();
  std::vector<double> a;
  std::vector<double> b;
  for (int i = 0; i < 8; ++i) {
    a.push_back(one());
    b.push_back(other());
    EXPECT_GE(a.back(), 0.0);
    EXPECT_LT(a.back(), 1.0);
  }
  EXPECT_NE(a, b);
}

// When each of `fleet` services, all cut off at 0, is back with a broker
// that returns at `down`: each one's first try after it.
std::vector<milliseconds> Returns(int fleet, milliseconds down, std::mt19937_64& engine) {
  std::vector<milliseconds> back;
  for (int i = 0; i < fleet; ++i) {
    std::uniform_real_distribution<double> share(0.0, 1.0);
    Backoff backoff([&] { return share(engine); });
    milliseconds at{0};
    while (at < down) at += backoff.Next();
    back.push_back(at);
  }
  return back;
}

std::size_t MostWithin(std::vector<milliseconds> times, milliseconds window) {
  std::sort(times.begin(), times.end());
  std::size_t most = 0;
  for (std::size_t first = 0, last = 0; last < times.size(); ++last) {
    while (times[last] - times[first] > window) ++first;
    most = std::max(most, last - first + 1);
  }
  return most;
}

TEST(Backoff, AFleetComesBackSpreadOutAndSoon) {
  std::mt19937_64 engine(20261219);
  for (const int fleet : {50, 200}) {
    for (const milliseconds down : {100ms, 1000ms, 2000ms, 3000ms, 4000ms, 5000ms, 8000ms, 15000ms, 60000ms}) {
      SCOPED_TRACE(testing::Message() << fleet << " services, the broker back after " << down.count() << " ms");
      constexpr int kRuns = 100;
      int crowded = 0;
      for (int run = 0; run < kRuns; ++run) {
        const std::vector<milliseconds> back = Returns(fleet, down, engine);
        const std::size_t most = MostWithin(back, 250ms);
        // A quarter is the aim; a third is never passed.
        if (most > static_cast<std::size_t>(fleet / 4)) ++crowded;
        ASSERT_LE(most, static_cast<std::size_t>(fleet / 3));
        ASSERT_LE(*std::max_element(back.begin(), back.end()) - down, kLongestRetry);
      }
      EXPECT_LE(crowded, kRuns / 50) << "fleets with more than a quarter in 250 ms";
    }
  }
}

}  // namespace
}  // namespace kalimbor::mqtt
