// --serve on Linux: SIGTERM and SIGINT through a signalfd, the journal's
// stream, and the groups of the system's group database.
#include <grp.h>
#include <pthread.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdlib>
#include <string_view>
#include <system_error>

#include "base/unique_fd.h"
#include "cli/serve_platform.h"

namespace kalimbor::cli::platform {

struct StopRequests::State {
  base::UniqueFd signals;
  std::string failure;
};

StopRequests::StopRequests() : state_(std::make_unique<State>()) {
  sigset_t stops;
  sigemptyset(&stops);
  sigaddset(&stops, SIGTERM);
  sigaddset(&stops, SIGINT);
  if (const int error = ::pthread_sigmask(SIG_BLOCK, &stops, nullptr); error != 0) {
    state_->failure = "cannot take SIGTERM: " + std::generic_category().message(error);
    return;
  }
  state_->signals.reset(::signalfd(-1, &stops, SFD_NONBLOCK | SFD_CLOEXEC));
  if (!state_->signals.valid()) state_->failure = "cannot take SIGTERM: " + std::generic_category().message(errno);
}

StopRequests::~StopRequests() = default;

bool StopRequests::Valid() const { return state_->signals.valid(); }
const std::string& StopRequests::Failure() const { return state_->failure; }
base::NativeHandle StopRequests::Handle() const { return state_->signals.get(); }
// The process ends on its own once the stop is over.
void StopRequests::Over() const {}

bool ToJournal() {
  // NOLINTNEXTLINE(concurrency-mt-unsafe): read at the start, before any other thread
  const char* stream = std::getenv("JOURNAL_STREAM");
  struct stat info {};
  if (stream == nullptr || ::fstat(STDERR_FILENO, &info) != 0) return false;
  // "DEVICE:INODE", both decimal.
  const std::string_view text = stream;
  unsigned long long device = 0;
  unsigned long long inode = 0;
  const auto [colon, device_error] = std::from_chars(text.data(), text.data() + text.size(), device);
  if (device_error != std::errc{} || colon == text.data() + text.size() || *colon != ':') return false;
  const auto [end, inode_error] = std::from_chars(colon + 1, text.data() + text.size(), inode);
  return inode_error == std::errc{} && end == text.data() + text.size() && device == info.st_dev &&
         inode == info.st_ino;
}

std::optional<std::uint32_t> GroupId(const std::string& name) {
  // NOLINTNEXTLINE(concurrency-mt-unsafe): the main thread, before any other
  const struct group* found = ::getgrnam(name.c_str());
  if (found == nullptr) return std::nullopt;
  return found->gr_gid;
}

}  // namespace kalimbor::cli::platform
