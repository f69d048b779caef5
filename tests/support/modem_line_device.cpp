// A device for the real program: a pseudo-terminal with modem lines that a
// test script drives. Prints "slave PATH" and "state PATH", then answers
// one command per line on its standard input with one line:
//   dsr on | dsr off     the device's DSR level       -> "ok"
//   lines                the program's RTS and DTR    -> "rts=1 dtr=0"
//   blocked              threads waiting for a change -> a number
//   pixel FILE X Y       a pixel of an xwd(1) capture -> "rrggbb" or "error ..."
//   fill                 the device stops reading: what the port sends
//                        backs up until the next write stalls -> "ok"
//   read                 what the port sent since the last read, once
//                        nothing more comes for 300 ms -> hex, or "none"
//   hangup               the device is pulled out: it hangs up, and every
//                        call on the port fails with EIO -> "ok"
//   chatter on | off     the device sends a byte every 2 ms, as one that
//                        reports its state unasked, or stops -> "ok"
// With --no-lines the pty keeps having no modem lines at all.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/modem_lines.h"
#include "support/pty.h"

namespace {

std::uint32_t BigEndian(const std::vector<unsigned char>& bytes, std::size_t at) {
  return (std::uint32_t{bytes[at]} << 24U) | (std::uint32_t{bytes[at + 1]} << 16U) |
         (std::uint32_t{bytes[at + 2]} << 8U) | std::uint32_t{bytes[at + 3]};
}

// One pixel of a 24- or 32-bit ZPixmap capture, as xwd writes it.
std::string Pixel(const std::string& path, std::uint32_t x, std::uint32_t y) {
  std::ifstream file(path, std::ios::binary);
  const std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  constexpr std::size_t kHeader = 100;
  if (bytes.size() < kHeader) return "error short file";
  const auto field = [&](int index) { return BigEndian(bytes, static_cast<std::size_t>(index) * 4); };
  const std::uint32_t header_size = field(0);
  const std::uint32_t width = field(4);
  const std::uint32_t height = field(5);
  const std::uint32_t byte_order = field(7);
  const std::uint32_t bits_per_pixel = field(11);
  const std::uint32_t bytes_per_line = field(12);
  const std::uint32_t colours = field(19);
  if (field(2) != 2 || bits_per_pixel != 32) return "error not a 32-bit ZPixmap";
  if (x >= width || y >= height) return "error outside the capture";
  const std::size_t at =
      std::size_t{header_size} + std::size_t{colours} * 12 + std::size_t{y} * bytes_per_line + std::size_t{x} * 4;
  if (at + 4 > bytes.size()) return "error truncated";
  std::uint32_t value = 0;
  for (int i = 0; i < 4; ++i) {
    const std::size_t index = byte_order == 0 ? at + 3 - static_cast<std::size_t>(i) : at + static_cast<std::size_t>(i);
    value = (value << 8U) | bytes[index];
  }
  std::ostringstream text;
  text << std::hex << std::setw(6) << std::setfill('0') << (value & 0xFFFFFFU);
  return text.str();
}

// Writes into the slave's side until the pty's buffer toward the master,
// which nobody reads, is full. Root opens the slave past the holder's lock.
// The kernel moves what was written into the master's buffer a moment
// later, which makes room again, so the filling goes on until a pause
// leaves none.
bool Fill(const std::string& slave) {
  const kalimbor::base::UniqueFd fd(::open(slave.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd.valid()) return false;
  const std::array<char, 4096> block{};
  for (int round = 0; round < 100; ++round) {
    bool took = false;
    // Smaller and smaller writes, down to single bytes: the last room left
    // is less than a block.
    for (std::size_t size = block.size(); size > 0; size /= 2) {
      while (::write(fd.get(), block.data(), size) > 0) took = true;
      if (errno != EAGAIN) return false;
    }
    if (!took && round > 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  const bool lend_lines = !(argc > 1 && std::string(argv[1]) == "--no-lines");
  kalimbor::testing::Pty pty;
  std::optional<kalimbor::testing::ModemLines> lines;
  if (lend_lines) lines.emplace(pty.slave_path());
  std::cout << "slave " << pty.slave_path() << "\nstate " << kalimbor::testing::ModemLines::StatePath() << std::endl;

  // Written while nobody reads may fail or fill up: the device goes on.
  std::atomic<bool> chattering{false};
  std::atomic<bool> ending{false};
  const int master = pty.master();
  std::thread chatter([&] {
    while (!ending) {
      if (chattering) [[maybe_unused]]
        const ssize_t sent = ::write(master, ".", 1);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  const auto end_chatter = [&] {
    ending = true;
    if (chatter.joinable()) chatter.join();
  };

  std::string command;
  while (std::getline(std::cin, command)) {
    std::istringstream words(command);
    std::string verb;
    words >> verb;
    if (verb == "dsr" && lines) {
      std::string level;
      words >> level;
      lines->SetInputs(level == "on" ? TIOCM_DSR : 0);
      std::cout << "ok" << std::endl;
    } else if (verb == "lines" && lines) {
      const std::uint32_t now = lines->Lines();
      std::cout << "rts=" << ((now & TIOCM_RTS) != 0 ? 1 : 0) << " dtr=" << ((now & TIOCM_DTR) != 0 ? 1 : 0)
                << std::endl;
    } else if (verb == "blocked" && lines) {
      std::cout << lines->Blocked() << std::endl;
    } else if (verb == "pixel") {
      std::string path;
      std::uint32_t x = 0;
      std::uint32_t y = 0;
      words >> path >> x >> y;
      std::cout << Pixel(path, x, y) << std::endl;
    } else if (verb == "read") {
      const std::vector<std::byte> sent = pty.ReceiveUntilQuiet(std::chrono::milliseconds(300));
      std::ostringstream hex;
      for (const std::byte b : sent) hex << std::hex << std::setw(2) << std::setfill('0') << std::to_integer<int>(b);
      std::cout << (sent.empty() ? std::string("none") : hex.str()) << std::endl;
    } else if (verb == "hangup") {
      if (lines) lines->SetMode(kalimbor::testing::ModemMode::kHungUp);
      end_chatter();
      pty.CloseMaster();
      std::cout << "ok" << std::endl;
    } else if (verb == "chatter") {
      std::string on;
      words >> on;
      if (on == "on") {
        // Raw, as ser2net sets it while it serves: no echo between clients.
        termios raw{};
        ::tcgetattr(pty.master(), &raw);
        ::cfmakeraw(&raw);
        ::tcsetattr(pty.master(), TCSANOW, &raw);
      }
      chattering = on == "on";
      std::cout << "ok" << std::endl;
    } else if (verb == "fill") {
      std::cout << (Fill(pty.slave_path()) ? "ok" : "error cannot fill") << std::endl;
    } else {
      std::cout << "error unknown command: " << command << std::endl;
    }
  }
  end_chatter();
  return 0;
}
