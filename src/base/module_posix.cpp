#include "base/module.h"

#include <dlfcn.h>
#include <unistd.h>

#include "base/own_directory.h"

namespace kalimbor::base {

void* ModuleEntry(std::string_view name, const char* entry, std::string& failure) {
  // Without it, "beside the program" would be the root: nothing is looked
  // for anywhere else.
  const std::optional<std::string> own_directory = OwnDirectory();
  if (!own_directory) {
    failure = "the program's own directory cannot be found (/proc/self/exe cannot be read), so no " +
              std::string(name) + " is loaded";
    return nullptr;
  }
  const std::string& own = *own_directory;
  std::string beside = own;
  beside.append("/").append(name);
  std::string installed = own;
  installed.append("/../lib/kalimbor/").append(name);
  for (const std::string& candidate : {beside, installed}) {
    if (::access(candidate.c_str(), F_OK) != 0) continue;
    void* module = ::dlopen(candidate.c_str(), RTLD_LAZY | RTLD_LOCAL);
    if (module == nullptr) {
      failure = ::dlerror();  // NOLINT(concurrency-mt-unsafe): modules load on the main thread alone
      return nullptr;
    }
    void* found = ::dlsym(module, entry);
    if (found == nullptr) failure = candidate + " has no " + entry;
    return found;
  }
  failure = "no " + std::string(name) + " beside the program or in ../lib/kalimbor";
  return nullptr;
}

}  // namespace kalimbor::base
