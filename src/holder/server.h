// The holder's local socket: texts handed in by other programs, one line of
// UTF-8 a request, one line an answer ("ok", or "error: " and the failure).
// Requests wait in order in a bounded queue, one is handed to the owner at
// a time, and every request taken is answered exactly once. Clients are
// untrusted: a line is at most kMaxLine bytes, a client that does not end
// its line is answered and dropped after a few seconds (one that begins no
// line is dropped), one of another user is refused unless it is in the
// group the owner admits. A connection's lines are taken one after the
// other, so its answers come in its order; the next is taken only while
// the connection has room for its answer, so a client that sends many
// lines at once and reads as it goes gets every answer, and one that reads
// none is dropped after the line's time limit. However many lines are
// answered at once, the server's stack stays as deep as for one.
//
// The thread of the event loop it is made on.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

#include "base/event_loop.h"
#include "base/thread_check.h"

namespace kalimbor::holder {

namespace transport {
class Connection;
class Listener;
}  // namespace transport

// The longest request line, its end included: more than any text of 128
// characters can take in UTF-8 before normalization joins it.
inline constexpr std::size_t kMaxLine = 4096;

// The requests that may wait, the one being sent not counted. A sender may
// have to wait for as many sends ahead of its own.
inline constexpr std::size_t kQueue = 16;

// What a request gets back.
struct Answer {
  bool ok = false;
  std::string message;  // the failure, one line
  std::string hint;     // how to fix it, one line, or empty

  // "ok", or "error: MESSAGE", with "\tHINT" when there is one.
  [[nodiscard]] std::string Line() const;
  // An answer line read back; nullopt for one that is neither.
  static std::optional<Answer> Parse(std::string_view line);
};

class Server {
 public:
  struct Options {
    std::string path;  // the socket to listen on (a named pipe's name on Windows)
    // Admitted besides the owner's user; 0660 then. None on Windows.
    std::optional<std::uint32_t> group;
    std::size_t queue = kQueue;
    std::size_t max_clients = 1024;                 // connected at once
    std::chrono::milliseconds line_limit{5000};     // to end a line, from the connect or the last answer
    std::string too_long = "the line is too long";  // the answer to a line past kMaxLine
  };
  // Hands the owner one request's text (the line without its end). The
  // owner calls `reply` exactly once, now or later, on the loop's thread.
  using Reply = std::function<void(const Answer&)>;
  using Handler = std::function<void(const std::string& text, Reply reply)>;

  // Makes the directory if needed (0700, or 0750 of `group`), replaces a
  // socket nobody answers any more (a killed holder's), binds and listens.
  // Returns the server, or the errno and what failed: EADDRINUSE when a
  // live holder already listens there, ENOTDIR/EPERM for a directory that
  // is not this user's alone. On Windows a named pipe open to this user
  // alone; ERROR_ALREADY_EXISTS when a live holder has it.
  struct Made;
  static Made Listen(base::EventLoop& loop, Options options, Handler handler);

  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;
  // Closes every client without an answer and removes the socket file.
  ~Server();

  [[nodiscard]] const std::string& Path() const { return options_.path; }
  [[nodiscard]] std::size_t Clients() const { return clients_.size(); }
  [[nodiscard]] std::size_t Waiting() const { return queue_.size(); }

 private:
  struct Client {
    std::unique_ptr<transport::Connection> connection;
    std::string buffer;
    bool admitted = false;
    bool pending = false;  // has a request queued or being sent
    bool closing = false;  // the peer has closed its side
    bool to_take = false;  // in take_, its lines to be looked at
    std::unique_ptr<base::EventLoop::Watch> readable;
    std::unique_ptr<base::EventLoop::Watch> deadline;
    // Looking again for room for an answer, every `room_wait`.
    std::unique_ptr<base::EventLoop::Watch> room;
    std::chrono::milliseconds room_wait{0};
  };
  struct Request {
    std::uint64_t client = 0;
    std::string text;
  };

  Server(base::EventLoop& loop, Options options, Handler handler, std::unique_ptr<transport::Listener> listener);
  void Accept();
  // Drops the clients whose peers have hung up; how many.
  std::size_t LetGoOfTheGone();
  void Read(std::uint64_t id);
  // Marks the client's lines to be looked at by Drive().
  void Take(std::uint64_t id);
  // Takes the client's whole lines until one is queued, it has no room for
  // an answer, or none is left. Only from Drive().
  void TakeLines(std::uint64_t id);
  // Looks again for room for the client's answers a moment later.
  void AwaitRoom(std::uint64_t id);
  void StartDeadline(std::uint64_t id);
  void Answered(std::uint64_t id, const Answer& answer);
  // Sends `line` and closes when `close` (or the peer is gone).
  void Send(std::uint64_t id, const std::string& line, bool close);
  void Drop(std::uint64_t id);
  // Hands the queue's requests to the owner one at a time and takes the
  // lines of the clients marked, until neither has anything to do: a loop,
  // never a call into itself, however many are answered at once.
  void Drive();

  base::EventLoop& loop_;
  const Options options_;
  const Handler handler_;
  const std::unique_ptr<transport::Listener> listener_;
  std::unique_ptr<base::EventLoop::Watch> accepting_;
  std::unique_ptr<base::EventLoop::Watch> resume_;  // accepting again after EMFILE
  std::unordered_map<std::uint64_t, Client> clients_;
  std::deque<Request> queue_;
  std::deque<std::uint64_t> take_;        // clients whose lines are to be looked at
  bool driving_ = false;                  // Drive() is under way
  std::optional<std::uint64_t> sending_;  // the client whose request is out
  std::uint64_t next_id_ = 1;
  // Set while the object lives; replies that come after it are dropped.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  base::ThreadCheck thread_;
};

struct Server::Made {
  std::unique_ptr<Server> server;
  int error = 0;
  std::string what;  // the failed step, for the owner's message
};

}  // namespace kalimbor::holder
