// The holder's transport on POSIX: a Unix socket in a directory that is the
// user's alone (or the admitted group's), its peers known by their
// credentials.
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>

#include "base/unique_fd.h"
#include "holder/place.h"
#include "holder/transport.h"

namespace kalimbor::holder::transport {

namespace {

std::string_view Parent(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos || slash == 0 ? std::string_view("/") : path.substr(0, slash);
}

// The directory, made if missing, is this user's and nobody else's but the
// admitted group's: a socket in a directory others may write to could be
// swapped under us.
int PrepareDirectory(const std::string& dir, std::optional<gid_t> group) {
  const mode_t mode = group ? 0750 : 0700;
  if (::mkdir(dir.c_str(), mode) != 0 && errno != EEXIST) return errno;
  struct stat info {};
  if (::lstat(dir.c_str(), &info) != 0) return errno;
  if (!S_ISDIR(info.st_mode)) return ENOTDIR;
  if (info.st_uid != ::geteuid()) return EPERM;
  if (group && info.st_gid != *group && ::chown(dir.c_str(), static_cast<uid_t>(-1), *group) != 0) return errno;
  if ((info.st_mode & 07777) != mode && ::chmod(dir.c_str(), mode) != 0) return errno;
  return 0;
}

bool Fill(sockaddr_un& address, const std::string& path) {
  if (path.empty() || path.size() > kMaxSocketPath) return false;
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.data(), path.size());
  return true;
}

// Whether a process still listens on the socket at `path`.
bool Answers(const sockaddr_un& address) {
  const base::UniqueFd probe(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!probe.valid()) return true;  // cannot tell: leave it be
  if (::connect(probe.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return true;
  return errno != ECONNREFUSED && errno != ENOENT;
}

class SocketConnection final : public Connection {
 public:
  explicit SocketConnection(base::UniqueFd fd) : fd_(std::move(fd)) {}

  [[nodiscard]] base::NativeHandle ReadHandle() const override { return fd_.get(); }

  [[nodiscard]] Got Read(std::span<char> into) override {
    const ssize_t got = ::recv(fd_.get(), into.data(), into.size(), 0);
    if (got > 0) return {.count = static_cast<std::size_t>(got)};
    if (got == 0) return {.ended = true};
    if (errno == EAGAIN || errno == EINTR) return {.again = true};
    return {.failed = true};
  }

  [[nodiscard]] bool SendLine(const std::string& line) override {
    const std::string bytes = line + "\n";
    return ::send(fd_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT) ==
           static_cast<ssize_t>(bytes.size());
  }

  // poll() calls it writable while its queue is at most a quarter full
  // (some 70 answers).
  [[nodiscard]] bool HasRoom() const override {
    pollfd look{fd_.get(), POLLOUT, 0};
    return ::poll(&look, 1, 0) != 0;
  }

  [[nodiscard]] bool Gone() const override {
    pollfd look{fd_.get(), POLLOUT, 0};
    return ::poll(&look, 1, 0) > 0 && (look.revents & (POLLHUP | POLLERR)) != 0;
  }

  [[nodiscard]] bool Admitted(std::optional<std::uint32_t> group) const override {
    const int fd = fd_.get();
    ucred peer{};
    socklen_t size = sizeof peer;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0) return false;
    if (peer.uid == ::geteuid()) return true;
    if (!group) return false;
    if (peer.gid == *group) return true;
    // The peer's supplementary groups, as they were at its connect.
    std::vector<gid_t> groups(64);
    auto bytes = static_cast<socklen_t>(groups.size() * sizeof(gid_t));
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERGROUPS, groups.data(), &bytes) != 0) {
      if (errno != ERANGE) return false;
      groups.resize(bytes / sizeof(gid_t));
      if (::getsockopt(fd, SOL_SOCKET, SO_PEERGROUPS, groups.data(), &bytes) != 0) return false;
    }
    groups.resize(bytes / sizeof(gid_t));
    return std::find(groups.begin(), groups.end(), *group) != groups.end();
  }

  [[nodiscard]] int fd() const { return fd_.get(); }

 private:
  const base::UniqueFd fd_;
};

class SocketListener final : public Listener {
 public:
  explicit SocketListener(base::UniqueFd fd) : fd_(std::move(fd)) {}

  [[nodiscard]] base::NativeHandle Handle() const override { return fd_.get(); }

  [[nodiscard]] Accepted Accept() override {
    for (;;) {
      base::UniqueFd fd(::accept4(fd_.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
      if (fd.valid()) return {std::make_unique<SocketConnection>(std::move(fd))};
      if (errno == EINTR || errno == ECONNABORTED) continue;
      // Out of descriptors: no spinning on a listener that stays ready.
      return {.out_of_resources = errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM};
    }
  }

 private:
  const base::UniqueFd fd_;
};

}  // namespace

Listening Listen(const std::string& path, std::optional<std::uint32_t> group) {
  sockaddr_un address{};
  if (!Fill(address, path)) return {nullptr, ENAMETOOLONG, "the socket's name"};
  if (const int error = PrepareDirectory(std::string(Parent(path)), group); error != 0) {
    return {nullptr, error, "the socket's directory"};
  }
  base::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return {nullptr, errno, "a socket"};
  const auto bind = [&] { return ::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address); };
  if (bind() != 0) {
    if (errno != EADDRINUSE) return {nullptr, errno, "the socket"};
    // A holder that was killed leaves its socket behind: nobody answers it.
    if (Answers(address)) return {nullptr, EADDRINUSE, "the socket"};
    ::unlink(path.c_str());
    if (bind() != 0) return {nullptr, errno, "the socket"};
  }
  const mode_t mode = group ? 0660 : 0600;
  if (::chmod(path.c_str(), mode) != 0 || (group && ::chown(path.c_str(), static_cast<uid_t>(-1), *group) != 0) ||
      ::listen(fd.get(), SOMAXCONN) != 0) {
    const int error = errno;
    ::unlink(path.c_str());
    return {nullptr, error, "the socket"};
  }
  return {std::make_unique<SocketListener>(std::move(fd)), 0, {}};
}

void Unlisten(const std::string& path) { ::unlink(path.c_str()); }

std::vector<bool> GoneOf(const std::vector<const Connection*>& connections) {
  std::vector<pollfd> look;
  look.reserve(connections.size());
  for (const Connection* connection : connections) {
    // A hang-up is told whatever is asked for. One that only ended its
    // sending side (socat at the end of its input) still awaits answers.
    look.push_back({static_cast<const SocketConnection*>(connection)->fd(), 0, 0});
  }
  std::vector<bool> gone(connections.size(), false);
  if (::poll(look.data(), look.size(), 0) <= 0) return gone;
  for (std::size_t i = 0; i < look.size(); ++i) gone[i] = (look[i].revents & (POLLHUP | POLLERR)) != 0;
  return gone;
}

}  // namespace kalimbor::holder::transport
