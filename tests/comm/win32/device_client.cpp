/*
 * Talks to the device over one loopback TCP connection, sending a command line and taking one line
 * back as its answer. Ask does the whole exchange, and Read and SetDsr are built on it. Nothing
 * but order ties an answer to its command, so each exchange must end before the next begins. Bytes
 * received beyond an answer's newline stay in pending_ for the next call.
 */
#include "comm/win32/device_client.h"

#include <ws2tcpip.h>

#include <array>
#include <charconv>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

namespace kalimbor::testing {

namespace {

// The longest answer taken: a full pseudo-terminal's bytes, as hex.
constexpr std::size_t kLongestAnswer = std::size_t{16} << 20;

}  // namespace

DeviceClient::DeviceClient() {
  WSADATA data{};
  if (::WSAStartup(MAKEWORD(2, 2), &data) != 0) {
    ADD_FAILURE() << "WSAStartup failed";
    return;
  }
  const char* where = std::getenv("KALIMBOR_COM_DEVICE");  // NOLINT(concurrency-mt-unsafe): read only
  const std::string_view address = where == nullptr ? "" : where;
  const std::size_t colon = address.rfind(':');
  int port = 0;
  // The test for npos must come first: npos + 1 wraps to 0, and a bare "7000" would then pass as a
  // port.
  if (colon == std::string_view::npos ||
      std::from_chars(address.data() + colon + 1, address.data() + address.size(), port).ec != std::errc{}) {
    ADD_FAILURE() << "KALIMBOR_COM_DEVICE names no device (run the test through wine-run --device)";
    return;
  }
  socket_ = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in peer{};
  peer.sin_family = AF_INET;
  peer.sin_port = ::htons(static_cast<u_short>(port));
  // The connection goes to loopback whatever host the variable names; that part only shows in the
  // failure message.
  peer.sin_addr.s_addr = ::htonl(INADDR_LOOPBACK);
  if (socket_ == INVALID_SOCKET || ::connect(socket_, reinterpret_cast<const sockaddr*>(&peer), sizeof peer) != 0) {
    ADD_FAILURE() << "no connection to the device at " << address << ": " << ::WSAGetLastError();
    return;
  }
  // Every answer within 30 s, or the test fails rather than hangs.
  const DWORD limit = 30000;
  ::setsockopt(socket_, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&limit), sizeof limit);
}

DeviceClient::~DeviceClient() {
  if (socket_ != INVALID_SOCKET) ::closesocket(socket_);
  ::WSACleanup();
}

std::string DeviceClient::Ask(std::string_view command) {
  if (socket_ == INVALID_SOCKET) return {};
  std::string line(command);
  line += '\n';
  std::string_view rest = line;
  // send may take only part of the line, so the loop goes on with the rest.
  while (!rest.empty()) {
    const int sent = ::send(socket_, rest.data(), static_cast<int>(rest.size()), 0);
    if (sent <= 0) {
      ADD_FAILURE() << "the device took no command: " << command;
      return {};
    }
    rest.remove_prefix(static_cast<std::size_t>(sent));
  }
  std::array<char, 65536> chunk{};
  // pending_ is searched before the first recv, so an answer already there is taken without
  // waiting.
  for (std::size_t end = pending_.find('\n'); end == std::string::npos; end = pending_.find('\n')) {
    const int got = ::recv(socket_, chunk.data(), static_cast<int>(chunk.size()), 0);
    // recv gives 0 when the device has closed the connection and a negative value on an error or
    // the receive timeout. The size is checked before the append, so pending_ can pass the limit
    // by up to one chunk.
    if (got <= 0 || pending_.size() > kLongestAnswer) {
      ADD_FAILURE() << "the device did not answer: " << command;
      return {};
    }
    pending_.append(chunk.data(), static_cast<std::size_t>(got));
  }
  const std::size_t end = pending_.find('\n');
  std::string answer = pending_.substr(0, end);
  // The newline goes too: "ok\nab" answers "ok" and leaves "ab".
  pending_.erase(0, end + 1);
  return answer;
}

std::vector<std::byte> DeviceClient::Read(std::size_t most, int quiet_ms) {
  const std::string answer = Ask("read " + std::to_string(most) + " " + std::to_string(quiet_ms));
  std::vector<std::byte> bytes;
  if (answer == "none") return bytes;
  // Two digits make a byte: "4a0d" gives 0x4a, 0x0d. Writing the bound as i + 1 keeps the "" of a
  // failed Ask from underflowing, and it yields no bytes.
  for (std::size_t i = 0; i + 1 < answer.size(); i += 2) {
    unsigned int value = 0;
    std::from_chars(answer.data() + i, answer.data() + i + 2, value, 16);
    bytes.push_back(static_cast<std::byte>(value));
  }
  return bytes;
}

// Returns only after the device has answered, so what the test does next comes after that "ok".
void DeviceClient::SetDsr(bool on) { EXPECT_EQ(Ask(on ? "dsr 1" : "dsr 0"), "ok"); }

std::vector<std::byte> Bytes(std::initializer_list<unsigned char> values) {
  std::vector<std::byte> bytes;
  for (const unsigned char value : values) bytes.push_back(std::byte{value});
  return bytes;
}

// Two lowercase digits a byte, high half first, so 0x0a becomes "0a" and keeps its zero.
std::string Hex(std::span<const std::byte> bytes) {
  static constexpr std::string_view kDigits = "0123456789abcdef";
  std::string text;
  for (const std::byte byte : bytes) {
    const auto value = std::to_integer<unsigned int>(byte);
    text += kDigits[value >> 4U];
    text += kDigits[value & 0x0FU];
  }
  return text;
}

}  // namespace kalimbor::testing
