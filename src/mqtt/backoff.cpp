/*
 * Draws each wait at random from the current step's window, then moves on a step until the last
 * window repeats.
 */
#include "mqtt/backoff.h"

#include <algorithm>
#include <iterator>
#include <memory>
#include <random>
#include <utility>

namespace kalimbor::mqtt {

Backoff::Backoff(std::function<double()> random) : random_(std::move(random)) {}

std::chrono::milliseconds Backoff::Next() {
  const RetryStep& step = kRetrySteps[std::min(step_, std::size(kRetrySteps) - 1)];
  if (step_ < std::size(kRetrySteps)) ++step_;
  // A source that strays out of [0, 1) still gives a wait of the window.
  const double share = std::clamp(random_(), 0.0, 1.0);
  const auto span = static_cast<double>((step.longest - step.shortest).count());
  // A share of 0.5 in the first window gives 1000 + 0.5 * 4000 = 3000 ms.
  const auto wait = step.shortest + std::chrono::milliseconds(static_cast<long long>(share * span));
  return std::clamp(wait, step.shortest, step.longest);
}

std::function<double()> SystemRandom() {
  std::random_device device;
  std::seed_seq seed{device(), device(), device(), device()};
  // Shared because std::function copies its callable: copies then advance one engine instead of
  // repeating the same numbers.
  auto engine = std::make_shared<std::mt19937_64>(seed);
  return [engine] { return std::uniform_real_distribution<double>(0.0, 1.0)(*engine); };
}

}  // namespace kalimbor::mqtt
