#include "comm/router.h"

#include <utility>

#include "comm/errors.h"

namespace kalimbor::comm {

Router::Router(std::vector<Backend> backends) : backends_(std::move(backends)) {}

// The result points into backends_, which is const and so never reallocates: it stays valid as
// long as the router.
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

PortFacts Router::FactsOf(std::string_view name) const {
  const Backend* backend = Claimant(name);
  return backend == nullptr ? PortFacts{} : backend->comm->FactsOf(name);
}

std::string Router::PresentDevice(std::string_view name) const {
  const Backend* backend = Claimant(name);
  return backend == nullptr ? std::string() : backend->comm->PresentDevice(name);
}

std::optional<Holder> Router::HolderOf(std::string_view name) const {
  const Backend* backend = Claimant(name);
  // An unclaimed name gives nullopt here, where Open reports ENOENT.
  return backend == nullptr ? std::nullopt : backend->comm->HolderOf(name);
}

}  // namespace kalimbor::comm
