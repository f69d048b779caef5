// The port box's short names: what the closed box shows of a port, short
// enough to read in it and still telling the ports of the list apart
// ("ttyUSB0", "COM1", "till-display:4001"), while the item that is opened
// keeps its full name. User-interface thread (it looks at /dev).
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace kalimbor::form {

// The device a name opens when it is there now, links resolved; else empty.
using PresentDevice = std::function<std::string(std::string_view name)>;

// The short name of `name`: a udev link under /dev/serial/ by the device it
// opens now (a by-id name by its ttyUSB), any other path by its last part;
// a network name without its scheme; any other name as it is.
std::string ShortPortName(const std::string& name, const PresentDevice& present_device);

// The short name of each of `names`; where two would read the same, both
// show their full names.
std::map<std::string, std::string, std::less<>> ShortPortNames(const std::vector<std::string>& names,
                                                               const PresentDevice& present_device);

}  // namespace kalimbor::form
