// The README's fleet section, run as written against Debian's mosquitto
// with TLS: its broker.example on port 8883 with the section's ACL, in a
// network and mount namespace of the test's own (ctest starts it under
// `unshare -m -n`), where /etc/hosts names broker.example and host names
// are looked up in that file alone, so that nothing leaves the machine.
// Only the paths change: the display's port, /etc/kalimbor/ and the CA.
#include <fcntl.h>
#include <net/if.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "support/program.h"
#include "support/pty.h"
#include "support/ser2net.h"

namespace kalimbor::testing {
namespace {

using namespace std::chrono_literals;

constexpr const char* kTillPassword = "till password";
constexpr const char* kOfficePassword = "office password";

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::string Read(const std::string& path) {
  std::ifstream file(path);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

void Write(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// The code blocks of the README's fleet section, in order.
std::vector<std::string> FleetBlocks() {
  const std::string readme = Read(KALIMBOR_README);
  const std::size_t from = readme.find("## A fleet of displays");
  const std::size_t to = readme.find("\n## ", from + 1);
  const std::string section = readme.substr(from, to - from);
  std::vector<std::string> blocks;
  std::istringstream lines(section);
  std::string line;
  std::optional<std::string> block;
  while (std::getline(lines, line)) {
    const std::size_t fence = line.find("```");
    if (fence != std::string::npos) {
      if (block) {
        blocks.push_back(*block);
        block.reset();
      } else {
        block.emplace();
      }
      continue;
    }
    if (block) *block += line.substr(std::min(line.find_first_not_of(' '), line.size())) + "\n";
  }
  return blocks;
}

// A block's shell commands: lines ending in "\" joined, comments left out.
std::vector<std::string> Commands(const std::string& block) {
  std::vector<std::string> commands;
  std::istringstream lines(block);
  std::string line;
  std::string command;
  while (std::getline(lines, line)) {
    if (command.empty() && (line.empty() || line[0] == '#')) continue;
    if (line.ends_with('\\')) {
      command += line.substr(0, line.size() - 1);
      continue;
    }
    commands.push_back(command + line);
    command.clear();
  }
  return commands;
}

class FleetReadmeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Never in the machine's own namespaces: /etc is mounted over below.
    struct stat own {};
    struct stat machine {};
    ASSERT_EQ(::stat("/proc/self/ns/net", &own), 0);
    if (::stat("/proc/1/ns/net", &machine) == 0) {
      ASSERT_NE(own.st_ino, machine.st_ino) << "not in a network namespace of its own: run it under unshare -m -n";
    }
    ASSERT_EQ(::stat("/proc/self/ns/mnt", &own), 0);
    if (::stat("/proc/1/ns/mnt", &machine) == 0) {
      ASSERT_NE(own.st_ino, machine.st_ino) << "not in a mount namespace of its own";
    }
    ASSERT_EQ(::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0);
    LoopbackUp();

    std::string pattern = "/tmp/kalimbor-fleet-readme-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir = pattern;
    std::filesystem::create_directories(dir + "/etc-kalimbor");
    std::filesystem::create_directories(dir + "/runtime");
    ::chmod((dir + "/runtime").c_str(), 0700);
    Write(dir + "/hosts", "127.0.0.1 localhost broker.example\n");
    Write(dir + "/nsswitch.conf", "hosts: files\n");
    for (const char* file : {"hosts", "nsswitch.conf"}) {
      const std::string target = std::string("/etc/") + file;
      ASSERT_EQ(::mount((dir + "/" + file).c_str(), target.c_str(), nullptr, MS_BIND, nullptr), 0) << target;
    }

    // The broker's certificate for broker.example, from a CA of the test's.
    Program certs("/bin/sh",
                  {"-c", "cd " + dir +
                             " && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes "
                             "-keyout ca.key -out ca.pem -days 2 -subj '/CN=Fleet test CA' 2>/dev/null"
                             " && openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes "
                             "-keyout broker.key -out broker.csr -subj /CN=broker.example 2>/dev/null"
                             " && printf 'subjectAltName=DNS:broker.example\\n' >broker.ext"
                             " && openssl x509 -req -in broker.csr -CA ca.pem -CAkey ca.key -CAcreateserial "
                             "-out broker.pem -days 2 -extfile broker.ext 2>/dev/null"
                             " && cp ca.pem etc-kalimbor/ca.pem"
                             " && " KALIMBOR_MOSQUITTO_PASSWD " -c -b passwords till-ba-1-2 '" +
                             std::string(kTillPassword) + "' && " KALIMBOR_MOSQUITTO_PASSWD " -b passwords office '" +
                             kOfficePassword + "'"});
    ASSERT_EQ(certs.Wait(60s), 0) << certs.Errors();
    Write(dir + "/etc-kalimbor/mqtt-password", std::string(kTillPassword) + "\n");
    ::chmod((dir + "/etc-kalimbor/mqtt-password").c_str(), 0600);

    blocks = FleetBlocks();
    ASSERT_GE(blocks.size(), 4U);
    ASSERT_TRUE(blocks[3].starts_with("# /etc/mosquitto/acl")) << blocks[3];
    Write(dir + "/acl", blocks[3]);
    Write(dir + "/mosquitto.conf",
          "per_listener_settings false\npersistence false\nuser root\nlog_dest stderr\n"
          "log_type all\nallow_anonymous false\npassword_file " +
              dir + "/passwords\nacl_file " + dir + "/acl\nlistener 8883 127.0.0.1\ncertfile " + dir +
              "/broker.pem\nkeyfile " + dir + "/broker.key\n");
    broker.emplace(KALIMBOR_MOSQUITTO, std::vector<std::string>{"-c", dir + "/mosquitto.conf"});
    ASSERT_TRUE(Eventually([&] { return Listening(8883, broker->Pid()) || !broker->Running(); }, 20s))
        << broker->Errors();
  }

  void TearDown() override {
    till.reset();
    broker.reset();
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }

  static void LoopbackUp() {
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(fd, 0);
    ifreq request{};
    std::snprintf(request.ifr_name, sizeof(request.ifr_name), "lo");
    ASSERT_EQ(::ioctl(fd, SIOCGIFFLAGS, &request), 0);
    request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
    ASSERT_EQ(::ioctl(fd, SIOCSIFFLAGS, &request), 0);
    ::close(fd);
  }

  // A README command with the test's paths in it.
  [[nodiscard]] std::string AsHere(const std::string& command) const {
    std::string line = Replaced(command, "/dev/ttyUSB0", pty.slave_path());
    line = Replaced(line, "/etc/kalimbor/", dir + "/etc-kalimbor/");
    if (line.starts_with("kalimbor ")) line = std::string(KALIMBOR_PROGRAM) + line.substr(8);
    return "cd " + dir + " && exec " + line;
  }

  [[nodiscard]] std::vector<std::string> Environment() const {
    return {"XDG_RUNTIME_DIR=" + dir + "/runtime", "XDG_CONFIG_HOME=" + dir + "/config", "LANG=C.UTF-8",
            std::string("PW=") + kOfficePassword};
  }

  // The frames that reach the display within `limit`.
  std::vector<std::string> Frames(std::size_t count, std::chrono::milliseconds limit) {
    std::vector<std::string> frames;
    const auto give_up = std::chrono::steady_clock::now() + limit;
    while (frames.size() < count && std::chrono::steady_clock::now() < give_up) {
      pollfd ready{pty.master(), POLLIN, 0};
      if (::poll(&ready, 1, 20) <= 0) continue;
      std::array<char, 512> chunk{};
      const ssize_t got = ::read(pty.master(), chunk.data(), chunk.size());
      if (got <= 0) continue;
      pending_.append(chunk.data(), static_cast<std::size_t>(got));
      for (std::size_t end = pending_.find('\xFF'); end != std::string::npos; end = pending_.find('\xFF')) {
        frames.push_back(pending_.substr(0, end + 1));
        pending_.erase(0, end + 1);
      }
    }
    return frames;
  }

  void StartTill(const std::string& command) {
    till.emplace("/bin/sh", std::vector<std::string>{"-c", AsHere(command)}, Environment());
    ASSERT_TRUE(Eventually([&] { return Has(till->Errors(), ": connected") || !till->Running(); }, 30s))
        << till->Errors();
    ASSERT_TRUE(till->Running()) << till->Errors();
  }

  Pty pty;
  std::string dir;
  std::vector<std::string> blocks;
  std::optional<Program> broker;
  std::optional<Program> till;

 private:
  std::string pending_;
};

std::string Frame(const std::string& cp1250) { return std::string(1, '\0') + cp1250 + "\xFF"; }

TEST_F(FleetReadmeTest, TheFleetExamplesWorkAsWritten) {
  const std::vector<std::string> commands = Commands(blocks[0]);
  ASSERT_EQ(commands.size(), 5U) << blocks[0];
  ASSERT_TRUE(commands[0].starts_with("kalimbor --serve ")) << commands[0];
  ASSERT_NO_FATAL_FAILURE(StartTill(commands[0]));
  EXPECT_EQ(Frames(1, 1s), std::vector<std::string>{}) << "nothing kept yet";

  // Head office: each text reaches the till's display, through its ACL.
  const std::vector<std::string> shown = {
      "Poklad\xF2"
      "a zatvoren\xE1",
      "Akcia: -20 %", "Vesel\xE9 Vianoce"};
  for (std::size_t i = 0; i < shown.size(); ++i) {
    SCOPED_TRACE(commands[i + 1]);
    Program publish("/bin/sh", {"-c", AsHere(commands[i + 1])}, Environment());
    ASSERT_EQ(publish.Wait(20s), 0) << publish.Errors();
    EXPECT_EQ(Frames(1, 10s), std::vector<std::string>{Frame(shown[i])}) << till->Errors();
  }

  // Which displays are up, and what they show.
  ASSERT_TRUE(commands[4].starts_with("mosquitto_sub ")) << commands[4];
  // Bounded here: the first status it prints, within 10 s, on standard error.
  Program watch("/bin/sh", {"-c", AsHere(commands[4] + " -C 1 -W 10 1>&2")}, Environment());
  ASSERT_EQ(watch.Wait(20s), 0) << watch.Errors();
  EXPECT_TRUE(Has(watch.Errors(), R"(shops/ba-1/till-2/status {"online": true, "port": ")" + pty.slave_path() +
                                      R"(", "open": true, "dsr": false, "text": "Veselé Vianoce", "sent_at": ")"))
      << watch.Errors();

  // A till that starts again shows the newest of the kept texts, the one
  // published last, though its own topic is the most specific.
  ASSERT_EQ(till->Stop(SIGTERM), 0) << till->Errors();
  ASSERT_NO_FATAL_FAILURE(StartTill(commands[0]));
  EXPECT_EQ(Frames(2, 3s), std::vector<std::string>{Frame("Vesel\xE9 Vianoce")}) << till->Errors();
}

TEST_F(FleetReadmeTest, ANameThatIsNotFoundSaysSo) {
  till.emplace(KALIMBOR_PROGRAM,
               std::vector<std::string>{"--serve", "--port", pty.slave_path(), "--mqtt",
                                        "mqtt://no-such-broker.example", "--topic", "shops/all/display"},
               Environment());
  ASSERT_TRUE(Eventually([&] { return Has(till->Errors(), "trying again in"); }, 20s)) << till->Errors();
  EXPECT_TRUE(Has(till->Errors(),
                  "kalimbor: mqtt: mqtt://no-such-broker.example:1883: the name no-such-broker.example is not found "
                  "(Name or service not known); trying again in "))
      << till->Errors();
}

}  // namespace
}  // namespace kalimbor::testing
