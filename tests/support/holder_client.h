// A client of the holder's socket for tests: one connection, lines sent and
// answers read, every wait bounded. The test's thread.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "base/unique_fd.h"

namespace kalimbor::testing {

class HolderClient {
 public:
  // Connects to the socket at `path`; Connected() says whether it did.
  explicit HolderClient(const std::string& path);
  [[nodiscard]] bool Connected() const { return fd_.valid(); }
  [[nodiscard]] int Fd() const { return fd_.get(); }
  // Sends all of `bytes` (within the bound); false when it could not.
  bool Send(std::string_view bytes, std::chrono::milliseconds limit = std::chrono::seconds(10));
  // The next answer line without its end, or nullopt when none came within
  // `limit` or the holder closed first.
  std::optional<std::string> Answer(std::chrono::milliseconds limit = std::chrono::seconds(10));
  // Whether the holder has closed the connection (within `limit`).
  bool Closed(std::chrono::milliseconds limit = std::chrono::seconds(10));
  // Sends `line` and a line end, and reads the answer.
  std::optional<std::string> Ask(std::string_view line, std::chrono::milliseconds limit = std::chrono::seconds(10));
  void Close() { fd_.reset(); }

 private:
  base::UniqueFd fd_;
  std::string buffer_;
};

// Whether something listens on the socket at `path` now.
bool Listening(const std::string& path);

// The answer a program of uid `uid` and group `gid` (a forked child) gets
// for a text on the socket at `path`: the answer line, "refused" when the
// kernel would not let it connect, "no answer" when none came in `limit`.
std::string AskAs(const std::string& path, uid_t uid, gid_t gid, std::chrono::milliseconds limit);

}  // namespace kalimbor::testing
