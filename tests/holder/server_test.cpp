// The holder's socket against clients of the test's own, on a poll loop:
// requests handed over in order and each answered once, the queue's bound,
// the line's bound and time limit, clients that go early, many lines on one
// connection on a small stack, the bound of clients against those gone, a
// stale socket, and another user's program.
#include "holder/server.h"

#include <grp.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "base/poll_loop.h"
#include "holder/client.h"
#include "holder/place.h"
#include "support/holder_client.h"

namespace kalimbor::testing {
namespace {

using namespace std::chrono_literals;
using Clock = base::PollLoop::Clock;

constexpr gid_t kNoGroup = 65534;  // Debian's nogroup, nobody's group
constexpr uid_t kNobody = 65534;

// Runs `work` on a thread whose stack is `bytes`, to its end.
void OnStackOf(std::size_t bytes, std::function<void()> work) {
  pthread_attr_t attributes;
  ASSERT_EQ(::pthread_attr_init(&attributes), 0);
  ASSERT_EQ(::pthread_attr_setstacksize(&attributes, bytes), 0);
  pthread_t thread{};
  const int made = ::pthread_create(
      &thread, &attributes,
      [](void* argument) -> void* {
        (*static_cast<std::function<void()>*>(argument))();
        return nullptr;
      },
      &work);
  ::pthread_attr_destroy(&attributes);
  ASSERT_EQ(made, 0);
  ::pthread_join(thread, nullptr);
}

class ServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = "/tmp/kalimbor-holder-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root = pattern;
    path = root + "/run/display";
  }
  void TearDown() override {
    server.reset();
    std::filesystem::remove_all(root);
  }

  // Listens with `options` (its path set here); requests go to `handler`.
  void Listen(holder::Server::Options options = {}) {
    options.path = path;
    holder::Server::Made made = holder::Server::Listen(loop, options, [this](const std::string& text, auto reply) {
      handed.push_back(text);
      handler(text, std::move(reply));
    });
    ASSERT_TRUE(made.server) << made.what << ": " << std::generic_category().message(made.error);
    server = std::move(made.server);
  }

  // Runs the loop until `done`, within a generous bound, looking at least
  // every few milliseconds (another thread may make it true).
  bool Until(const std::function<bool()>& done) {
    const Clock::time_point give_up = Clock::now() + 10s;
    while (!done()) {
      if (Clock::now() > give_up) return false;
      loop.RunOnce(Clock::now() + 5ms);
    }
    return true;
  }

  // The answer of `client` while the loop runs.
  std::optional<std::string> AnswerOf(HolderClient& client) {
    std::optional<std::string> answer;
    Until([&] {
      answer = client.Answer(0ms);
      return answer.has_value();
    });
    return answer;
  }

  // Whether the server has closed `client`, while the loop runs.
  bool ClosedBy(HolderClient& client) {
    return Until([&] { return client.Closed(0ms); });
  }

  base::PollLoop loop;
  std::string root;
  std::string path;
  std::unique_ptr<holder::Server> server;
  std::vector<std::string> handed;
  // Answers at once unless a test says otherwise.
  std::function<void(const std::string&, holder::Server::Reply)> handler =
      [](const std::string&, const holder::Server::Reply& reply) { reply({.ok = true}); };
};

TEST_F(ServerTest, EachRequestIsHandedOverInOrderAndAnsweredOnce) {
  // The owner answers later, as a send does.
  std::vector<holder::Server::Reply> replies;
  handler = [&](const std::string&, holder::Server::Reply reply) { replies.push_back(std::move(reply)); };
  Listen();
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600U);
  ASSERT_EQ(::stat((root + "/run").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700U);

  HolderClient first(path);
  HolderClient second(path);
  ASSERT_TRUE(first.Connected() && second.Connected());
  ASSERT_TRUE(first.Send("one\r\ntwo\n"));  // a DOS line end, and two lines at once
  ASSERT_TRUE(Until([&] { return replies.size() == 1; }));
  ASSERT_TRUE(second.Send("three\n"));
  loop.RunOnce(Clock::now() + 50ms);
  EXPECT_EQ(replies.size(), 1U) << "one at a time";
  replies[0]({.ok = true});
  replies[0]({.ok = false, .message = "twice"});  // a second answer goes nowhere
  EXPECT_EQ(AnswerOf(first), "ok");
  ASSERT_TRUE(Until([&] { return replies.size() == 2; }));
  replies[1]({.ok = true});
  EXPECT_EQ(AnswerOf(second), "ok");
  ASSERT_TRUE(Until([&] { return replies.size() == 3; }));
  replies[2]({.ok = false, .message = "WriteFile function failed (win error code: 5)", .hint = "Plug it in."});
  EXPECT_EQ(AnswerOf(first), "error: WriteFile function failed (win error code: 5)\tPlug it in.");
  // A connection's lines are taken one after the other, the next once the
  // last is answered, so its answers come in its order.
  EXPECT_EQ(handed, (std::vector<std::string>{"one", "three", "two"}));
  EXPECT_EQ(first.Answer(100ms), std::nullopt) << "nothing more";
}

TEST_F(ServerTest, WhatCannotBeQueuedIsAnsweredAtOnce) {
  std::vector<holder::Server::Reply> replies;
  handler = [&](const std::string&, holder::Server::Reply reply) { replies.push_back(std::move(reply)); };
  Listen({.queue = 2});
  std::vector<std::unique_ptr<HolderClient>> clients;
  for (int i = 0; i < 5; ++i) {
    clients.push_back(std::make_unique<HolderClient>(path));
    ASSERT_TRUE(clients.back()->Send("text " + std::to_string(i) + "\n"));
  }
  // One out to the owner, two waiting, two turned away.
  ASSERT_TRUE(Until([&] { return replies.size() == 1 && server->Waiting() == 2; }));
  EXPECT_EQ(AnswerOf(*clients[3]), "error: busy: 2 texts are waiting");
  EXPECT_EQ(AnswerOf(*clients[4]), "error: busy: 2 texts are waiting");
  for (std::size_t i = 0; i < 3; ++i) {
    ASSERT_TRUE(Until([&] { return replies.size() == i + 1; }));
    replies[i]({.ok = true});
    EXPECT_EQ(AnswerOf(*clients[i]), "ok");
  }
}

TEST_F(ServerTest, AClientThatGoesIsNotSentFor) {
  std::vector<holder::Server::Reply> replies;
  handler = [&](const std::string&, holder::Server::Reply reply) { replies.push_back(std::move(reply)); };
  Listen();
  HolderClient out(path);
  HolderClient waiting(path);
  HolderClient next(path);
  ASSERT_TRUE(out.Send("being sent\n"));
  ASSERT_TRUE(Until([&] { return replies.size() == 1; }));
  ASSERT_TRUE(waiting.Send("waiting\n"));
  ASSERT_TRUE(Until([&] { return server->Waiting() == 1; }));
  waiting.Close();
  out.Close();
  ASSERT_TRUE(Until([&] { return server->Clients() == 2; })) << "the one being sent stays until answered";
  replies[0]({.ok = true});  // to nobody
  ASSERT_TRUE(next.Send("next\n"));
  ASSERT_TRUE(Until([&] { return replies.size() == 2; }));
  replies[1]({.ok = true});
  EXPECT_EQ(AnswerOf(next), "ok");
  EXPECT_EQ(handed, (std::vector<std::string>{"being sent", "next"})) << "the one that went was not handed over";
}

// 10,000 lines at once on one connection, each answered at once by the
// owner (as --serve answers while its port is missing), with the server on
// a stack of 256 KiB: each is answered, in order, and the stack does not
// grow with them. The client reads as it goes, after a pause.
TEST_F(ServerTest, TenThousandLinesAtOnceAreAnsweredOnASmallStack) {
  constexpr int kLines = 10'000;
  std::atomic<bool> listening{false};
  std::atomic<bool> done{false};
  std::thread serving([&] {
    OnStackOf(std::size_t{256} * 1024, [&] {
      base::PollLoop own;
      const holder::Server::Made made =
          holder::Server::Listen(own, {.path = path}, [](const std::string& text, const holder::Server::Reply& reply) {
            reply({.message = "no port for " + text});
          });
      listening = true;
      const Clock::time_point until = Clock::now() + 60s;
      while (made.server && !done && Clock::now() < until) own.RunOnce(Clock::now() + 10ms);
    });
  });
  const Clock::time_point give_up = Clock::now() + 10s;
  while (!listening && Clock::now() < give_up) std::this_thread::sleep_for(1ms);
  HolderClient client(path);
  ASSERT_TRUE(client.Connected());
  std::string lines;
  for (int i = 0; i < kLines; ++i) lines += std::to_string(i) + "\n";
  std::thread writer([&] { client.Send(lines, 30s); });
  std::this_thread::sleep_for(200ms);  // the server answers faster than this client reads
  int answered = 0;
  for (; answered < kLines; ++answered) {
    const std::optional<std::string> answer = client.Answer(10s);
    if (answer != "error: no port for " + std::to_string(answered)) {
      ADD_FAILURE() << "answer " << answered << ": " << answer.value_or("none");
      break;
    }
  }
  EXPECT_EQ(answered, kLines);
  done = true;
  writer.join();
  serving.join();
}

// A burst of programs that connect and go before the server looks, then a
// few that stay: a good one after them is taken, as fewer than the limit
// are really connected; only one past the limit is refused.
TEST_F(ServerTest, ProgramsThatHaveGoneDoNotCountAgainstTheLimit) {
  Listen({.max_clients = 8});
  for (int i = 0; i < 300; ++i) {
    const HolderClient gone(path);
    ASSERT_TRUE(gone.Connected());
  }
  std::vector<std::unique_ptr<HolderClient>> staying(6);
  for (auto& client : staying) client = std::make_unique<HolderClient>(path);
  // One that is done sending and waits for its answer is still there.
  HolderClient half(path);
  ASSERT_TRUE(half.Send("from socat\n"));
  ::shutdown(half.Fd(), SHUT_WR);
  HolderClient good(path);
  ASSERT_TRUE(good.Send("good\n"));
  EXPECT_EQ(AnswerOf(half), "ok");
  EXPECT_EQ(AnswerOf(good), "ok");
  HolderClient past(path);
  EXPECT_EQ(AnswerOf(past), "error: busy: too many programs are connected");
  EXPECT_EQ(handed, (std::vector<std::string>{"from socat", "good"}));
}

TEST_F(ServerTest, ALineIsBoundedInSizeAndInTime) {
  Listen({.line_limit = 300ms, .too_long = "the text has more than the 128 characters allowed"});
  // Half-closed after its line, as socat closes at the end of its input:
  // it still gets its answer.
  HolderClient half(path);
  ASSERT_TRUE(half.Send("from socat\n"));
  ::shutdown(half.Fd(), SHUT_WR);
  EXPECT_EQ(AnswerOf(half), "ok");
  EXPECT_TRUE(ClosedBy(half));

  HolderClient empty(path);
  EXPECT_TRUE(empty.Send("\n"));
  EXPECT_EQ(AnswerOf(empty), "error: the text is empty");

  HolderClient slow(path);
  ASSERT_TRUE(slow.Send("never ends"));
  const auto started = Clock::now();
  EXPECT_EQ(AnswerOf(slow), "error: no whole line within 0.3 s");
  EXPECT_GE(Clock::now() - started, 250ms);
  EXPECT_TRUE(ClosedBy(slow));

  // A megabyte with no line end: refused once the bound is passed, not read
  // to its end, and the client is let go.
  HolderClient flood(path);
  std::string megabyte(std::size_t{1} << 20U, 'x');
  std::thread writer([&] { flood.Send(megabyte, 10s); });
  EXPECT_EQ(AnswerOf(flood), "error: the text has more than the 128 characters allowed");
  writer.join();
  EXPECT_EQ(handed, (std::vector<std::string>{"from socat"}));
  EXPECT_EQ(server->Clients(), 0U);
}

// The time to a line runs from the last answer, a refusal's too.
TEST_F(ServerTest, ARefusalStartsTheTimeToTheNextLineAgain) {
  Listen({.line_limit = 300ms});
  HolderClient client(path);
  for (int i = 0; i < 4; ++i) {
    loop.RunOnce(Clock::now() + 200ms);
    ASSERT_TRUE(client.Send("\n"));
    EXPECT_EQ(AnswerOf(client), "error: the text is empty") << i;
  }
  loop.RunOnce(Clock::now() + 200ms);
  ASSERT_TRUE(client.Send("at last\n"));
  EXPECT_EQ(AnswerOf(client), "ok");
}

TEST_F(ServerTest, ASocketNobodyAnswersIsReplacedALiveOneIsNot) {
  std::filesystem::create_directories(root + "/run");
  ::chmod((root + "/run").c_str(), 0700);
  {
    // What a killed holder leaves: a socket file nobody listens on.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(fd);
  }
  ASSERT_FALSE(Listening(path));
  Listen();
  EXPECT_TRUE(Listening(path));
  const holder::Server::Made second = holder::Server::Listen(loop, {.path = path}, [](const auto&, auto) {});
  EXPECT_EQ(second.server, nullptr);
  EXPECT_EQ(second.error, EADDRINUSE);
  EXPECT_TRUE(Listening(path)) << "the live one keeps its socket";
  server.reset();
  EXPECT_FALSE(std::filesystem::exists(path)) << "removed as the holder goes";
}

TEST_F(ServerTest, AnotherUsersProgramIsRefusedUnlessItIsInTheGroup) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, to be another user";
  // The loop must answer while the child asks: on a thread of its own.
  Listen({.group = kNoGroup});
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0660U);
  EXPECT_EQ(info.st_gid, kNoGroup);
  ::chmod(root.c_str(), 0755);  // the test's own directory, above the socket's
  std::string in_group;
  std::string outside;
  std::string outside_loosened;
  std::atomic<bool> asked{false};
  std::thread asking([&] {
    in_group = AskAs(path, kNobody, kNoGroup, 5s);
    outside = AskAs(path, kNobody, 12345, 5s);
    // Even where the files let it in, the socket asks who it is.
    ::chmod((root + "/run").c_str(), 0777);
    ::chmod(path.c_str(), 0777);
    outside_loosened = AskAs(path, kNobody, 12345, 5s);
    asked = true;
  });
  Until([&] { return asked.load(); });
  asking.join();
  EXPECT_EQ(in_group, "ok");
  EXPECT_EQ(outside, "refused") << "the directory is the user's and the group's alone";
  EXPECT_EQ(outside_loosened, "error: not allowed: a program of another user");
  EXPECT_EQ(handed, (std::vector<std::string>{"from another user"}));
}

TEST(PlaceTest, SocketNamesStayInTheirDirectory) {
  struct Case {
    std::string stable;
    std::string name;
  };
  const std::vector<Case> cases = {
      {"/dev/ttyUSB0", "ttyUSB0"},
      {"/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A5XK3RJT-if00-port0",
       "serial%2Fby-id%2Fusb-FTDI_FT232R_USB_UART_A5XK3RJT-if00-port0"},
      {"COM1", "COM1"},
      {"rfc2217://till-display:4001", "rfc2217%3A%2F%2Ftill-display%3A4001"},
      {"..", "%2E."},
      {"/dev/../etc/passwd", "%2E.%2Fetc%2Fpasswd"},
      {".hidden", "%2Ehidden"},
      {"", "%00"},
      {std::string("a\0b\nc", 5), "a%00b%0Ac"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(holder::SocketName(c.stable), c.name) << c.stable;
  }
  const std::string long_name = holder::SocketName("/dev/serial/by-path/" + std::string(200, 'p'));
  EXPECT_LE(long_name.size(), 80U);
  EXPECT_NE(long_name, holder::SocketName("/dev/serial/by-path/" + std::string(199, 'p') + "q"))
      << "two long names stay apart";
  EXPECT_EQ(long_name.find('/'), std::string::npos);
  // A service's directory may be long itself: the whole path still binds.
  const std::string by_id = "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A5XK3RJT-if00-port0";
  const std::string service_dir =
      R"(/run/kalimbor/serial-by\x2did-usb\x2dFTDI_FT232R_USB_UART_A5XK3RJT\x2dif00\x2dport0)";
  const std::string path = holder::SocketPath(service_dir, by_id);
  EXPECT_LE(path.size(), holder::kMaxSocketPath) << path;
  EXPECT_EQ(path, holder::SocketPath(service_dir, by_id)) << "a sender finds the same";
  EXPECT_EQ(holder::SocketPath("/run/user/1000/kalimbor", "/dev/ttyUSB0"), "/run/user/1000/kalimbor/ttyUSB0");
  const std::string too_long(101, '/');
  EXPECT_EQ(holder::SocketPath(too_long, by_id), "") << "no room for any name";
}

TEST(PlaceTest, TheDirectoryFollowsTheEnvironment) {
  const auto with = [](const char* runtime_directory, const char* xdg) {
    const auto set = [](const char* name, const char* value) {
      // NOLINTBEGIN(concurrency-mt-unsafe): the test's one thread
      if (value == nullptr) {
        ::unsetenv(name);
      } else {
        ::setenv(name, value, 1);
      }
      // NOLINTEND(concurrency-mt-unsafe)
    };
    set("RUNTIME_DIRECTORY", runtime_directory);
    set("XDG_RUNTIME_DIR", xdg);
    return holder::ListenDirectory();
  };
  const std::string user = "/run/user/" + std::to_string(::geteuid()) + "/kalimbor";
  EXPECT_EQ(with("/run/kalimbor/ttyUSB0", "/run/user/1000"), "/run/kalimbor/ttyUSB0") << "a service's own";
  EXPECT_EQ(with("/run/kalimbor/a:/run/b", nullptr), "/run/kalimbor/a");
  EXPECT_EQ(with(nullptr, "/run/user/1000"), "/run/user/1000/kalimbor");
  EXPECT_EQ(with(nullptr, nullptr), user) << "as under cron";
  EXPECT_EQ(with("relative", "also/relative"), user);
  EXPECT_EQ(holder::SenderDirectories().front(), user);
  ::unsetenv("RUNTIME_DIRECTORY");  // NOLINT(concurrency-mt-unsafe): the test's one thread
  ::unsetenv("XDG_RUNTIME_DIR");    // NOLINT(concurrency-mt-unsafe)
}

}  // namespace
}  // namespace kalimbor::testing
