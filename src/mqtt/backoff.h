// How long the client waits before it tries the broker again: a random
// wait within each step, so that a fleet that lost its broker at one moment
// does not come back in one. Pure; one thread at a time.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>

namespace kalimbor::mqtt {

// The windows the waits are drawn from, one step after another; the last
// holds from then on. A wait never passes kLongestRetry.
struct RetryStep {
  std::chrono::milliseconds shortest;
  std::chrono::milliseconds longest;
};
inline constexpr RetryStep kRetrySteps[] = {{std::chrono::seconds(1), std::chrono::seconds(5)},
                                            {std::chrono::seconds(2), std::chrono::seconds(6)}};
inline constexpr std::chrono::milliseconds kLongestRetry = std::chrono::seconds(6);

class Backoff {
 public:
  // `random` gives numbers in [0, 1), each drawn afresh.
  explicit Backoff(std::function<double()> random);

  // The wait before the next try, one step further each call.
  std::chrono::milliseconds Next();
  // Connected: the next failure starts again at the first step.
  void Reset() { step_ = 0; }

 private:
  std::function<double()> random_;
  std::size_t step_ = 0;
};

// Numbers in [0, 1) from a generator seeded by the system's random source:
// another sequence in every process, however many start at one moment.
std::function<double()> SystemRandom();

}  // namespace kalimbor::mqtt
