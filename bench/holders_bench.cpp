// The cost of telling who holds a port after an open failed on it, on this
// machine's own /proc: with no holder to find (every process looked at), and
// with a holder of the lock (found through /proc/locks). Prints figures;
// judges nothing.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "comm/posix/holders.h"

namespace {

// A pseudo-terminal's slave, opened by nobody.
class FreePty {
 public:
  FreePty() : master_(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC)) {
    std::array<char, 64> name{};
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0 ||
        ::ptsname_r(master_, name.data(), name.size()) != 0) {
      throw std::runtime_error("no pty");
    }
    slave_ = name.data();
  }
  FreePty(const FreePty&) = delete;
  FreePty& operator=(const FreePty&) = delete;
  ~FreePty() { ::close(master_); }
  [[nodiscard]] const std::string& slave() const { return slave_; }

 private:
  int master_;
  std::string slave_;
};

void NobodyHoldsIt(benchmark::State& state) {
  const FreePty pty;
  while (state.KeepRunning()) benchmark::DoNotOptimize(kalimbor::comm::posix::FindHolder(pty.slave()));
}
BENCHMARK(NobodyHoldsIt)->Unit(benchmark::kMillisecond);

void ALockHoldsIt(benchmark::State& state) {
  const FreePty pty;
  const int fd = ::open(pty.slave().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0 || ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    state.SkipWithError("the pty cannot be held");
    return;
  }
  while (state.KeepRunning()) benchmark::DoNotOptimize(kalimbor::comm::posix::FindHolder(pty.slave()));
  ::close(fd);
}
BENCHMARK(ALockHoldsIt)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
