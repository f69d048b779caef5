// The pretend device of the tests under Wine, a Linux program that
// wine-run starts beside them: a pseudo-terminal lent modem lines (the
// modem-line library, which wine-run also preloads into Wine), mapped as
// COM1. It tells wine-run so ("com 1 PATH"), and where the test program
// reaches it ("env KALIMBOR_COM_DEVICE=127.0.0.1:PORT"), then "ready".
//
// The test program connects to that port and sends one command a line;
// each gets one line back:
//   dsr 1 | dsr 0      the device's DSR level                    -> ok
//   storm COUNT SEED   DSR changes COUNT times, 0 to 2 ms apart,
//                      from where it is                          -> ok LEVEL
//   lines              the program's RTS and DTR                 -> rts=1 dtr=0
//   termios            how the program has set the line          -> 9600 8N1 raw
//   read MAX QUIET     what the port sent, up to MAX bytes, once
//                      nothing more comes for QUIET ms           -> hex, or none
//   send HEX           the device sends these bytes              -> ok
//   fill               the device stops reading: what the port
//                      sends backs up until the next write
//                      stalls (zeros written into the pty's
//                      buffer toward the device, which the next
//                      read returns first)                       -> ok
//   hangup             the device is pulled out: the pty hangs
//                      up and every modem-line call fails (EIO)  -> ok
// It reads what the port sends only when asked to, so a write backs up
// once the pseudo-terminal's buffer is full. One connection at a time;
// SIGTERM ends it.
//
// With KALIMBOR_COM_DEVICE_SER2NET naming Debian's ser2net (and
// KALIMBOR_COM_DEVICE_PRELOAD the modem-line library, preloaded into it),
// it also starts ser2net serving the same device over RFC 2217 on
// 127.0.0.1, and says where ("env KALIMBOR_RFC2217=127.0.0.1:PORT"), so
// that the network backend under Wine reaches a real server's device.
// wine-run ends ser2net with the rest of the namespace.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "support/modem_lines.h"

namespace {

using Clock = std::chrono::steady_clock;

// The longest command taken; longer ones end the connection.
constexpr std::size_t kLongestCommand = 1 << 16;

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  [[nodiscard]] int get() const { return fd_; }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

// The stop: SIGTERM's handler writes to this pipe.
int stop_pipe_write = -1;
void OnTerm(int /*signal*/) {
  const char byte = 0;
  [[maybe_unused]] const ssize_t wrote = ::write(stop_pipe_write, &byte, 1);
}

bool Readable(int fd, int stop, int timeout_ms, bool& stopped) {
  std::array<pollfd, 2> watched{{{fd, POLLIN, 0}, {stop, POLLIN, 0}}};
  const int polled = ::poll(watched.data(), watched.size(), timeout_ms);
  stopped = polled > 0 && (watched[1].revents & POLLIN) != 0;
  return polled > 0 && watched[0].revents != 0;
}

std::string Hex(const std::vector<unsigned char>& bytes) {
  static constexpr std::string_view kDigits = "0123456789abcdef";
  std::string text;
  for (const unsigned char byte : bytes) {
    text += kDigits[byte >> 4U];
    text += kDigits[byte & 0x0FU];
  }
  return text;
}

std::optional<std::vector<unsigned char>> Unhex(std::string_view text) {
  if (text.size() % 2 != 0) return std::nullopt;
  std::vector<unsigned char> bytes;
  for (std::size_t i = 0; i < text.size(); i += 2) {
    unsigned int value = 0;
    const auto [end, error] = std::from_chars(text.data() + i, text.data() + i + 2, value, 16);
    if (error != std::errc{} || end != text.data() + i + 2) return std::nullopt;
    bytes.push_back(static_cast<unsigned char>(value));
  }
  return bytes;
}

class Device {
 public:
  Device() : master_(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC)) {
    std::array<char, 128> name{};
    if (master_.get() < 0 || ::grantpt(master_.get()) != 0 || ::unlockpt(master_.get()) != 0 ||
        ::ptsname_r(master_.get(), name.data(), name.size()) != 0) {
      throw std::runtime_error("no pseudo-terminal");
    }
    slave_ = name.data();
    const int flags = ::fcntl(master_.get(), F_GETFL);
    ::fcntl(master_.get(), F_SETFL, flags | O_NONBLOCK);
    lines_.emplace(slave_);
  }

  [[nodiscard]] const std::string& slave() const { return slave_; }

  std::string Answer(const std::string& command) {
    std::istringstream words(command);
    std::string verb;
    words >> verb;
    if (verb == "dsr") {
      int level = 0;
      words >> level;
      SetDsr(level != 0);
      return "ok";
    }
    if (verb == "storm") {
      std::uint32_t count = 0;
      std::uint32_t seed = 0;
      words >> count >> seed;
      std::mt19937 random(seed);
      std::uniform_int_distribution<int> pause_us(0, 2000);
      for (std::uint32_t i = 0; i < count; ++i) {
        SetDsr(!dsr_);
        std::this_thread::sleep_for(std::chrono::microseconds(pause_us(random)));
      }
      return std::string("ok ") + (dsr_ ? "1" : "0");
    }
    if (verb == "lines") {
      const std::uint32_t now = lines_->Lines();
      return std::string("rts=") + ((now & TIOCM_RTS) != 0 ? "1" : "0") +
             " dtr=" + ((now & TIOCM_DTR) != 0 ? "1" : "0");
    }
    if (verb == "termios") return Termios();
    if (verb == "read") {
      std::size_t most = 0;
      int quiet = 0;
      words >> most >> quiet;
      const std::vector<unsigned char> got = Read(most, quiet);
      return got.empty() ? "none" : Hex(got);
    }
    if (verb == "send") {
      std::string hex;
      words >> hex;
      const std::optional<std::vector<unsigned char>> bytes = Unhex(hex);
      if (!bytes) return "error not hex";
      const ssize_t wrote = ::write(master_.get(), bytes->data(), bytes->size());
      return wrote == static_cast<ssize_t>(bytes->size()) ? "ok" : "error short write";
    }
    if (verb == "fill") return Fill() ? "ok" : "error cannot fill";
    if (verb == "hangup") {
      lines_->SetMode(kalimbor::testing::ModemMode::kHungUp);
      master_.reset();
      return "ok";
    }
    return "error unknown command: " + command;
  }

 private:
  void SetDsr(bool on) {
    dsr_ = on;
    lines_->SetInputs(on ? TIOCM_DSR : 0);
  }

  // The slave's settings: the kernel answers for the slave on the master.
  std::string Termios() const {
    termios tio{};
    if (::tcgetattr(master_.get(), &tio) != 0) return "error tcgetattr";
    const speed_t speed = ::cfgetospeed(&tio);
    const char* rate = speed == B9600 ? "9600" : speed == B19200 ? "19200" : "other";
    const tcflag_t size = tio.c_cflag & CSIZE;
    const char bits = size == CS5 ? '5' : size == CS6 ? '6' : size == CS7 ? '7' : '8';
    const char parity = (tio.c_cflag & PARENB) == 0 ? 'N' : (tio.c_cflag & PARODD) != 0 ? 'O' : 'E';
    const char stop = (tio.c_cflag & CSTOPB) != 0 ? '2' : '1';
    const bool raw = (tio.c_oflag & OPOST) == 0 && (tio.c_lflag & (ICANON | ECHO | ISIG)) == 0 &&
                     (tio.c_iflag & (ICRNL | INLCR | IGNCR | ISTRIP | IXON)) == 0;
    std::string text = std::string(rate) + " " + bits + parity + stop + (raw ? " raw" : " cooked");
    if ((tio.c_cflag & CRTSCTS) != 0) text += " rtscts";
    return text;
  }

  // Writes into the slave's side until the buffer toward the master, which
  // nobody reads now, is full. The kernel moves what was written into the
  // master's buffer a moment later, which makes room again, so the filling
  // goes on until a pause leaves none.
  [[nodiscard]] bool Fill() const {
    const Fd fd(::open(slave_.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (fd.get() < 0) return false;
    const std::array<char, 4096> block{};
    for (int round = 0; round < 100; ++round) {
      bool took = false;
      // Smaller and smaller writes, down to single bytes: the last room
      // left is less than a block.
      for (std::size_t size = block.size(); size > 0; size /= 2) {
        while (::write(fd.get(), block.data(), size) > 0) took = true;
        if (errno != EAGAIN) return false;
      }
      if (!took && round > 0) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

  std::vector<unsigned char> Read(std::size_t most, int quiet_ms) const {
    std::vector<unsigned char> got;
    std::array<unsigned char, 4096> chunk{};
    while (got.size() < most) {
      pollfd ready{master_.get(), POLLIN, 0};
      if (::poll(&ready, 1, quiet_ms) <= 0) break;
      const ssize_t read = ::read(master_.get(), chunk.data(), std::min(chunk.size(), most - got.size()));
      if (read > 0) {
        got.insert(got.end(), chunk.begin(), chunk.begin() + read);
      } else if (read == 0 || errno != EAGAIN) {
        break;  // EIO: nobody has the slave open; nothing more comes
      }
    }
    return got;
  }

  Fd master_;
  std::string slave_;
  std::optional<kalimbor::testing::ModemLines> lines_;
  bool dsr_ = false;
};

// Serves one connection until it ends or the stop comes; false on the stop.
bool Serve(Device& device, int connection, int stop) {
  std::string pending;
  std::array<char, 4096> chunk{};
  for (;;) {
    bool stopped = false;
    if (!Readable(connection, stop, -1, stopped)) {
      if (stopped) return false;
      continue;
    }
    const ssize_t got = ::recv(connection, chunk.data(), chunk.size(), 0);
    if (got <= 0) return true;
    pending.append(chunk.data(), static_cast<std::size_t>(got));
    if (pending.size() > kLongestCommand) return true;
    for (std::size_t end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
      std::string command = pending.substr(0, end);
      pending.erase(0, end + 1);
      if (!command.empty() && command.back() == '\r') command.pop_back();
      const std::string answer = device.Answer(command) + "\n";
      std::string_view rest = answer;
      while (!rest.empty()) {
        const ssize_t sent = ::send(connection, rest.data(), rest.size(), MSG_NOSIGNAL);
        if (sent <= 0) return true;
        rest.remove_prefix(static_cast<std::size_t>(sent));
      }
    }
  }
}

// A port of 127.0.0.1 that nobody listens on now.
std::uint16_t FreePort() {
  const Fd probe(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (::bind(probe.get(), reinterpret_cast<const sockaddr*>(&address), length) != 0 ||
      ::getsockname(probe.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return 0;
  }
  return ntohs(address.sin_port);
}

bool Listens(std::uint16_t port) {
  const Fd probe(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return ::connect(probe.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
}

// ser2net on `device` over RFC 2217, once it listens; its port, or 0.
std::uint16_t StartSer2net(const std::string& ser2net, const std::string& preload, const std::string& device) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    const std::uint16_t port = FreePort();
    if (port == 0) return 0;
    // '#' stands for a line break in -Y strings.
    std::string config = "connection: &display#  accepter: telnet(rfc2217),tcp,127.0.0.1," + std::to_string(port) +
                         "#  connector: serialdev," + device + ",9600n81,local#  options:#    kickolduser: false";
    std::vector<std::string> argv = {ser2net, "-n", "-u", "-P", "/dev/null", "-Y", config};
    std::vector<std::string> env;
    for (char** entry = environ; *entry != nullptr; ++entry) env.emplace_back(*entry);
    if (!preload.empty()) env.push_back("LD_PRELOAD=" + preload);
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (std::string& arg : argv) args.push_back(arg.data());
    args.push_back(nullptr);
    std::vector<char*> envp;
    envp.reserve(env.size() + 1);
    for (std::string& entry : env) envp.push_back(entry.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return 0;
    const auto give_up = Clock::now() + std::chrono::seconds(10);
    while (Clock::now() < give_up) {
      if (Listens(port)) return port;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::kill(pid, SIGKILL);
  }
  return 0;
}

}  // namespace

int main() {
  std::array<int, 2> stop{};
  if (::pipe2(stop.data(), O_CLOEXEC) != 0) return 1;
  stop_pipe_write = stop[1];
  struct sigaction action {};
  action.sa_handler = &OnTerm;
  ::sigaction(SIGTERM, &action, nullptr);

  try {
    Device device;
    const Fd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener.get(), 4) != 0 ||
        ::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      std::cerr << "com_device: no listener on 127.0.0.1\n";
      return 1;
    }
    std::cout << "com 1 " << device.slave() << "\nenv KALIMBOR_COM_DEVICE=127.0.0.1:" << ntohs(address.sin_port)
              << "\n";
    // NOLINTNEXTLINE(concurrency-mt-unsafe): one thread yet
    if (const char* ser2net = std::getenv("KALIMBOR_COM_DEVICE_SER2NET"); ser2net != nullptr && *ser2net != '\0') {
      const char* preload = std::getenv("KALIMBOR_COM_DEVICE_PRELOAD");  // NOLINT(concurrency-mt-unsafe)
      const std::uint16_t port = StartSer2net(ser2net, preload != nullptr ? preload : "", device.slave());
      if (port == 0) {
        std::cerr << "com_device: ser2net did not listen\n";
        return 1;
      }
      std::cout << "env KALIMBOR_RFC2217=127.0.0.1:" << port << "\n";
    }
    std::cout << "ready" << std::endl;
    for (;;) {
      bool stopped = false;
      if (!Readable(listener.get(), stop[0], -1, stopped)) {
        if (stopped) return 0;
        continue;
      }
      const Fd connection(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (connection.get() < 0) continue;
      if (!Serve(device, connection.get(), stop[0])) return 0;
    }
  } catch (const std::exception& e) {
    std::cerr << "com_device: " << e.what() << "\n";
    return 1;
  }
}
