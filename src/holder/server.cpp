#include "holder/server.h"

#include <algorithm>
#include <array>
#include <utility>
#include <vector>

#include "holder/transport.h"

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
  transport::Listening listening = transport::Listen(options.path, options.group);
  if (!listening.listener) return {nullptr, listening.error, std::move(listening.what)};
  return {
      std::unique_ptr<Server>(new Server(loop, std::move(options), std::move(handler), std::move(listening.listener))),
      0,
      {}};
}

Server::Server(base::EventLoop& loop, Options options, Handler handler, std::unique_ptr<transport::Listener> listener)
    : loop_(loop), options_(std::move(options)), handler_(std::move(handler)), listener_(std::move(listener)) {
  accepting_ = loop_.WatchReadable(listener_->Handle(), [this] { Accept(); });
}

Server::~Server() {
  thread_.Check("holder::Server::~Server");
  *alive_ = false;
  accepting_.reset();
  clients_.clear();
  transport::Unlisten(options_.path);
}

void Server::Accept() {
  thread_.Check("holder::Server::Accept");
  for (;;) {
    transport::Listener::Accepted accepted = listener_->Accept();
    if (!accepted.connection) {
      if (accepted.out_of_resources) {
        // Back once a moment has passed and clients may have gone.
        accepting_.reset();
        resume_ = loop_.At(base::EventLoop::Clock::now() + kAcceptPause, [this] {
          resume_.reset();
          accepting_ = loop_.WatchReadable(listener_->Handle(), [this] { Accept(); });
        });
      }
      return;  // all taken
    }
    // A burst of programs that connect and go at once is all accepted before
    // any hang-up is read: those gone are let go before anyone is refused.
    if (clients_.size() >= options_.max_clients) LetGoOfTheGone();
    if (clients_.size() >= options_.max_clients) {
      (void)accepted.connection->SendLine(Answer{.message = "busy: too many programs are connected"}.Line());
      continue;
    }
    const std::uint64_t id = next_id_++;
    Client& client = clients_[id];
    client.connection = std::move(accepted.connection);
    if (!client.connection->Admitted(options_.group)) {
      Send(id, Answer{.message = "not allowed: a program of another user"}.Line(), true);
      continue;
    }
    client.admitted = true;
    client.readable = loop_.WatchReadable(client.connection->ReadHandle(), [this, id] { Read(id); });
    StartDeadline(id);
  }
}

std::size_t Server::LetGoOfTheGone() {
  std::vector<const transport::Connection*> look;
  std::vector<std::uint64_t> ids;
  look.reserve(clients_.size());
  ids.reserve(clients_.size());
  for (const auto& [id, client] : clients_) {
    look.push_back(client.connection.get());
    ids.push_back(id);
  }
  const std::vector<bool> gone_ones = transport::GoneOf(look);
  std::size_t gone = 0;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (!gone_ones[i]) continue;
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
  const transport::Connection::Got got = client.connection->Read(std::span(chunk.data(), std::min(room, chunk.size())));
  if (got.again) return;
  if (got.failed) {
    Drop(id);
    return;
  }
  if (got.ended) {
    client.readable.reset();
    client.closing = true;
    // Only its sending side closed (socat at the end of its input), or all
    // of it: a client that is gone gets nothing sent for it.
    if (client.connection->Gone()) {
      std::erase_if(queue_, [id](const Request& request) { return request.client == id; });
      if (sending_ != id) Drop(id);
      return;
    }
  } else {
    client.buffer.append(chunk.data(), got.count);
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
        client.readable = loop_.WatchReadable(client.connection->ReadHandle(), [this, id] { Read(id); });
      }
      return;
    }
    if (!client.connection->HasRoom()) {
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
  if (!found->second.connection->SendLine(line) || close) Drop(id);
}

void Server::Drop(std::uint64_t id) {
  std::erase_if(queue_, [id](const Request& request) { return request.client == id; });
  clients_.erase(id);
}

}  // namespace kalimbor::holder
