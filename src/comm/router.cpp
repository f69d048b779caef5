#include "comm/router.h"

#include <utility>

#include "comm/errors.h"

namespace kalimbor::comm {

Router::Router(std::vector<Backend> backends) : backends_(std::move(backends)) {}

const Router::Backend* Router::Claimant(std::string_view name) const {
  for (const Backend& backend : backends_) {
    if (backend.claims(name)) return &backend;
  }
  return nullptr;
}

Result<std::unique_ptr<Line>> Router::Open(std::string_view name) {
  const Backend* backend = Claimant(name);
  if (backend == nullptr) return {nullptr, CodeOf(Error::kNoSuchPort)};
  return backend->comm->Open(name);
}

PortPlace Router::PlaceOf(std::string_view name) const {
  const Backend* backend = Claimant(name);
  return backend == nullptr ? PortPlace::kOther : backend->comm->PlaceOf(name);
}

std::optional<Holder> Router::HolderOf(std::string_view name) const {
  const Backend* backend = Claimant(name);
  return backend == nullptr ? std::nullopt : backend->comm->HolderOf(name);
}

}  // namespace kalimbor::comm
