// The network backend on Winsock, under Wine, against listeners of the
// test's own on 127.0.0.1 (Wine shares the machine's loopback): raw TCP
// byte for byte and its orderly end, the ways an open fails, a server that
// turns the client away or speaks telnet under socket://, one that goes
// while connected, and a stop of the event wait; and against Debian's
// ser2net on the Linux side, serving the pretend device over RFC 2217.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <future>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "comm/comm.h"
#include "comm/errors.h"
#include "comm/net/net_comm.h"
#include "comm/win32/device_client.h"

namespace kalimbor::testing {
namespace {

using namespace std::chrono_literals;
using comm::Error;
using comm::Means;

// The look for a turn-away has two parts: the open spends up to 100 ms of it, and the first write
// of a raw port lasts until 200 ms have passed since the connect. The raw test measures against
// turned_away, so it follows a change made here.
constexpr comm::net::Limits kLimits{.connect = 2000ms,
                                    .greeting = 1500ms,
                                    .answer = 500ms,
                                    .turned_away = 200ms,
                                    .turned_away_open = 100ms,
                                    .prompt_reply = 100ms};

// A view onto the caller's characters, not a copy: the text has to live until the call that takes
// the bytes is over.
std::span<const std::byte> AsBytes(std::string_view text) { return std::as_bytes(std::span(text)); }

// Sole owner of one Winsock handle, closed when the owner goes. INVALID_SOCKET stands for owning
// nothing. It can be moved into being but not assigned, so a held handle is not overwritten
// unclosed.
class Socket {
 public:
  explicit Socket(SOCKET socket = INVALID_SOCKET) : socket_(socket) {}
  // The source is left with INVALID_SOCKET, so that its destructor does not close the handle a
  // second time.
  Socket(Socket&& other) noexcept : socket_(std::exchange(other.socket_, INVALID_SOCKET)) {}
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  Socket& operator=(Socket&&) = delete;
  ~Socket() { reset(); }
  [[nodiscard]] SOCKET get() const { return socket_; }
  // May be called again, also by the destructor after a test closed the socket early: the second
  // call finds INVALID_SOCKET and does nothing.
  void reset() {
    if (socket_ != INVALID_SOCKET) ::closesocket(socket_);
    socket_ = INVALID_SOCKET;
  }

 private:
  SOCKET socket_;
};

// A listener on 127.0.0.1 and a free port; `listening` false: bound only,
// so that a connect there is refused.
class Listener {
 public:
  // The address is zeroed and its port left at 0, which makes bind choose a free one, so tests do
  // not collide over a fixed number.
  explicit Listener(bool listening = true) : socket_(::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = ::htonl(INADDR_LOOPBACK);
    int size = sizeof address;
    EXPECT_EQ(::bind(socket_.get(), reinterpret_cast<const sockaddr*>(&address), size), 0);
    // Reads back the port that bind chose; Name() builds the address for the client from it.
    EXPECT_EQ(::getsockname(socket_.get(), reinterpret_cast<sockaddr*>(&address), &size), 0);
    port_ = ::ntohs(address.sin_port);
    // Once the socket listens, the system completes connects by itself. That is why a test can
    // call Open and only then Accept, both on one thread.
    if (listening) {
      EXPECT_EQ(::listen(socket_.get(), 4), 0);
    }
  }
  [[nodiscard]] std::string Name(std::string_view scheme) const {
    return std::string(scheme) + "://127.0.0.1:" + std::to_string(port_);
  }
  // The next client, within 10 s.
  Socket Accept() {
    fd_set ready;
    FD_ZERO(&ready);
    FD_SET(socket_.get(), &ready);
    timeval limit{.tv_sec = 10, .tv_usec = 0};
    // Winsock ignores select's first argument. A time-out or an error gives an empty Socket, so a
    // client that does not come cannot hang the test here.
    if (::select(0, &ready, nullptr, nullptr, &limit) != 1) return Socket();
    return Socket(::accept(socket_.get(), nullptr, nullptr));
  }

 private:
  Socket socket_;
  std::uint16_t port_ = 0;
};

// What a client sent, until `count` bytes came or nothing more for 300 ms;
// "" also once the client has closed.
std::string ReadSome(const Socket& socket, std::size_t count, bool* closed = nullptr) {
  std::string got;
  std::array<char, 4096> chunk{};
  while (got.size() < count) {
    fd_set ready;
    FD_ZERO(&ready);
    FD_SET(socket.get(), &ready);
    // The 300 ms start anew for each chunk: they limit the silence, not the whole read.
    timeval limit{.tv_sec = 0, .tv_usec = 300'000};
    if (::select(0, &ready, nullptr, nullptr, &limit) != 1) break;
    // Asks for no more than is still missing, so the result is at most `count` bytes long.
    const int n = ::recv(socket.get(), chunk.data(), static_cast<int>(std::min(chunk.size(), count - got.size())), 0);
    if (n <= 0) {
      // 0 from recv is the peer's orderly end, a negative result an error such as a reset. After a
      // time-out `closed` is left untouched, so the caller sets it to false beforehand.
      if (closed != nullptr) *closed = n == 0;
      break;
    }
    got.append(chunk.data(), static_cast<std::size_t>(n));
  }
  return got;
}

// A failed ASSERT leaves only this function; the calling test goes on.
void Send(const Socket& socket, std::string_view bytes) {
  ASSERT_EQ(::send(socket.get(), bytes.data(), static_cast<int>(bytes.size()), 0), static_cast<int>(bytes.size()));
}

class NetWin32Test : public ::testing::Test {
 protected:
  // Winsock has to be started before the first socket call, so this is done once ahead of all the
  // tests, and balanced by the WSACleanup after the last.
  static void SetUpTestSuite() {
    WSADATA data{};
    ASSERT_EQ(::WSAStartup(MAKEWORD(2, 2), &data), 0);
  }
  static void TearDownTestSuite() { ::WSACleanup(); }

  comm::net::NetComm net{kLimits};
};

TEST_F(NetWin32Test, RawTcpCarriesTheBytesAsTheyAreAndEndsInOrder) {
  Listener listener;
  // Taken before the open, so the time measured below includes all of the time since the connect.
  const auto started = std::chrono::steady_clock::now();
  comm::Result<std::unique_ptr<comm::Line>> opened = net.Open(listener.Name("socket"));
  ASSERT_TRUE(opened.ok()) << "error " << opened.error;
  const Socket server = listener.Accept();
  comm::Line& port = *opened.value;
  EXPECT_TRUE(port.Configure(comm::LineSettings{}).ok());
  EXPECT_TRUE(port.SetRts(true).ok());
  EXPECT_EQ(port.ReadModemLines().value, comm::ModemLines{});
  EXPECT_EQ(port.TakeErrors().value.output_queued, 0U) << "Winsock tells no send queue";

  // The length is given because the frame holds 0x00 bytes, at which a plain literal would end. It
  // also holds 0xFF twice, which telnet would double and raw TCP must not.
  const std::string frame("\x00Zlt\xFD k\xF4\xF2 \xFF\x00x\xFF", 14);
  const comm::Result<std::size_t> written = port.Write(AsBytes(frame), std::nullopt);
  EXPECT_TRUE(written.ok()) << written.error;
  EXPECT_EQ(written.value, frame.size());
  // The first write outlasts the turn-away's time from the connect.
  EXPECT_GE(std::chrono::steady_clock::now() - started, kLimits.turned_away);
  // Asks for 100 bytes where 14 are due, so that any added byte would be read too; the silence
  // then ends the read.
  EXPECT_EQ(ReadSome(server, 100), frame) << "no byte added, none doubled";
  opened.value.reset();
  bool closed = false;
  EXPECT_EQ(ReadSome(server, 1, &closed), "");
  EXPECT_TRUE(closed) << "an orderly end, not a reset";
}

TEST_F(NetWin32Test, OpenFailuresSayWhatTheyMean) {
  {
    // The bound socket keeps the port taken while nothing listens on it, so the connect has nobody
    // to answer it.
    Listener bound(false);
    const comm::ErrorCode refused = net.Open(bound.Name("rfc2217")).error;
    EXPECT_TRUE(Means(refused, Error::kRefused)) << refused;
  }
  // In turn: no host, no port, port 0, a bracket left open, and a port above 65535.
  for (const char* name :
       {"rfc2217://", "rfc2217://127.0.0.1", "socket://127.0.0.1:0", "socket://[::1:5", "rfc2217://127.0.0.1:99999"}) {
    EXPECT_TRUE(Means(net.Open(name).error, Error::kInvalid)) << name;
  }
  // The .invalid domain is reserved and has no hosts, but how the look-up fails depends on the
  // machine's resolver, so three meanings will do.
  const comm::ErrorCode unknown = net.Open("socket://no-such-till.invalid:4001").error;
  EXPECT_TRUE(Means(unknown, Error::kNoAddress) || Means(unknown, Error::kLookUpFailed) ||
              Means(unknown, Error::kTimedOut))
      << unknown;
}

TEST_F(NetWin32Test, AServerThatTurnsTheClientAwayIsAnOpenFailure) {
  Listener listener;
  std::thread server([&] {
    for (int i = 0; i < 2; ++i) {
      const Socket client = listener.Accept();
      if (i == 1) Send(client, "\xFF\xFD\x2C");  // DO COM-PORT first, like ser2net
      Send(client, "Port already in use\r\n");
    }
  });
  EXPECT_TRUE(Means(net.Open(listener.Name("socket")).error, Error::kServerBusy));
  EXPECT_TRUE(Means(net.Open(listener.Name("rfc2217")).error, Error::kServerBusy));
  server.join();
}

TEST_F(NetWin32Test, ATelnetServerUnderARawNameGetsNoFrame) {
  Listener listener;
  std::string received;
  std::thread server([&] {
    const Socket client = listener.Accept();
    Send(client, "\xFF\xFB\x01\xFF\xFD\x2C");  // WILL ECHO, DO COM-PORT
    received = ReadSome(client, 100);
  });
  comm::Result<std::unique_ptr<comm::Line>> opened = net.Open(listener.Name("socket"));
  // Both outcomes are right: the server's requests may arrive during the open's short look, or on
  // a busy machine only after it, and then the first write reports them.
  if (opened.ok()) {
    EXPECT_TRUE(Means(opened.value->Write(AsBytes("\x00x\xFF"), std::nullopt).error, Error::kSpeaksTelnet));
    opened.value.reset();
  } else {
    EXPECT_TRUE(Means(opened.error, Error::kSpeaksTelnet)) << opened.error;
  }
  server.join();
  // Read only after the join, since the server's thread writes `received`.
  EXPECT_EQ(received, "");
}

TEST_F(NetWin32Test, AServerGoneWhileConnectedIsAHangUpAndAStopEndsTheWait) {
  Listener listener;
  comm::Result<std::unique_ptr<comm::Line>> opened = net.Open(listener.Name("socket"));
  ASSERT_TRUE(opened.ok()) << "error " << opened.error;
  Socket server = listener.Accept();
  comm::Line& port = *opened.value;
  // This first write uses up the turn-away's time. Without it, the close further down could count
  // as a server turning the client away, not as a hang-up.
  ASSERT_TRUE(port.Write(AsBytes("\x00"
                                 "a\xFF"),
                         std::nullopt)
                  .ok());

  // The event wait of a raw port has nothing to report, until its stop.
  const std::shared_ptr<comm::WaitStop> stop = port.MakeWaitStop().value;
  ASSERT_NE(stop, nullptr);
  // The future is declared after the port and the stop that its thread uses, so it is destroyed
  // first, and its destructor waits for that thread.
  std::future<comm::WaitResult> waited = std::async(std::launch::async, [&] { return port.WaitEvents(*stop); });
  // Running into the time-out is the wanted result: the wait is still going on.
  EXPECT_EQ(waited.wait_for(200ms), std::future_status::timeout);
  stop->Set();
  ASSERT_EQ(waited.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(waited.get().outcome, comm::WaitOutcome::kStopped);

  server.reset();
  const auto give_up = std::chrono::steady_clock::now() + 10s;
  comm::ErrorCode error = 0;
  // The server's close may take a moment to be noticed and a write may still succeed until then,
  // so writes are repeated until one fails, for 10 s at most.
  while (error == 0 && std::chrono::steady_clock::now() < give_up) {
    error = port.Write(AsBytes("\x00"
                               "b\xFF"),
                       std::chrono::steady_clock::now() + 2s)
                .error;
  }
  EXPECT_TRUE(Means(error, Error::kHungUp)) << error;
  EXPECT_TRUE(Means(port.EndTransfers().error, Error::kHungUp));
}

// The pretend device behind ser2net, which the device program started
// (tests/support/wine/com_device.cpp): the settings, the lines and the
// frame reach it, and its DSR comes back as an event.
TEST_F(NetWin32Test, Rfc2217ThroughSer2netReachesTheDevice) {
  const char* where = std::getenv("KALIMBOR_RFC2217");  // NOLINT(concurrency-mt-unsafe): read only
  ASSERT_NE(where, nullptr) << "run through wine-run with the pretend device and its ser2net";
  DeviceClient device;
  comm::Result<std::unique_ptr<comm::Line>> opened = net.Open(std::string("rfc2217://") + where);
  ASSERT_TRUE(opened.ok()) << "error " << opened.error;
  comm::Line& port = *opened.value;
  ASSERT_TRUE(port.Configure(comm::LineSettings{}).ok());
  // The default settings have RTS and DTR off, so Configure has to lower both before SetRts raises
  // the one.
  EXPECT_EQ(device.Ask("lines"), "rts=0 dtr=0");
  ASSERT_TRUE(port.SetRts(true).ok());
  EXPECT_EQ(device.Ask("lines"), "rts=1 dtr=0");
  const std::vector<std::byte> frame = Bytes({0x00, 0x44, 0x6F, 0x62, 0x72, 0xFD, 0x20, 0x64, 0x65, 0xF2, 0xFF});
  const comm::Result<std::size_t> written = port.Write(frame, std::chrono::steady_clock::now() + 5s);
  EXPECT_TRUE(written.ok()) << written.error;
  // Asks for 12 bytes where 11 are due: if the closing 0xFF, doubled on its way through telnet,
  // reached the device as two, the extra byte would show.
  EXPECT_EQ(Hex(device.Read(frame.size() + 1)), "00446f6272fd206465f2ff");

  ASSERT_TRUE(port.SetEventMask(comm::event::kDsr).ok());
  const std::shared_ptr<comm::WaitStop> stop = port.MakeWaitStop().value;
  ASSERT_NE(stop, nullptr);
  // The mask is set and the wait started before DSR rises, so the change comes as an event to a
  // waiting port.
  std::future<comm::WaitResult> waited = std::async(std::launch::async, [&] { return port.WaitEvents(*stop); });
  device.SetDsr(true);
  // ser2net looks at the device's lines once a second.
  if (waited.wait_for(10s) != std::future_status::ready) {
    ADD_FAILURE() << "no DSR event";
    // Without the stop, the get() below would block for good when no event comes.
    stop->Set();
  }
  const comm::WaitResult result = waited.get();
  EXPECT_EQ(result.outcome, comm::WaitOutcome::kEvents);
  EXPECT_NE(result.events & comm::event::kDsr, 0U);
  EXPECT_TRUE(port.ReadModemLines().value.dsr);
  device.SetDsr(false);
}

}  // namespace
}  // namespace kalimbor::testing
