// The real program's --serve on a pseudo-terminal lent modem lines by the
// preloaded library, in a runtime directory of the test's own; the frames
// the device gets, each as it came. Header only: the including test
// defines KALIMBOR_PROGRAM and KALIMBOR_MODEM_LINES_LIBRARY. The test's
// thread.
#pragma once

#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "support/holder_client.h"
#include "support/modem_lines.h"
#include "support/program.h"
#include "support/pty.h"

namespace kalimbor::testing {

// A frame as it reached the device, and when.
struct Arrival {
  std::string frame;
  std::chrono::steady_clock::time_point at;
};

inline std::string Frame(const std::string& text) { return std::string(1, '\0') + text + "\xFF"; }

// The libraries of the window that `pid` has mapped, by the start of
// their file names: none, for a program without a window.
inline std::vector<std::string> WindowLibrariesMapped(pid_t pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/maps");
  const std::string maps((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  std::vector<std::string> found;
  for (const char* library : {"libQt6Gui", "libQt6Widgets", "libQt6DBus", "libxcb", "libX11", "libfontconfig",
                              "libfreetype", "libGL", "kalimbor-window.so"}) {
    if (maps.find(std::string("/") + library) != std::string::npos) found.emplace_back(library);
  }
  return found;
}

// The Qt and ICU libraries `pid` has mapped, by their file names: none, for
// the program without its window.
inline std::vector<std::string> QtOrIcuMapped(pid_t pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/maps");
  std::vector<std::string> found;
  for (std::string line; std::getline(file, line);) {
    const std::size_t slash = line.rfind('/');
    if (slash == std::string::npos) continue;
    const std::string name = line.substr(slash + 1);
    if ((name.starts_with("libQt") || name.starts_with("libicu")) &&
        std::find(found.begin(), found.end(), name) == found.end()) {
      found.push_back(name);
    }
  }
  return found;
}

class ServeFixture : public ::testing::Test {
 protected:
  using Clock = std::chrono::steady_clock;

  void SetUp() override {
    std::string pattern = "/tmp/kalimbor-serve-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root = pattern;
    runtime = root + "/runtime";
    std::filesystem::create_directory(runtime);
    ::chmod(runtime.c_str(), 0700);
    lines.emplace(pty.slave_path());
  }
  void TearDown() override {
    service.reset();
    std::filesystem::remove_all(root);
  }

  [[nodiscard]] std::vector<std::string> Environment() const {
    return {"XDG_RUNTIME_DIR=" + runtime, "XDG_CONFIG_HOME=" + root + "/config", "LANG=C.UTF-8",
            std::string("LD_PRELOAD=") + KALIMBOR_MODEM_LINES_LIBRARY,
            "ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=1"};
  }

  // Starts --serve on the pty, with `extra` options, and waits for its
  // socket and RTS.
  void Serve(const std::vector<std::string>& extra = {}) {
    std::vector<std::string> arguments = {"--serve", "--port", pty.slave_path()};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    service.emplace(KALIMBOR_PROGRAM, arguments, Environment());
    ASSERT_TRUE(Eventually([&] { return Listening(Socket()) || !service->Running(); }, std::chrono::seconds(20)))
        << "no socket: " << service->Errors();
    ASSERT_TRUE(service->Running()) << service->Errors();
    ASSERT_TRUE(Eventually([&] { return (lines->Lines() & TIOCM_RTS) != 0; })) << "RTS never went up";
  }

  // The socket the service listens on: named after the pty's path.
  [[nodiscard]] std::string Socket() const { return runtime + "/kalimbor/" + SocketOf(pty.slave_path()); }
  static std::string SocketOf(const std::string& path) {
    std::string name = path.substr(std::string("/dev/").size());
    return name.replace(name.find('/'), 1, "%2F");
  }

  // The frames that reach the device within `limit`, each as it came; a
  // frame begun is finished by the next call.
  std::vector<Arrival> Frames(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    std::vector<Arrival> frames;
    const Clock::time_point give_up = Clock::now() + limit;
    while (frames.size() < count && Clock::now() < give_up) {
      pollfd ready{pty.master(), POLLIN, 0};
      if (::poll(&ready, 1, 20) <= 0) continue;
      std::array<char, 4096> chunk{};
      const ssize_t got = ::read(pty.master(), chunk.data(), chunk.size());
      if (got <= 0) continue;
      pending_.append(chunk.data(), static_cast<std::size_t>(got));
      for (std::size_t end = pending_.find('\xFF'); end != std::string::npos; end = pending_.find('\xFF')) {
        frames.push_back({pending_.substr(0, end + 1), Clock::now()});
        pending_.erase(0, end + 1);
      }
    }
    return frames;
  }

  Pty pty;
  std::optional<ModemLines> lines;
  std::string root;
  std::string runtime;
  std::optional<Program> service;

 private:
  std::string pending_;
};

}  // namespace kalimbor::testing
