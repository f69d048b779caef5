// One open network port: a connected socket and, for RFC 2217, the telnet
// session on it. The thread that needs bytes from the server reads them
// (one reader at a time, the others wait on the lock's condition), so the
// event thread's wait and a user-interface call awaiting an answer can run
// at once and whichever reads hands the other what it needs.
// Any thread; see each function.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>

#include "comm/comm.h"
#include "comm/net/socket_calls.h"
#include "comm/net/telnet.h"
#include "comm/net_name.h"

namespace kalimbor::comm::net {

struct Limits {
  std::chrono::milliseconds connect{3000};  // look-up and connect
  // An RFC 2217 server's first bytes. One that serves a client at a time
  // takes the next into its backlog while it ends the last one, and says
  // nothing until it is ready (python3-serial's example: up to 3 s).
  std::chrono::milliseconds greeting{5000};
  // Each answer of an RFC 2217 server once it speaks; the line settings,
  // all of them answered, within twice that.
  std::chrono::milliseconds answer{2000};
  // A raw TCP server that serves one client at a time takes the connection
  // and closes it again at once: a close this soon after the connect is a
  // turn-away. A telnet server's first words come as soon. The open looks
  // for either during two of the connect's round trips and `prompt_reply`
  // more, at most `turned_away_open`; the first write watches for the rest,
  // and the caller's pause before that write runs meanwhile.
  std::chrono::milliseconds turned_away{200};
  std::chrono::milliseconds turned_away_open{100};
  std::chrono::milliseconds prompt_reply{3};
  // Raw TCP, after the last byte has had its time on the server's line:
  // once our side has ended its half, the server's close is awaited this
  // long before the socket closes.
  std::chrono::milliseconds server_close{500};
};

class Connection;

// The stop of the event wait on one connection: a signal that the wait
// waits for beside the socket, and the lock's condition for a waiter that
// is not the reader.
class NetWaitStop final : public WaitStop {
 public:
  NetWaitStop(std::shared_ptr<Connection> connection, std::unique_ptr<StopSignal> signal)
      : connection_(std::move(connection)), signal_(std::move(signal)) {}
  void Set() override;
  [[nodiscard]] bool IsSet() const override { return set_.load(); }
  [[nodiscard]] const StopSignal& Signal() const { return *signal_; }

 private:
  friend class Connection;
  std::shared_ptr<Connection> connection_;
  const std::unique_ptr<StopSignal> signal_;
  std::atomic<bool> set_ = false;
};

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(std::unique_ptr<Socket> socket, NetProtocol protocol, Limits limits);

  // The opening thread, before anyone else has the connection. RFC 2217:
  // the server's first bytes awaited before we send any (so that a raw
  // port's device never gets telnet), the telnet options agreed, then a
  // first question answered, so that a server turning us away is seen
  // here. Error::kServerBusy for a server that closed; kTimedOut for one
  // that says nothing at all; kNotRfc2217 for one that refuses the
  // COM-PORT option or answers with no telnet at all. Raw: a short look
  // for a server that closes at once (kServerBusy) or opens with telnet
  // (kSpeaksTelnet).
  Status Open();

  // Any thread, as Line's calls of the same names. Each setting is sent and
  // its answer awaited.
  Status Configure(const LineSettings& settings);
  Status SetRts(bool on);
  Status SetDtr(bool on);
  Status Purge(Queues queues);
  Status EndTransfers();
  // Complete once the server can be expected to have the bytes on its
  // line. RFC 2217: the server has answered a question sent after them,
  // which it reads only after them. Raw TCP, which has no answers: the
  // server's side holds every byte, and they have had their time on a
  // line at the configured rate and a margin; the first write also
  // outlasts the time in which a close is a turn-away (kServerBusy) and telnet's
  // first words count (kSpeaksTelnet): it sends nothing when they came
  // before it, and waits for the rest of an opening that has begun.
  Result<std::size_t> Write(std::span<const std::byte> bytes, const Deadline& deadline);
  Status SetMask(Events mask);
  Result<ModemLines> ModemStatus();
  Result<LineErrors> Errors();
  Result<std::shared_ptr<WaitStop>> MakeStop();
  WaitResult Wait(WaitStop& stop);
  // Any thread: ends every wait and call; the socket closes with the last
  // owner.
  void Shut();
  // The line's owner, once no other call runs: the connection's orderly
  // end, then Shut(). Raw TCP: our half ended after the last byte, then
  // the server's close awaited (at most Limits::server_close), reading
  // what it still sends, so that the end is never a reset, which would
  // throw away what the server has not read yet.
  void Close();

 private:
  friend class NetWaitStop;
  using Lock = std::unique_lock<std::mutex>;

  // With mu_ held and no other reader: reads once (or waits for the
  // deadline, or for `stop`), hands the bytes to the session, and wakes
  // every waiter. Whether the socket had something (bytes or an end), or
  // the stop came.
  bool ReadOnce(Lock& lock, const Deadline& deadline, const StopSignal* stop);
  // With mu_ held, raw TCP: the bytes of the server's first moments, looked
  // at for telnet's opening; one ends the connection.
  void LookAtOpening(std::span<const std::byte> bytes);
  // With mu_ held, raw TCP, before the first write sends: what came while
  // nobody read, and the rest of an opening that has begun, until it is
  // decided, the turn-away's time is over, or the deadline.
  void LookBeforeFirstWrite(Lock& lock, const Deadline& deadline);
  // With mu_ held: waits until `done` holds, the peer is gone, or the
  // deadline. Error::kTimedOut or the hang-up.
  template <typename Done>
  Status AwaitLocked(Lock& lock, const Deadline& deadline, Done done);
  // With mu_ held, raw TCP, after a write: until the send queue is empty
  // and `settled` has come, the peer is gone, or the deadline.
  Status AwaitSettled(Lock& lock, Clock::time_point settled, const Deadline& deadline);
  // With mu_ held: what a call fails with once the peer is gone. A raw
  // server that opened with telnet speaks the wrong protocol
  // (kSpeaksTelnet); one that closed within Limits::turned_away of the
  // connect turned us away (kServerBusy).
  [[nodiscard]] ErrorCode GoneError() const;
  // Sends `bytes` after the replies waiting, as one piece of the stream.
  Status Send(std::string_view bytes, const Deadline& deadline);
  // A COM-PORT command, and its answer awaited: Error::kInvalid when the
  // server answers with another value, kTimedOut when it does not answer.
  Status Ask(std::uint8_t command, std::span<const std::uint8_t> value, Clock::time_point deadline);
  // SET-CONTROL with `value`, answered.
  Status Control(std::uint8_t value);
  void TrySendReplies();  // mu_ held
  void HangUp();          // mu_ held

  const std::unique_ptr<Socket> socket_;
  const NetProtocol protocol_;
  const Limits limits_;
  const Clock::time_point connected_at_;
  const Clock::duration open_look_;  // raw TCP

  std::mutex write_mu_;  // one piece of the stream at a time; before mu_
  std::mutex mu_;
  std::condition_variable cv_;
  TelnetClient session_;
  std::string replies_;
  bool reading_ = false;
  bool hung_up_ = false;
  Clock::time_point hung_up_at_{};
  // Raw TCP: the rate the frame's time on the line is reckoned at, and
  // when what was written so far is out on the server's line.
  LineSettings line_{};
  Clock::time_point line_free_at_{};
  Events mask_ = 0;
  Events events_ = 0;            // masked events not yet reported
  std::size_t raw_dropped_ = 0;  // what a raw server sent, read and thrown away
  TelnetOpening opening_;        // raw TCP: the server's first bytes
  int waiters_ = 0;
  const WaitStop* stop_ = nullptr;  // the one MakeStop made last
};

}  // namespace kalimbor::comm::net
