// The loader of the program's modules: found from the program's own
// directory alone. When the kernel does not say where the program is, no
// module is looked for anywhere: not at the root, where "beside the
// program" would lead. The test takes over readlink() and access() to see
// it.
#include "base/module.h"

#include <dlfcn.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace {

std::atomic<bool> hide_own_path{false};
std::mutex looked_at_mutex;
std::vector<std::string> looked_at;

}  // namespace

// NOLINTBEGIN(cert-dcl50-cpp,readability-inconsistent-declaration-parameter-name): the C library's calls
extern "C" ssize_t readlink(const char* path, char* buffer, std::size_t size) noexcept {
  using Function = ssize_t (*)(const char*, char*, std::size_t);
  static const auto next = reinterpret_cast<Function>(::dlsym(RTLD_NEXT, "readlink"));
  if (hide_own_path && std::string_view(path) == "/proc/self/exe") {
    errno = ENOENT;  // as without /proc
    return -1;
  }
  return next(path, buffer, size);
}

extern "C" int access(const char* path, int mode) noexcept {
  using Function = int (*)(const char*, int);
  static const auto next = reinterpret_cast<Function>(::dlsym(RTLD_NEXT, "access"));
  {
    const std::lock_guard lock(looked_at_mutex);
    looked_at.emplace_back(path);
  }
  return next(path, mode);
}
// NOLINTEND(cert-dcl50-cpp,readability-inconsistent-declaration-parameter-name)

namespace kalimbor::testing {
namespace {

TEST(ModuleEntry, NoOwnDirectoryLoadsNothing) {
  {
    const std::lock_guard lock(looked_at_mutex);
    looked_at.clear();
  }
  hide_own_path = true;
  std::string failure;
  void* entry = base::ModuleEntry("kalimbor-window.so", "KalimborRunWindow", failure);
  hide_own_path = false;
  EXPECT_EQ(entry, nullptr);
  EXPECT_NE(failure.find("the program's own directory cannot be found"), std::string::npos) << failure;
  const std::lock_guard lock(looked_at_mutex);
  EXPECT_TRUE(looked_at.empty()) << "looked for " << looked_at.front();
}

TEST(ModuleEntry, ANameNotThereIsSaid) {
  std::string failure;
  EXPECT_EQ(base::ModuleEntry("kalimbor-no-such-module.so", "Entry", failure), nullptr);
  EXPECT_NE(failure.find("no kalimbor-no-such-module.so beside the program or in ../lib/kalimbor"), std::string::npos)
      << failure;
}

}  // namespace
}  // namespace kalimbor::testing
