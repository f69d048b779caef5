#include "holder/client.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include "base/unique_fd.h"
#include "holder/place.h"

namespace kalimbor::holder {

namespace {

using Clock = std::chrono::steady_clock;

int PollTimeout(Clock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
  return static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(left.count(), 0, 3'600'000));
}

// A directory others may write to could hold anyone's socket: it is not
// looked in.
bool Trusted(const std::string& directory) {
  struct stat info {};
  return ::stat(directory.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && (info.st_mode & S_IWOTH) == 0 &&
         (info.st_uid == ::geteuid() || info.st_uid == 0 || (info.st_mode & S_IWGRP) == 0);
}

HandedOver Failed(int error, const std::string& path) {
  return {.outcome = HandedOver::Outcome::kFailed, .error = error, .path = path};
}

// The rest of the hand-over on a connected socket.
HandedOver Talk(int fd, const std::string& path, std::string_view text, Clock::time_point deadline) {
  std::string request(text);
  request += '\n';
  std::size_t sent = 0;
  while (sent < request.size()) {
    pollfd ready{fd, POLLOUT, 0};
    if (::poll(&ready, 1, PollTimeout(deadline)) == 0) return Failed(ETIMEDOUT, path);
    const ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0) {
      if (errno == EAGAIN || errno == EINTR) continue;
      // A holder that refuses at once answers and closes before our line is
      // through: its answer still waits to be read.
      if (errno == EPIPE || errno == ECONNRESET) break;
      return Failed(errno, path);
    }
    sent += static_cast<std::size_t>(n);
  }
  std::string reply;
  std::array<char, 1024> chunk{};
  while (reply.find('\n') == std::string::npos) {
    if (reply.size() > kMaxLine) return Failed(EPROTO, path);
    pollfd ready{fd, POLLIN, 0};
    const int polled = ::poll(&ready, 1, PollTimeout(deadline));
    if (polled == 0) return Failed(ETIMEDOUT, path);
    if (polled < 0) {
      if (errno == EINTR) continue;
      return Failed(errno, path);
    }
    const ssize_t n = ::recv(fd, chunk.data(), chunk.size(), MSG_DONTWAIT);
    if (n == 0) return Failed(ECONNRESET, path);  // closed without an answer
    if (n < 0) {
      if (errno == EAGAIN || errno == EINTR) continue;
      return Failed(errno, path);
    }
    reply.append(chunk.data(), static_cast<std::size_t>(n));
  }
  const std::optional<Answer> answer = Answer::Parse(std::string_view(reply).substr(0, reply.find('\n')));
  if (!answer) return Failed(EPROTO, path);
  return {.outcome = HandedOver::Outcome::kAnswered, .answer = *answer, .path = path};
}

}  // namespace

HandedOver HandOver(const std::vector<std::string>& directories, std::string_view stable_name, std::string_view text,
                    Clock::time_point deadline) {
  for (const std::string& directory : directories) {
    if (!Trusted(directory)) continue;
    const std::string path = SocketPath(directory, stable_name);
    sockaddr_un address{};
    if (path.empty() || path.size() > kMaxSocketPath) continue;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.data(), path.size());
    const base::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!fd.valid()) return Failed(errno, path);
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
      // Nobody there, or a socket left by a holder that was killed.
      if (errno == ENOENT || errno == ECONNREFUSED || errno == ENOTDIR) continue;
      // EAGAIN: a holder is there, its backlog full. EACCES: there, not ours.
      return Failed(errno, path);
    }
    return Talk(fd.get(), path, text, deadline);
  }
  return {};
}

}  // namespace kalimbor::holder
