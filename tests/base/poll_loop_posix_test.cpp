// The poll loop on POSIX: a regular file, which epoll does not take, is
// still watched.
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "base/poll_loop.h"
#include "base/unique_fd.h"

namespace kalimbor::testing {
namespace {

using namespace std::chrono_literals;
using Clock = base::PollLoop::Clock;

TEST(PollLoopTest, ARegularFileIsWatchedToo) {
  base::PollLoop loop;
  std::string path = std::filesystem::temp_directory_path() / "kalimbor-poll-loop-XXXXXX";
  const base::UniqueFd file(::mkstemp(path.data()));
  ASSERT_TRUE(file.valid());
  ::unlink(path.c_str());
  int file_calls = 0;
  const auto on_file = loop.WatchReadable(file.get(), [&] { ++file_calls; });
  EXPECT_TRUE(loop.RunUntil([&] { return file_calls > 0; }, Clock::now() + 1s)) << "a file is always readable";
}

}  // namespace
}  // namespace kalimbor::testing
