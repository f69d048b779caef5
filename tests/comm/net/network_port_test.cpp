// The network backend against listeners of the test's own on 127.0.0.1:
// raw TCP byte for byte, the ways a connect fails, a server that turns a
// second client away, closes, stops reading, or answers RFC 2217 wrongly.
#include "comm/net/net_comm.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "base/unique_fd.h"
#include "comm/comm.h"
#include "comm/errors.h"
#include "comm/net/telnet.h"
#include "support/hex.h"
#include "support/loopback.h"

namespace kalimbor::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The open's look on a raw connection as long as it may be: a prompt
// server's turn-away is seen by the open also on a busy machine.
constexpr comm::net::Limits kLimits{.connect = 1000ms,
                                    .greeting = 1500ms,
                                    .answer = 500ms,
                                    .turned_away = 200ms,
                                    .turned_away_open = 100ms,
                                    .prompt_reply = 100ms};
constexpr comm::Deadline kNoLimit = std::nullopt;
// A display's frame: 0x00, the text, 0xFF.
constexpr std::string_view kFrame(
    "\x00"
    "A\xFF",
    3);

// What a client sent, until `count` bytes came or nothing more for 300 ms.
std::string ReadSome(int fd, std::size_t count) {
  std::string got;
  std::array<char, 4096> chunk{};
  pollfd watch{fd, POLLIN, 0};
  while (got.size() < count && ::poll(&watch, 1, 300) == 1) {
    const ssize_t n = ::read(fd, chunk.data(), std::min(chunk.size(), count - got.size()));
    if (n <= 0) break;
    got.append(chunk.data(), static_cast<std::size_t>(n));
  }
  return got;
}

// Until the client closes (or a few seconds): a server that goes first
// would race the client's own time limits.
void WaitForClose(int fd) {
  std::array<char, 256> chunk{};
  pollfd watch{fd, POLLIN, 0};
  while (::poll(&watch, 1, 5000) == 1 && ::read(fd, chunk.data(), chunk.size()) > 0) {
  }
}

void Send(int fd, std::string_view bytes) {
  ASSERT_EQ(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), bytes.size());
}

std::span<const std::byte> AsBytes(std::string_view text) { return std::as_bytes(std::span(text)); }

class NetworkPortTest : public ::testing::Test {
 protected:
  comm::net::NetComm net{kLimits};
};

TEST_F(NetworkPortTest, RawTcpCarriesTheBytesAsTheyAreAndHasNoLines) {
  Listener listener;
  comm::Result<std::unique_ptr<comm::Line>> opened = net.Open(listener.Name("socket"));
  ASSERT_TRUE(opened.ok()) << "error " << opened.error;
  const base::UniqueFd server = listener.Accept();
  ASSERT_TRUE(server.valid());
  comm::Line& port = *opened.value;

  // Settings and lines succeed and do nothing: the server's own hold.
  EXPECT_TRUE(port.Configure(comm::LineSettings{}).ok());
  EXPECT_TRUE(port.SetRts(true).ok());
  EXPECT_TRUE(port.SetDtr(false).ok());
  EXPECT_TRUE(port.Purge(comm::Queues::kInput).ok());
  EXPECT_TRUE(port.SetEventMask(comm::event::kDsr).ok());
  EXPECT_EQ(port.ReadModemLines().value, comm::ModemLines{});

  const std::string frame("\x00Zlt\xFD k\xF4\xF2 \xFF\x00x\xFF", 14);
  const comm::Result<std::size_t> written = port.Write(AsBytes(frame), kNoLimit);
  EXPECT_TRUE(written.ok()) << written.error;
  EXPECT_EQ(written.value, frame.size());
  EXPECT_EQ(HexOf(ReadSome(server.get(), 100)), HexOf(frame)) << "no byte added, none doubled";
  opened.value.reset();
  EXPECT_EQ(ReadSome(server.get(), 1), "") << "closed";
}

TEST_F(NetworkPortTest, ConnectFailuresCarryTheirErrorNumbers) {
  {
    Listener closed(-1);  // bound, never listening: nothing accepts there
    EXPECT_EQ(net.Open(closed.Name("rfc2217")).error, ECONNREFUSED);
  }
  // A listener whose backlog is full and that never accepts: Linux drops
  // the next connection attempts, and the connect runs out of time.
  Listener full(0);
  full.FillBacklog();
  const auto started = Clock::now();
  EXPECT_EQ(net.Open(full.Name("socket")).error, ETIMEDOUT);
  const auto took = Clock::now() - started;
  EXPECT_GE(took, 900ms) << "the limit is a second here";
  EXPECT_LT(took, 10s) << "and it must end";

  for (const char* name :
       {"rfc2217://", "rfc2217://127.0.0.1", "socket://127.0.0.1:0", "socket://[::1:5", "rfc2217://127.0.0.1:99999"}) {
    EXPECT_EQ(net.Open(name).error, EINVAL) << name;
  }
}

TEST_F(NetworkPortTest, AServerThatTurnsTheClientAwayIsAnOpenFailure) {
  // As ser2net does for a second client: a message, then the close.
  Listener listener;
  std::thread server([&] {
    for (int i = 0; i < 2; ++i) {
      base::UniqueFd client = listener.Accept();
      if (i == 1) Send(client.get(), "\xFF\xFD\x2C");  // DO COM-PORT first, like ser2net
      Send(client.get(), "Port already in use\r\n");
    }
  });
  EXPECT_EQ(net.Open(listener.Name("socket")).error, EBUSY);
  EXPECT_EQ(net.Open(listener.Name("rfc2217")).error, EBUSY);
  server.join();
}

// A raw server's close soon after the connect turns the client away: the
// open sees a prompt one, the first write a later one.
TEST_F(NetworkPortTest, ARawServerTurningTheClientAwayLateFailsTheFirstWrite) {
  Listener listener;
  std::thread server([&] {
    base::UniqueFd client = listener.Accept();
    std::this_thread::sleep_for(150ms);  // after the open's look, before the turn-away time is over
    client.reset();
  });
  comm::Result<std::unique_ptr<comm::Line>> opened = net.Open(listener.Name("socket"));
  ASSERT_TRUE(opened.ok()) << "error " << opened.error;
  EXPECT_EQ(opened.value->Write(AsBytes("x"), kNoLimit).error, EBUSY);
  server.join();
  EXPECT_EQ(opened.value->Write(AsBytes("x"), kNoLimit).error, EBUSY) << "and every write after it";
  EXPECT_EQ(opened.value->EndTransfers().error, comm::CodeOf(comm::Error::kHungUp)) << "so that the port can be closed";
  opened.value.reset();
}

// The turn-away's look overlaps the caller's pause and the frame: the open
// of a raw port that says nothing is over after a few of the connect's
// round trips, not the whole look, and the first write still fails for a
// turn-away that comes after its frame went out.
TEST_F(NetworkPortTest, ARawFrameGoesOutWhileTheTurnAwayLookGoesOn) {
  // Looks long enough that a send which waited for them is plain to see.
  const comm::net::Limits limits{.connect = 1000ms, .turned_away = 3000ms, .turned_away_open = 3000ms};
  comm::net::NetComm slow_look(limits);
  for (const bool turns_away : {false, true}) {
    SCOPED_TRACE(turns_away ? "a server that turns the client away after the frame" : "a server that keeps it");
    Listener listener;
    std::string received;
    Clock::duration frame_after{};
    std::thread server([&] {
      base::UniqueFd client = listener.Accept();
      const auto accepted = Clock::now();
      received = ReadSome(client.get(), 3);
      frame_after = Clock::now() - accepted;
      if (!turns_away) WaitForClose(client.get());
    });
    comm::Result<std::unique_ptr<comm::Line>> opened = slow_look.Open(listener.Name("socket"));
    if (!opened.ok()) {
      ADD_FAILURE() << "error " << opened.error;
      server.join();
      continue;
    }
    const auto writing = Clock::now();
    const comm::Result<std::size_t> written = opened.value->Write(AsBytes(kFrame), kNoLimit);
    const auto took = Clock::now() - writing;
    if (turns_away) {
      EXPECT_EQ(written.error, EBUSY);
    } else {
      EXPECT_TRUE(written.ok()) << written.error;
    }
    opened.value.reset();
    server.join();
    EXPECT_EQ(HexOf(received), "00 41 ff");
    EXPECT_LT(frame_after, limits.turned_away_open) << "the frame went out during the look, not after it";
    if (!turns_away) {
      EXPECT_GT(took, limits.turned_away / 2) << "and the write lasted until the look was over";
    }
  }
}

// A raw write is over once the bytes can be on the server's line: each has
// its time at the rate configured, and the first outlasts the turn-away.
TEST_F(NetworkPortTest, ARawWriteLastsAsLongAsTheLineTakes) {
  Listener listener;
  const auto connecting = Clock::now();
  comm::Result<std::unique_ptr<comm::Line>> opened = net.Open(listener.Name("socket"));
  ASSERT_TRUE(opened.ok()) << "error " << opened.error;
  const base::UniqueFd server = listener.Accept();
  comm::LineSettings slow;
  slow.baud_rate = 1200;  // 10 bits a byte: 120 bytes a second
  ASSERT_TRUE(opened.value->Configure(slow).ok());
  const std::string frame(24, 'x');  // 200 ms at 1200 bit/s
  ASSERT_TRUE(opened.value->Write(AsBytes("x"), kNoLimit).ok());
  EXPECT_GE(Clock::now() - connecting, kLimits.turned_away) << "the first write outlasts the turn-away";
  const auto started = Clock::now();
  ASSERT_TRUE(opened.value->Write(AsBytes(frame), kNoLimit).ok());
  EXPECT_GE(Clock::now() - started, 200ms) << "the frame's time on the line";
  EXPECT_EQ(ReadSome(server.get(), 25).size(), 25U);
  opened.value.reset();
}

// The end of a raw connection is never a reset: the server reads every
// byte and then the end, also when the device's bytes lay unread here.
TEST_F(NetworkPortTest, ARawConnectionEndsInOrder) {
  for (const bool server_closes : {true, false}) {
    SCOPED_TRACE(server_closes ? "a server that closes at the end" : "one that never closes");
    Listener listener;
    comm::Result<std::unique_ptr<comm::Line>> opened = net.Open(listener.Name("socket"));
    ASSERT_TRUE(opened.ok()) << "error " << opened.error;
    const base::UniqueFd server = listener.Accept();
    Send(server.get(), std::string(1000, '.'));  // nobody reads it
    ASSERT_TRUE(opened.value->Write(AsBytes("frame"), kNoLimit).ok());
    std::string got;
    ssize_t last = 0;
    int error = 0;
    std::thread reader([&] {
      std::array<char, 256> chunk{};
      pollfd watch{server.get(), POLLIN, 0};
      while (::poll(&watch, 1, 5000) == 1) {
        last = ::read(server.get(), chunk.data(), chunk.size());
        if (last <= 0) break;
        got.append(chunk.data(), static_cast<std::size_t>(last));
      }
      error = last < 0 ? errno : 0;
      if (!server_closes) std::this_thread::sleep_for(2s);
    });
    const auto closing = Clock::now();
    opened.value.reset();
    const auto took = Clock::now() - closing;
    reader.join();
    EXPECT_EQ(got, "frame");
    EXPECT_EQ(last, 0) << "the end, not a reset (errno " << error << ")";
    if (!server_closes) {
      EXPECT_GE(took, kLimits.server_close) << "the server's close is awaited";
      EXPECT_LT(took, 2s) << "for a while only";
    }
  }
}

TEST_F(NetworkPortTest, TheServerClosingIsAHangUp) {
  Listener listener;
  comm::Result<std::unique_ptr<comm::Line>> opened = net.Open(listener.Name("socket"));
  ASSERT_TRUE(opened.ok()) << "error " << opened.error;
  base::UniqueFd server = listener.Accept();
  ASSERT_TRUE(opened.value->SetEventMask(comm::event::kDsr).ok());
  const comm::Result<std::shared_ptr<comm::WaitStop>> stop = opened.value->MakeWaitStop();
  ASSERT_TRUE(stop.ok());
  comm::WaitResult waited;
  std::thread waiter([&] { waited = opened.value->WaitEvents(*stop.value); });
  Send(server.get(), "a banner, read and dropped\r\n");
  std::this_thread::sleep_for(kLimits.turned_away + 100ms);  // a close sooner would be a turn-away
  server.reset();
  waiter.join();
  EXPECT_EQ(waited.outcome, comm::WaitOutcome::kFailed);
  EXPECT_EQ(waited.error, comm::CodeOf(comm::Error::kHungUp));
  EXPECT_EQ(opened.value->Write(AsBytes("x"), kNoLimit).error, comm::CodeOf(comm::Error::kHungUp));
  EXPECT_EQ(opened.value->ReadModemLines().error, comm::CodeOf(comm::Error::kHungUp));
  opened.value.reset();
}

TEST_F(NetworkPortTest, AStopEndsTheWait) {
  Listener listener;
  comm::Result<std::unique_ptr<comm::Line>> opened = net.Open(listener.Name("socket"));
  ASSERT_TRUE(opened.ok()) << "error " << opened.error;
  const base::UniqueFd server = listener.Accept();
  const comm::Result<std::shared_ptr<comm::WaitStop>> stop = opened.value->MakeWaitStop();
  ASSERT_TRUE(stop.ok());
  comm::WaitResult waited;
  std::thread waiter([&] { waited = opened.value->WaitEvents(*stop.value); });
  std::this_thread::sleep_for(50ms);
  stop.value->Set();  // returns once the waiter has left
  waiter.join();
  EXPECT_EQ(waited.outcome, comm::WaitOutcome::kStopped);
  EXPECT_EQ(opened.value->WaitEvents(*stop.value).outcome, comm::WaitOutcome::kStopped) << "stays set";
  opened.value.reset();
}

TEST_F(NetworkPortTest, AWriteTheServerNeverTakesRunsOutOfTime) {
  Listener listener;
  comm::Result<std::unique_ptr<comm::Line>> opened = net.Open(listener.Name("socket"));
  ASSERT_TRUE(opened.ok()) << "error " << opened.error;
  const base::UniqueFd server = listener.Accept();  // and never read
  const std::string flood(32U << 20U, 'x');         // more than both sides' buffers hold
  const auto started = Clock::now();
  const comm::Result<std::size_t> written = opened.value->Write(AsBytes(flood), started + 500ms);
  EXPECT_EQ(written.error, ETIMEDOUT);
  EXPECT_LT(written.value, flood.size());
  EXPECT_LT(Clock::now() - started, 10s);
  opened.value.reset();
}

// A server speaking just enough RFC 2217 for one open, then `script`.
class ScriptedServer {
 public:
  explicit ScriptedServer(std::function<void(int fd)> script) {
    thread_ = std::thread([this, script = std::move(script)] {
      base::UniqueFd client = listener_.Accept();
      if (!client.valid()) return;
      Send(client.get(), std::string_view("\xFF\xFB\x00\xFF\xFD\x00\xFF\xFD\x2C", 9));
      ReadSome(client.get(), 9);   // the greeting
      ReadSome(client.get(), 10);  // the baud-rate question
      Send(client.get(), std::string("\xFF\xFA\x2C\x65\x00\x00\x25\x80\xFF\xF0", 10));
      script(client.get());
      WaitForClose(client.get());
    });
  }
  ~ScriptedServer() { thread_.join(); }
  ScriptedServer(const ScriptedServer&) = delete;
  ScriptedServer& operator=(const ScriptedServer&) = delete;
  [[nodiscard]] std::string Name() const { return listener_.Name("rfc2217"); }

 private:
  Listener listener_;
  std::thread thread_;
};

// 9600 8N1, no flow control, DTR and RTS off.
constexpr comm::LineSettings kDisplayLine{};

TEST_F(NetworkPortTest, FramesAreEscapedAndNoticesBecomeLineEvents) {
  std::string received;
  ScriptedServer server([&](int fd) {
    received = ReadSome(fd, 7 + 8 + 10);
    Send(fd, std::string("\xFF\xFA\x2C\x65\x00\x00\x25\x80\xFF\xF0", 10));  // 9600, after the frame
    Send(fd, std::string("\xFF\xFA\x2C\x6B\x22\xFF\xF0", 7));               // DSR on
    ReadSome(fd, 1);
  });
  comm::Result<std::unique_ptr<comm::Line>> opened = net.Open(server.Name());
  ASSERT_TRUE(opened.ok()) << "error " << opened.error;
  ASSERT_TRUE(opened.value->SetEventMask(comm::event::kDsr).ok());
  const std::string frame("\x00\xFF\x00\xFF\xFF", 5);
  EXPECT_TRUE(opened.value->Write(AsBytes(frame), kNoLimit).ok());
  const comm::Result<std::shared_ptr<comm::WaitStop>> stop = opened.value->MakeWaitStop();
  ASSERT_TRUE(stop.ok());
  const comm::WaitResult waited = opened.value->WaitEvents(*stop.value);
  EXPECT_EQ(waited.outcome, comm::WaitOutcome::kEvents);
  EXPECT_EQ(waited.events, comm::event::kDsr);
  EXPECT_EQ(opened.value->ReadModemLines().value, comm::ModemLines{.dsr = true});
  opened.value.reset();
  EXPECT_EQ(HexOf(received), "ff fa 2c 0b 22 ff f0 00 ff ff 00 ff ff ff ff ff fa 2c 01 00 00 00 00 ff f0")
      << "the modem-state mask asks for DSR and its delta; every 0xFF of the frame doubled; then the question "
         "whose answer ends the write";
}

// RFC 2217 has an answer to end a write with: a question sent after the
// bytes. A server that does not answer it lets the write run out of time.
TEST_F(NetworkPortTest, AnRfc2217WriteEndsWithTheAnswerToAQuestionAfterIt) {
  ScriptedServer server([&](int fd) { ReadSome(fd, 3 + 10); });
  comm::Result<std::unique_ptr<comm::Line>> opened = net.Open(server.Name());
  ASSERT_TRUE(opened.ok()) << "error " << opened.error;
  const auto started = Clock::now();
  const comm::Result<std::size_t> written = opened.value->Write(AsBytes("abc"), started + 300ms);
  EXPECT_EQ(written.error, ETIMEDOUT);
  EXPECT_EQ(written.value, 3U) << "every byte went out";
  EXPECT_GE(Clock::now() - started, 300ms);
  opened.value.reset();
}

// A device's bytes are anything: only a telnet server's opening, as the
// very first bytes of the server's first moments, is taken for telnet.
// Whatever else comes is the device's, read and dropped, and never called
// for a reply or an event.
TEST_F(NetworkPortTest, ARawServersBytesAreNeverTakenAsTelnet) {
  struct Case {
    const char* what;
    std::string first;  // right after the connect
    std::string after;  // once the first write is over
  };
  const std::string requests("\xFF\xFD\x01\xFF\xFB\x05\xFF\xFA\x2C\x6B\x22\xFF\xF0", 13);
  const std::vector<Case> cases = {
      {"a lone 0xFF", "\xFF", ""},
      {"a run of 0xFF", "\xFF\xFF\xFF", ""},
      {"a request for an option no server opens with", "\xFF\xFD\x99\xFF\xFB\x05", ""},
      {"a subnegotiation first", std::string("\xFF\xFA\x2C\x6B\x22\xFF\xF0", 7), ""},
      {"a byte before the requests", "A" + requests, ""},
      {"a request cut short", "\xFF\xFB", ""},
      {"telnet's requests only once the first write is over", "", requests},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Listener listener;
    comm::Result<std::unique_ptr<comm::Line>> opened = net.Open(listener.Name("socket"));
    ASSERT_TRUE(opened.ok()) << "error " << opened.error;
    const base::UniqueFd server = listener.Accept();
    ASSERT_TRUE(opened.value->SetEventMask(comm::event::kDsr).ok());
    if (!c.first.empty()) Send(server.get(), c.first);
    EXPECT_TRUE(opened.value->Write(AsBytes("AB"), kNoLimit).ok());
    if (!c.after.empty()) Send(server.get(), c.after);
    const comm::Result<std::shared_ptr<comm::WaitStop>> stop = opened.value->MakeWaitStop();
    ASSERT_TRUE(stop.ok());
    comm::WaitResult waited;
    std::thread waiter([&] { waited = opened.value->WaitEvents(*stop.value); });
    std::this_thread::sleep_for(100ms);
    stop.value->Set();
    waiter.join();
    EXPECT_EQ(waited.outcome, comm::WaitOutcome::kStopped) << "events " << waited.events;
    EXPECT_EQ(opened.value->ReadModemLines().value, comm::ModemLines{});
    EXPECT_TRUE(opened.value->Write(AsBytes("CD"), kNoLimit).ok());
    EXPECT_EQ(HexOf(ReadSome(server.get(), 100)), "41 42 43 44") << "no reply to the device's bytes";
    opened.value.reset();
  }
}

// A telnet server under a socket:// name would eat the frame's closing
// 0xFF: its opening requests fail the open, or the first write, and while
// they came before it, the write sends nothing.
TEST_F(NetworkPortTest, ARawNameWhoseServerSpeaksTelnetFails) {
  // What ser2net's telnet accepter sends at once, then, for a client it
  // turns away, its message and the close.
  const std::string ser2net("\xFF\xFB\x03\xFF\xFD\x03\xFF\xFB\x01\xFF\xFE\x01\xFF\xFD\x00\xFF\xFB\x00\xFF\xFD\x2C", 21);
  const std::string one_request("\xFF\xFD\x2C", 3);
  struct Case {
    const char* what;
    comm::net::Limits limits;
    std::string opening;
    bool after_frame = false;  // the server speaks only once it has the frame
    bool closes = false;
    bool open_fails = false;
  };
  // An open that looks long enough for any server on a busy machine, and
  // one that looks not at all.
  comm::net::Limits looks = kLimits;
  looks.prompt_reply = 100ms;
  comm::net::Limits blind = kLimits;
  blind.turned_away_open = 0ms;
  // A server that speaks only once it has the frame is given long enough
  // on a busy machine.
  comm::net::Limits slow = blind;
  slow.turned_away = 2000ms;
  const std::vector<Case> cases = {
      {"ser2net's opening, during the open", looks, ser2net, false, false, true},
      {"ser2net turning a second client away, during the open", looks, ser2net + "Port already in use\r\n", false, true,
       true},
      {"ser2net's opening, after the open", blind, ser2net, false, false, false},
      {"one request and nothing more, after the open", blind, one_request, false, false, false},
      {"ser2net's opening, after the frame went out", slow, ser2net, true, false, false},
      {"one request, after the frame went out", slow, one_request, true, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Listener listener;
    std::string received;
    std::atomic<bool> spoke = false;
    std::thread server([&] {
      base::UniqueFd client = listener.Accept();
      if (c.after_frame) received = ReadSome(client.get(), 3);
      Send(client.get(), c.opening);
      spoke = true;
      if (c.closes) return;
      received += ReadSome(client.get(), 100);
      WaitForClose(client.get());
    });
    comm::net::NetComm comm(c.limits);
    comm::Result<std::unique_ptr<comm::Line>> opened = comm.Open(listener.Name("socket"));
    if (c.open_fails || !opened.ok()) {
      EXPECT_EQ(opened.error, c.open_fails ? comm::CodeOf(comm::Error::kSpeaksTelnet) : 0);
    } else {
      // The caller's pause, in which the server speaks.
      for (int i = 0; i < 500 && !c.after_frame && !spoke; ++i) std::this_thread::sleep_for(10ms);
      const comm::Result<std::size_t> written = opened.value->Write(AsBytes(kFrame), kNoLimit);
      EXPECT_EQ(written.error, comm::CodeOf(comm::Error::kSpeaksTelnet));
      EXPECT_EQ(opened.value->Write(AsBytes("x"), kNoLimit).error, comm::CodeOf(comm::Error::kSpeaksTelnet))
          << "and every write after it";
      opened.value.reset();
    }
    server.join();
    EXPECT_EQ(HexOf(received), c.after_frame ? "00 41 ff" : "") << "nothing sent once the server spoke telnet";
  }
}

// An RFC 2217 server that answers each COM-PORT command as `policy` says,
// and keeps every byte the client sends after its greeting.
class AnsweringServer {
 public:
  enum class Answer { kSame, kOther, kNone };
  // `index`: the commands counted from 0, the open's baud-rate question
  // first.
  using Policy = std::function<Answer(int index)>;

  explicit AnsweringServer(Policy policy) : policy_(std::move(policy)) {
    thread_ = std::thread([this] { Serve(); });
  }
  ~AnsweringServer() { thread_.join(); }
  AnsweringServer(const AnsweringServer&) = delete;
  AnsweringServer& operator=(const AnsweringServer&) = delete;
  [[nodiscard]] std::string Name() const { return listener_.Name("rfc2217"); }
  // Everything the client sent, once it has closed.
  [[nodiscard]] std::string Received() {
    thread_.join();
    thread_ = std::thread([] {});
    return HexOf(received_);
  }

 private:
  class Reader final : public comm::net::TelnetParser::Sink {
   public:
    explicit Reader(AnsweringServer& server) : server_(server) {}
    void OnData(std::size_t /*count*/) override {}
    void OnVerb(std::uint8_t /*verb*/, std::uint8_t /*option*/) override {}
    void OnSubnegotiation(std::uint8_t option, std::span<const std::uint8_t> payload, bool /*cut*/) override {
      if (option != comm::net::kOptionComPort || payload.empty()) return;
      const Answer answer = server_.policy_(server_.commands_++);
      if (answer == Answer::kNone) return;
      std::vector<std::uint8_t> value(payload.begin() + 1, payload.end());
      if (payload[0] == comm::net::kSetBaudRate && server_.commands_ == 1) value = {0, 0, 0x25, 0x80};
      if (answer == Answer::kOther && !value.empty()) ++value.back();
      server_.out_ +=
          comm::net::TelnetClient::Command(static_cast<std::uint8_t>(payload[0] + comm::net::kServerOffset), value);
    }

   private:
    AnsweringServer& server_;
  };

  void Serve() {
    const base::UniqueFd client = listener_.Accept();
    if (!client.valid()) return;
    Send(client.get(), std::string_view("\xFF\xFB\x00\xFF\xFD\x00\xFF\xFD\x2C", 9));
    Reader reader(*this);
    comm::net::TelnetParser parser;
    std::array<char, 4096> chunk{};
    pollfd watch{client.get(), POLLIN, 0};
    while (::poll(&watch, 1, 5000) == 1) {
      const ssize_t n = ::read(client.get(), chunk.data(), chunk.size());
      if (n <= 0) break;
      const std::string_view got(chunk.data(), static_cast<std::size_t>(n));
      received_ += got;
      parser.Feed(std::as_bytes(std::span(got)), reader);
      if (!out_.empty()) Send(client.get(), std::exchange(out_, {}));
    }
  }

  Listener listener_;
  Policy policy_;
  int commands_ = 0;
  std::string out_;
  std::string received_;
  std::thread thread_;
};

TEST_F(NetworkPortTest, SettingsLinesAndPurgesGoAsComPortCommands) {
  AnsweringServer server([](int /*index*/) { return AnsweringServer::Answer::kSame; });
  comm::Result<std::unique_ptr<comm::Line>> opened = net.Open(server.Name());
  ASSERT_TRUE(opened.ok()) << "error " << opened.error;
  EXPECT_TRUE(opened.value->Configure(kDisplayLine).ok());
  EXPECT_TRUE(opened.value->SetRts(true).ok());
  EXPECT_TRUE(opened.value->Purge(comm::Queues::kInput).ok());
  EXPECT_TRUE(opened.value->EndTransfers().ok()) << "nothing to end";
  EXPECT_TRUE(opened.value->Purge(comm::Queues::kBoth).ok());
  EXPECT_TRUE(opened.value->SetRts(false).ok());
  opened.value.reset();
  EXPECT_EQ(server.Received(),
            "ff fd 00 ff fb 00 ff fb 2c "     // DO BINARY, WILL BINARY, WILL COM-PORT: the server spoke first
            "ff fa 2c 01 00 00 00 00 ff f0 "  // the baud rate in use?
            "ff fa 2c 01 00 00 25 80 ff f0 "  // 9600
            "ff fa 2c 02 08 ff f0 "           // 8 data bits
            "ff fa 2c 03 01 ff f0 "           // no parity
            "ff fa 2c 04 01 ff f0 "           // one stop bit
            "ff fa 2c 05 01 ff f0 "           // no flow control
            "ff fa 2c 05 09 ff f0 "           // DTR off
            "ff fa 2c 05 0c ff f0 "           // RTS off, until the connect raises it
            "ff fa 2c 05 0b ff f0 "           // RTS on
            "ff fa 2c 0c 01 ff f0 "           // purge what came in
            "ff fa 2c 0c 03 ff f0 "           // purge both ways
            "ff fa 2c 05 0c ff f0");          // RTS off
}

TEST(NetworkSettingsTest, EachSettingRefusedOrUnansweredFailsWithItsNumber) {
  comm::net::NetComm net({.connect = 1000ms, .answer = 200ms, .turned_away = 200ms});
  // The open's question is command 0; the seven settings are 1 to 7.
  for (int setting = 1; setting <= 7; ++setting) {
    for (const auto answer : {AnsweringServer::Answer::kOther, AnsweringServer::Answer::kNone}) {
      SCOPED_TRACE("setting " + std::to_string(setting) +
                   (answer == AnsweringServer::Answer::kOther ? " refused" : " unanswered"));
      AnsweringServer server([&](int index) { return index == setting ? answer : AnsweringServer::Answer::kSame; });
      comm::Result<std::unique_ptr<comm::Line>> opened = net.Open(server.Name());
      ASSERT_TRUE(opened.ok()) << "error " << opened.error;
      EXPECT_EQ(opened.value->Configure(kDisplayLine).error,
                answer == AnsweringServer::Answer::kOther ? EINVAL : ETIMEDOUT);
      opened.value.reset();
    }
  }
}

// A raw TCP port under an rfc2217:// name: its device gets no telnet, not
// even the requests that would open a session.
TEST_F(NetworkPortTest, ARawTcpServerUnderAnRfc2217NameGetsNoTelnet) {
  for (const bool device_talks : {true, false}) {
    SCOPED_TRACE(device_talks ? "a device that talks" : "a device that says nothing");
    Listener listener;
    std::string received;
    std::thread server([&] {
      const base::UniqueFd client = listener.Accept();
      if (device_talks) Send(client.get(), "OK\r\n");
      received = ReadSome(client.get(), 100);
      WaitForClose(client.get());
    });
    EXPECT_EQ(net.Open(listener.Name("rfc2217")).error, device_talks ? EPROTONOSUPPORT : ETIMEDOUT);
    server.join();
    EXPECT_EQ(HexOf(received), "") << "nothing sent to a server that has not spoken telnet";
  }
}

// What an RFC 2217 open makes of a server's first words, and of none.
TEST_F(NetworkPortTest, AServersSilenceIsATimeOutAndOnlyItsWordsAProtocol) {
  struct Case {
    const char* what;
    std::chrono::milliseconds silent_for;
    std::string says;  // then
    comm::ErrorCode error;
  };
  const std::string agrees("\xFF\xFB\x00\xFF\xFD\x00\xFF\xFD\x2C", 9);
  const std::vector<Case> cases = {
      {"accepts and never speaks (it may still be ending its last client)", 5000ms, "", ETIMEDOUT},
      {"speaks late, after more than an answer's time: still ending its last client", 900ms, agrees, 0},
      {"answers with no telnet at all", 0ms, "login: ", EPROTONOSUPPORT},
      {"refuses the COM-PORT option", 0ms, std::string("\xFF\xFB\x00\xFF\xFD\x00\xFF\xFE\x2C", 9), EPROTONOSUPPORT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Listener listener;
    std::string before_spoke;
    std::thread server([&] {
      const base::UniqueFd client = listener.Accept();
      pollfd watch{client.get(), POLLRDHUP, 0};
      const bool gave_up = ::poll(&watch, 1, static_cast<int>(c.silent_for.count())) != 0;
      std::array<char, 256> chunk{};
      for (ssize_t n = 0; (n = ::recv(client.get(), chunk.data(), chunk.size(), MSG_DONTWAIT)) > 0;) {
        before_spoke.append(chunk.data(), static_cast<std::size_t>(n));
      }
      if (gave_up) return;
      if (!c.says.empty()) Send(client.get(), c.says);
      ReadSome(client.get(), 9);  // the greeting
      if (ReadSome(client.get(), 10).size() == 10) {
        Send(client.get(), std::string("\xFF\xFA\x2C\x65\x00\x00\x25\x80\xFF\xF0", 10));
      }
      WaitForClose(client.get());
    });
    const auto started = Clock::now();
    comm::Result<std::unique_ptr<comm::Line>> opened = net.Open(listener.Name("rfc2217"));
    const auto took = Clock::now() - started;
    EXPECT_EQ(opened.error, c.error);
    if (c.error == ETIMEDOUT) {
      EXPECT_GE(took, kLimits.greeting) << "the first words are waited for that long";
      EXPECT_LT(took, 10s) << "and no longer";
    }
    opened.value.reset();
    server.join();
    EXPECT_EQ(HexOf(before_spoke), "") << "nothing sent before the server spoke";
  }
}

}  // namespace
}  // namespace kalimbor::testing
