#include "form/port_names.h"

namespace kalimbor::form {

namespace {

// A path's last part; empty for one that ends in "/".
std::string_view LastPart(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::string ShortPortName(const std::string& name, const PresentDevice& present_device) {
  if (const std::size_t scheme = name.find("://"); scheme != std::string::npos && scheme > 0) {
    const std::string rest = name.substr(scheme + 3);
    return rest.empty() ? name : rest;
  }
  if (!name.starts_with('/')) return name;
  // udev's stable names (by-id, by-path) are long and read alike: they show
  // as the device they open now. Any other path, a link of the user's own
  // among them, by its own last part, the name the user gave it.
  std::string device;
  if (name.starts_with("/dev/serial/") && present_device) device = present_device(name);
  const std::string_view shown = LastPart(device.empty() ? std::string_view(name) : std::string_view(device));
  return shown.empty() ? name : std::string(shown);
}

std::map<std::string, std::string, std::less<>> ShortPortNames(const std::vector<std::string>& names,
                                                               const PresentDevice& present_device) {
  std::map<std::string, std::string, std::less<>> shorts;
  std::map<std::string, int, std::less<>> uses;
  for (const std::string& name : names) {
    std::string shown = ShortPortName(name, present_device);
    ++uses[shown];
    shorts.insert_or_assign(name, std::move(shown));
  }
  for (auto& [name, shown] : shorts) {
    if (uses[shown] > 1) shown = name;
  }
  return shorts;
}

}  // namespace kalimbor::form
