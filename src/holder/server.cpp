#include "holder/server.h"

#include <grp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

#include "holder/place.h"

namespace kalimbor::holder {

namespace {

using namespace std::chrono_literals;

// accept() out of descriptors: no spinning on a listener that stays ready.
constexpr auto kAcceptPause = 100ms;

// "5 s", "0.3 s".
std::string Seconds(std::chrono::milliseconds wait) {
  const auto count = wait.count();
  // Appended piece by piece: GCC 12 at -O3 takes a literal chained in front
  // of a temporary string for an overlap.
  std::string text = std::to_string(count / 1000);
  if (count % 1000 != 0) {
    text += '.';
    text += std::to_string(count % 1000 / 100);
  }
  text += " s";
  return text;
}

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

}  // namespace

std::string Answer::Line() const {
  if (ok) return "ok";
  std::string line = "error: " + message;
  if (!hint.empty()) line += "\t" + hint;
  return line;
}

std::optional<Answer> Answer::Parse(std::string_view line) {
  if (line == "ok") return Answer{.ok = true};
  constexpr std::string_view kError = "error: ";
  if (!line.starts_with(kError)) return std::nullopt;
  line.remove_prefix(kError.size());
  Answer answer;
  const std::size_t tab = line.find('\t');
  answer.message = std::string(line.substr(0, tab));
  if (tab != std::string_view::npos) answer.hint = std::string(line.substr(tab + 1));
  return answer;
}

Server::Made Server::Listen(base::EventLoop& loop, Options options, Handler handler) {
  sockaddr_un address{};
  if (!Fill(address, options.path)) return {nullptr, ENAMETOOLONG, "the socket's name"};
  if (const int error = PrepareDirectory(std::string(Parent(options.path)), options.group); error != 0) {
    return {nullptr, error, "the socket's directory"};
  }
  base::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return {nullptr, errno, "a socket"};
  const auto bind = [&] { return ::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address); };
  if (bind() != 0) {
    if (errno != EADDRINUSE) return {nullptr, errno, "the socket"};
    // A holder that was killed leaves its socket behind: nobody answers it.
    if (Answers(address)) return {nullptr, EADDRINUSE, "the socket"};
    ::unlink(options.path.c_str());
    if (bind() != 0) return {nullptr, errno, "the socket"};
  }
  const mode_t mode = options.group ? 0660 : 0600;
  if (::chmod(options.path.c_str(), mode) != 0 ||
      (options.group && ::chown(options.path.c_str(), static_cast<uid_t>(-1), *options.group) != 0) ||
      ::listen(fd.get(), SOMAXCONN) != 0) {
    const int error = errno;
    ::unlink(options.path.c_str());
    return {nullptr, error, "the socket"};
  }
  return {std::unique_ptr<Server>(new Server(loop, std::move(options), std::move(handler), std::move(fd))), 0, {}};
}

Server::Server(base::EventLoop& loop, Options options, Handler handler, base::UniqueFd listener)
    : loop_(loop), options_(std::move(options)), handler_(std::move(handler)), listener_(std::move(listener)) {
  accepting_ = loop_.WatchReadable(listener_.get(), [this] { Accept(); });
}

Server::~Server() {
  thread_.Check("holder::Server::~Server");
  *alive_ = false;
  accepting_.reset();
  clients_.clear();
  ::unlink(options_.path.c_str());
}

bool Server::Admitted(int fd) const {
  ucred peer{};
  socklen_t size = sizeof peer;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0) return false;
  if (peer.uid == ::geteuid()) return true;
  if (!options_.group) return false;
  if (peer.gid == *options_.group) return true;
  // The peer's supplementary groups, as they were at its connect.
  std::vector<gid_t> groups(64);
  auto bytes = static_cast<socklen_t>(groups.size() * sizeof(gid_t));
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERGROUPS, groups.data(), &bytes) != 0) {
    if (errno != ERANGE) return false;
    groups.resize(bytes / sizeof(gid_t));
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERGROUPS, groups.data(), &bytes) != 0) return false;
  }
  groups.resize(bytes / sizeof(gid_t));
  return std::find(groups.begin(), groups.end(), *options_.group) != groups.end();
}

void Server::Accept() {
  thread_.Check("holder::Server::Accept");
  for (;;) {
    base::UniqueFd fd(::accept4(listener_.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
    if (!fd.valid()) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
        // Back once a moment has passed and clients may have gone.
        accepting_.reset();
        resume_ = loop_.At(base::EventLoop::Clock::now() + kAcceptPause, [this] {
          resume_.reset();
          accepting_ = loop_.WatchReadable(listener_.get(), [this] { Accept(); });
        });
      }
      return;  // EAGAIN: all taken
    }
    const std::uint64_t id = next_id_++;
    Client& client = clients_[id];
    client.fd = std::move(fd);
    if (clients_.size() > options_.max_clients) {
      Send(id, Answer{.message = "busy: too many programs are connected"}.Line(), true);
      continue;
    }
    if (!Admitted(client.fd.get())) {
      Send(id, Answer{.message = "not allowed: a program of another user"}.Line(), true);
      continue;
    }
    client.admitted = true;
    client.readable = loop_.WatchReadable(client.fd.get(), [this, id] { Read(id); });
    StartDeadline(id);
  }
}

void Server::StartDeadline(std::uint64_t id) {
  const auto found = clients_.find(id);
  if (found == clients_.end()) return;
  found->second.deadline = loop_.At(base::EventLoop::Clock::now() + options_.line_limit, [this, id] {
    const auto client = clients_.find(id);
    if (client == clients_.end() || client->second.pending) return;
    client->second.deadline.reset();
    // A client that began no line is let go without a word.
    if (client->second.buffer.empty()) {
      Drop(id);
      return;
    }
    Send(id, Answer{.message = "no whole line within " + Seconds(options_.line_limit)}.Line(), true);
  });
}

void Server::Read(std::uint64_t id) {
  thread_.Check("holder::Server::Read");
  const auto found = clients_.find(id);
  if (found == clients_.end()) return;
  Client& client = found->second;
  std::array<char, 4096> chunk{};
  // Never more than a line's worth waits in memory: what is left stays in
  // the kernel until a line has been taken.
  const std::size_t room = kMaxLine + 1 - std::min(client.buffer.size(), kMaxLine + 1);
  if (room == 0) {
    client.readable.reset();
    return;
  }
  const ssize_t got = ::recv(client.fd.get(), chunk.data(), std::min(room, chunk.size()), 0);
  if (got < 0) {
    if (errno == EAGAIN || errno == EINTR) return;
    Drop(id);
    return;
  }
  if (got == 0) {
    client.readable.reset();
    client.closing = true;
    // Only its sending side closed (socat at the end of its input), or all
    // of it: a client that is gone gets nothing sent for it.
    pollfd look{client.fd.get(), POLLOUT, 0};
    const bool gone = ::poll(&look, 1, 0) > 0 && (look.revents & (POLLHUP | POLLERR)) != 0;
    if (gone) {
      std::erase_if(queue_, [id](const Request& request) { return request.client == id; });
      if (sending_ != id) Drop(id);
      return;
    }
    if (!client.pending) TakeLine(id);
    return;
  }
  client.buffer.append(chunk.data(), static_cast<std::size_t>(got));
  if (!client.pending) TakeLine(id);
}

void Server::TakeLine(std::uint64_t id) {
  const auto found = clients_.find(id);
  if (found == clients_.end()) return;
  Client& client = found->second;
  const std::size_t end = client.buffer.find('\n');
  if (end == std::string::npos) {
    if (client.buffer.size() > kMaxLine) {
      // Refused without reading the rest: the client is dropped after it.
      Send(id, Answer{.message = options_.too_long}.Line(), true);
    } else if (client.closing) {
      if (client.buffer.empty()) {
        Drop(id);
      } else {
        Send(id, Answer{.message = "the line has no end"}.Line(), true);
      }
    } else if (!client.readable) {
      client.readable = loop_.WatchReadable(client.fd.get(), [this, id] { Read(id); });
    }
    return;
  }
  std::string text = client.buffer.substr(0, end);
  client.buffer.erase(0, end + 1);
  if (!text.empty() && text.back() == '\r') text.pop_back();
  if (text.empty()) {
    Send(id, Answer{.message = "the text is empty"}.Line(), false);
    TakeLine(id);
    return;
  }
  if (queue_.size() >= options_.queue) {
    Send(id, Answer{.message = "busy: " + std::to_string(queue_.size()) + " texts are waiting"}.Line(), false);
    TakeLine(id);
    return;
  }
  client.pending = true;
  client.deadline.reset();
  queue_.push_back({id, std::move(text)});
  Pump();
}

void Server::Pump() {
  while (!sending_ && !queue_.empty()) {
    Request request = std::move(queue_.front());
    queue_.pop_front();
    if (!clients_.contains(request.client)) continue;
    sending_ = request.client;
    const std::uint64_t id = request.client;
    // The owner may answer at once, from inside this call: Answered then
    // finds nothing out and this loop goes on.
    handler_(request.text, [this, alive = std::weak_ptr<bool>(alive_), id](const Answer& answer) {
      if (alive.expired()) return;
      Answered(id, answer);
    });
  }
}

void Server::Answered(std::uint64_t id, const Answer& answer) {
  thread_.Check("holder::Server::Answered");
  if (sending_ != id) return;  // answered once already
  sending_.reset();
  const auto found = clients_.find(id);
  if (found != clients_.end()) {
    found->second.pending = false;
    Send(id, answer.Line(), false);
    if (clients_.contains(id)) {
      StartDeadline(id);
      TakeLine(id);
    }
  }
  // From the loop, not from inside the owner's reply: a synchronous reply
  // comes back into Pump's own loop.
  Pump();
}

void Server::Send(std::uint64_t id, const std::string& line, bool close) {
  const auto found = clients_.find(id);
  if (found == clients_.end()) return;
  const std::string bytes = line + "\n";
  const ssize_t sent = ::send(found->second.fd.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  // An answer is small; a client that cannot take it is not reading.
  if (close || sent != static_cast<ssize_t>(bytes.size())) Drop(id);
}

void Server::Drop(std::uint64_t id) {
  std::erase_if(queue_, [id](const Request& request) { return request.client == id; });
  clients_.erase(id);
}

}  // namespace kalimbor::holder
