// The one place that picks a backend by the port's name: each name goes to
// the first backend that claims it. Any thread.
#pragma once

#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "comm/comm.h"

namespace kalimbor::comm {

class Router final : public Comm {
 public:
  // Whether a backend opens `name`. Any thread.
  using Claim = std::function<bool(std::string_view name)>;
  struct Backend {
    Claim claims;
    Comm* comm = nullptr;  // not owned; outlives the router
  };

  // Asked in this order. A name that none claims names no port.
  explicit Router(std::vector<Backend> backends);

  Result<std::unique_ptr<Line>> Open(std::string_view name) override;
  // A name that none claims is nothing: no facts, no device.
  [[nodiscard]] PortFacts FactsOf(std::string_view name) const override;
  [[nodiscard]] std::string PresentDevice(std::string_view name) const override;
  [[nodiscard]] std::optional<Holder> HolderOf(std::string_view name) const override;

 private:
  [[nodiscard]] const Backend* Claimant(std::string_view name) const;

  const std::vector<Backend> backends_;
};

}  // namespace kalimbor::comm
