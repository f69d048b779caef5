/*
 * Talks in lines over a Unix stream socket, and can do so from a child process under another
 * user's ids. Send, Answer and Closed each turn their limit into one deadline and give poll only
 * what is left of it, so many partial transfers cannot stretch the wait. Bytes received beyond a
 * line stay in buffer_ for the next Answer.
 */
#include "support/holder_client.h"

#include <grp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>

#include "support/child_wait.h"

namespace kalimbor::testing {

namespace {

using Clock = std::chrono::steady_clock;

int Left(Clock::time_point deadline) {
  // Rounded up, so 0.4 ms left waits 1 ms rather than spinning on zero timeouts; clamped at 0,
  // because poll takes a negative timeout as no limit.
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
  return static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
}

base::UniqueFd ConnectTo(const std::string& path) {
  sockaddr_un address{};
  // A path that fills sun_path is refused too, since the zeroed address must keep a final NUL
  // after the copy.
  if (path.size() >= sizeof address.sun_path) return {};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.data(), path.size());
  base::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.valid() || ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return {};
  return fd;
}

}  // namespace

HolderClient::HolderClient(const std::string& path) : fd_(ConnectTo(path)) {}

bool HolderClient::Send(std::string_view bytes, std::chrono::milliseconds limit) {
  const Clock::time_point deadline = Clock::now() + limit;
  while (!bytes.empty()) {
    pollfd ready{fd_.get(), POLLOUT, 0};
    if (::poll(&ready, 1, Left(deadline)) <= 0) return false;
    // MSG_NOSIGNAL turns a closed peer into an error instead of a SIGPIPE that would end the test;
    // MSG_DONTWAIT leaves the waiting to the bounded poll above.
    const ssize_t sent = ::send(fd_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent < 0) {
      if (errno == EAGAIN || errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

std::optional<std::string> HolderClient::Answer(std::chrono::milliseconds limit) {
  const Clock::time_point deadline = Clock::now() + limit;
  for (;;) {
    // The buffer is searched before the socket: if "a\nb\n" came in one chunk, the second call
    // returns "b" without receiving anything.
    if (const std::size_t end = buffer_.find('\n'); end != std::string::npos) {
      std::string line = buffer_.substr(0, end);
      buffer_.erase(0, end + 1);
      return line;
    }
    pollfd ready{fd_.get(), POLLIN, 0};
    if (::poll(&ready, 1, Left(deadline)) <= 0) return std::nullopt;
    std::array<char, 4096> chunk{};
    const ssize_t got = ::recv(fd_.get(), chunk.data(), chunk.size(), MSG_DONTWAIT);
    if (got <= 0) {
      if (got < 0 && (errno == EAGAIN || errno == EINTR)) continue;
      return std::nullopt;
    }
    buffer_.append(chunk.data(), static_cast<std::size_t>(got));
  }
}

// Reads and discards whatever arrives until the end of the stream, so answers not yet taken from
// the socket are lost. An error such as a reset also counts as closed.
bool HolderClient::Closed(std::chrono::milliseconds limit) {
  const Clock::time_point deadline = Clock::now() + limit;
  for (;;) {
    pollfd ready{fd_.get(), POLLIN, 0};
    if (::poll(&ready, 1, Left(deadline)) <= 0) return false;
    std::array<char, 4096> chunk{};
    const ssize_t got = ::recv(fd_.get(), chunk.data(), chunk.size(), MSG_DONTWAIT);
    if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR)) return true;
  }
}

// The limit applies to sending and to answering separately, so the call may take up to twice as
// long.
std::optional<std::string> HolderClient::Ask(std::string_view line, std::chrono::milliseconds limit) {
  // A refusal comes before the line is through; it is read all the same.
  [[maybe_unused]] const bool sent = Send(std::string(line) + "\n", limit);
  return Answer(limit);
}

bool Listening(const std::string& path) { return ConnectTo(path).valid(); }

std::string AskAs(const std::string& path, uid_t uid, gid_t gid, std::chrono::milliseconds limit) {
  std::array<int, 2> pipe_fds{};
  if (::pipe(pipe_fds.data()) != 0) return "no pipe";
  const pid_t child = ::fork();
  if (child < 0) {
    ::close(pipe_fds[0]);
    ::close(pipe_fds[1]);
    return "no child";
  }
  if (child == 0) {
    ::close(pipe_fds[0]);
    std::string answer = "cannot become the user";
    // The groups go first, while the process still has the privilege to change them; after setuid
    // to an ordinary user those calls would fail. Dropping the supplementary groups keeps the
    // test's own memberships from granting access.
    if (::setgroups(0, nullptr) == 0 && ::setgid(gid) == 0 && ::setuid(uid) == 0) {
      HolderClient client(path);
      answer = client.Connected() ? client.Ask("from another user", limit).value_or("no answer") : "refused";
    }
    // The _exit that follows skips the exit handlers and stdio buffers the child inherited from
    // the test.
    [[maybe_unused]] const ssize_t written = ::write(pipe_fds[1], answer.data(), answer.size());
    ::_exit(0);
  }
  ::close(pipe_fds[1]);
  // The child's own ask is bounded by `limit`; its connect and its end are
  // given as long again, and a few seconds.
  const Clock::time_point deadline = Clock::now() + 2 * limit + std::chrono::seconds(5);
  std::string answer;
  std::array<char, 256> chunk{};
  for (;;) {
    pollfd ready{.fd = pipe_fds[0], .events = POLLIN, .revents = 0};
    const int polled = ::poll(&ready, 1, Left(deadline));
    if (polled < 0 && errno == EINTR) continue;
    if (polled <= 0) {
      // Replaces any part of an answer read so far.
      answer = "the child did not answer in time";
      break;
    }
    const ssize_t n = ::read(pipe_fds[0], chunk.data(), chunk.size());
    if (n < 0 && errno == EINTR) continue;
    // End of file comes once the child exits, because the parent has closed its own copy of the
    // write end.
    if (n <= 0) break;
    answer.append(chunk.data(), static_cast<std::size_t>(n));
  }
  ::close(pipe_fds[0]);
  if (!AwaitChild(child, std::chrono::milliseconds(Left(deadline)))) EndChild(child, SIGKILL);
  return answer;
}

}  // namespace kalimbor::testing
