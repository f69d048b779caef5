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

// How soon a client whose answers are unread is looked at again, doubled
// each time up to the most.
constexpr std::chrono::milliseconds kRoomFirst{1};
constexpr std::chrono::milliseconds kRoomMost{64};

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

// Whether the client's socket has room for an answer: poll() calls it
// writable while its queue is at most a quarter full (some 70 answers).
bool HasRoom(int fd) {
  pollfd look{fd, POLLOUT, 0};
  return ::poll(&look, 1, 0) != 0;
}

// `line` and its end, at once or not at all.
bool SendLine(int fd, const std::string& line) {
  const std::string bytes = line + "\n";
  return ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT) == static_cast<ssize_t>(bytes.size());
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
    // A burst of programs that connect and go at once is all accepted before
    // any hang-up is read: those gone are let go before anyone is refused.
    if (clients_.size() >= options_.max_clients) LetGoOfTheGone();
    if (clients_.size() >= options_.max_clients) {
      SendLine(fd.get(), Answer{.message = "busy: too many programs are connected"}.Line());
      continue;
    }
    const std::uint64_t id = next_id_++;
    Client& client = clients_[id];
    client.fd = std::move(fd);
    if (!Admitted(client.fd.get())) {
      Send(id, Answer{.message = "not allowed: a program of another user"}.Line(), true);
      continue;
    }
    client.admitted = true;
    client.readable = loop_.WatchReadable(client.fd.get(), [this, id] { Read(id); });
    StartDeadline(id);
  }
}

std::size_t Server::LetGoOfTheGone() {
  std::vector<pollfd> look;
  std::vector<std::uint64_t> ids;
  look.reserve(clients_.size());
  ids.reserve(clients_.size());
  for (const auto& [id, client] : clients_) {
    // A hang-up is told whatever is asked for. One that only ended its
    // sending side (socat at the end of its input) still awaits answers.
    look.push_back({client.fd.get(), 0, 0});
    ids.push_back(id);
  }
  if (::poll(look.data(), look.size(), 0) <= 0) return 0;
  std::size_t gone = 0;
  for (std::size_t i = 0; i < look.size(); ++i) {
    if ((look[i].revents & (POLLHUP | POLLERR)) == 0) continue;
    Drop(ids[i]);  // the one being sent for too: its answer goes nowhere
    ++gone;
  }
  return gone;
}

void Server::StartDeadline(std::uint64_t id) {
  const auto found = clients_.find(id);
  if (found == clients_.end()) return;
  found->second.deadline = loop_.At(base::EventLoop::Clock::now() + options_.line_limit, [this, id] {
    const auto client = clients_.find(id);
    if (client == clients_.end() || client->second.pending) return;
    client->second.deadline.reset();
    // A client that began no line, or reads none of its answers, is let go
    // without a word.
    if (client->second.buffer.empty() || client->second.room) {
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
  } else {
    client.buffer.append(chunk.data(), static_cast<std::size_t>(got));
  }
  Take(id);
  Drive();
}

void Server::Take(std::uint64_t id) {
  const auto found = clients_.find(id);
  if (found == clients_.end() || found->second.to_take) return;
  found->second.to_take = true;
  take_.push_back(id);
}

void Server::TakeLines(std::uint64_t id) {
  for (;;) {
    const auto found = clients_.find(id);
    if (found == clients_.end()) return;
    Client& client = found->second;
    client.to_take = false;
    if (client.pending || client.room) return;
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
    if (!HasRoom(client.fd.get())) {
      // Its answers so far are still unread: the rest wait in its buffer.
      AwaitRoom(id);
      return;
    }
    client.room_wait = std::chrono::milliseconds(0);
    std::string text = client.buffer.substr(0, end);
    client.buffer.erase(0, end + 1);
    if (!text.empty() && text.back() == '\r') text.pop_back();
    // A refusal is an answer too: the time to the next line starts again.
    if (text.empty()) {
      Send(id, Answer{.message = "the text is empty"}.Line(), false);
      StartDeadline(id);
      continue;
    }
    if (queue_.size() >= options_.queue) {
      Send(id, Answer{.message = "busy: " + std::to_string(queue_.size()) + " texts are waiting"}.Line(), false);
      StartDeadline(id);
      continue;
    }
    client.pending = true;
    client.deadline.reset();
    queue_.push_back({id, std::move(text)});
    return;
  }
}

void Server::AwaitRoom(std::uint64_t id) {
  const auto found = clients_.find(id);
  if (found == clients_.end()) return;
  Client& client = found->second;
  // No wake-up tells that a peer has read: looked at again, ever less often.
  // The line's time limit lets go of a client that reads nothing.
  client.room_wait = std::clamp(client.room_wait * 2, kRoomFirst, kRoomMost);
  client.room = loop_.At(base::EventLoop::Clock::now() + client.room_wait, [this, id] {
    const auto waiting = clients_.find(id);
    if (waiting == clients_.end()) return;
    waiting->second.room.reset();
    Take(id);
    Drive();
  });
}

void Server::Drive() {
  if (driving_) return;  // the loop under way, further up, takes it on
  driving_ = true;
  const std::weak_ptr<bool> alive = alive_;
  // Ended however this ends, unless the owner ended the server meanwhile.
  class Driven {
   public:
    Driven(bool& driving, std::weak_ptr<bool> alive) : driving_(driving), alive_(std::move(alive)) {}
    Driven(const Driven&) = delete;
    Driven& operator=(const Driven&) = delete;
    ~Driven() {
      if (!alive_.expired()) driving_ = false;
    }

   private:
    bool& driving_;
    std::weak_ptr<bool> alive_;
  };
  const Driven driven(driving_, alive);
  for (;;) {
    if (!sending_ && !queue_.empty()) {
      Request request = std::move(queue_.front());
      queue_.pop_front();
      if (!clients_.contains(request.client)) continue;
      sending_ = request.client;
      const std::uint64_t id = request.client;
      // The owner may answer at once, from inside this call: Answered then
      // only marks the client's lines, and this loop takes them.
      handler_(request.text, [this, alive, id](const Answer& answer) {
        if (alive.expired()) return;
        Answered(id, answer);
      });
      if (alive.expired()) return;
      continue;
    }
    if (take_.empty()) return;
    const std::uint64_t id = take_.front();
    take_.pop_front();
    TakeLines(id);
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
      Take(id);
    }
  }
  Drive();
}

void Server::Send(std::uint64_t id, const std::string& line, bool close) {
  const auto found = clients_.find(id);
  if (found == clients_.end()) return;
  // An answer is small, and the next line is taken only with room for it:
  // a client that cannot take it is not reading.
  if (!SendLine(found->second.fd.get(), line) || close) Drop(id);
}

void Server::Drop(std::uint64_t id) {
  std::erase_if(queue_, [id](const Request& request) { return request.client == id; });
  clients_.erase(id);
}

}  // namespace kalimbor::holder
