// The real program's --serve on a pseudo-terminal lent modem lines: texts
// handed to its socket reach the line as frames with the window's spacing,
// bad requests are answered and send nothing, 10,000 lines at once are
// answered on a small stack, another user's program is refused, a stale socket is replaced, a second holder is not, and
// SIGTERM or SIGINT end it with RTS dropped and the socket removed.
#include <grp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "base/unique_fd.h"
#include "support/holder_client.h"
#include "support/loopback.h"
#include "support/modem_lines.h"
#include "support/program.h"
#include "support/pty.h"
#include "support/serve_fixture.h"

namespace kalimbor::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A fixed number whose name is looked up in the test, because --socket-group is given the group by
// name.
constexpr gid_t kNoGroup = 65534;
constexpr uid_t kNobody = 65534;

// Adds nothing to the fixture; a class of its own gives these tests their own suite name.
class ServeTest : public ServeFixture {};

TEST_F(ServeTest, HandedTextsGoOutAsFramesWithTheWindowsSpacing) {
  Serve();
  // Three programs at once, and a script's --send.
  std::vector<std::unique_ptr<HolderClient>> clients;
  // All three requests are sent before any answer is read, so they are pending together and the
  // service has to space them itself.
  for (const char* text : {"Otvorene", "Prestavka 10 min", "Zatvorene"}) {
    clients.push_back(std::make_unique<HolderClient>(Socket()));
    ASSERT_TRUE(clients.back()->Send(std::string(text) + "\n"));
  }
  std::vector<Arrival> frames = Frames(3);
  ASSERT_EQ(frames.size(), 3U);
  for (auto& client : clients) EXPECT_EQ(client->Answer(), "ok");
  // Which of the three clients is served first is not fixed, so the frames are compared as a
  // multiset: order is ignored, but a doubled or lost text still fails.
  std::multiset<std::string> seen;
  for (const Arrival& arrival : frames) seen.insert(arrival.frame);
  EXPECT_EQ(seen, (std::multiset<std::string>{Frame("Otvorene"), Frame("Prestavka 10 min"), Frame("Zatvorene")}));
  for (std::size_t i = 1; i < frames.size(); ++i) {
    // 550 ms from one write to the next; arrivals are read a little late.
    EXPECT_GE(frames[i].at - frames[i - 1].at, 500ms) << "frames " << i - 1 << " and " << i;
  }

  Program script(KALIMBOR_PROGRAM, {"--send", "Žltý kôň", "--port", pty.slave_path()}, Environment());
  EXPECT_EQ(script.Wait(20s), 0) << script.Errors();
  frames = Frames(1);
  ASSERT_EQ(frames.size(), 1U);
  // The text arrives as UTF-8 and leaves in windows-1250, one byte a letter: Ž is 8E, ý is FD, ô
  // is F4 and ň is F2.
  EXPECT_EQ(frames[0].frame, Frame("\x8Elt\xFD k\xF4\xF2"));
  // Read after the script has exited, so a --send that dropped the line on its way out would show
  // here.
  EXPECT_NE(lines->Lines() & TIOCM_RTS, 0U) << "the holder's RTS stays up";
  EXPECT_TRUE(service->Running());
}

TEST_F(ServeTest, BadRequestsAreAnsweredAndNothingGoesOut) {
  Serve();
  struct Case {
    const char* what;
    // A std::string rather than a C string, since one case carries a NUL; that case also passes
    // its length of 4, or the text would end after the "a".
    std::string bytes;
    std::string answer;
  };
  // The first case is one character over the limit and gets an exact count. The megabyte has no
  // line end, so its answer can name only the limit. The last case is answered only after 5 s,
  // which is why the answers are awaited for up to 15 s.
  const std::vector<Case> cases = {
      {"129 characters", std::string(129, 'a') + "\n", "error: the text has 129 characters, more than the 128 allowed"},
      {"not UTF-8", "Dobr\xFD\n", "error: the text is not valid UTF-8"},
      {"a NUL", std::string("a\0b\n", 4), "error: the text has a NUL character"},
      {"empty", "\n", "error: the text is empty"},
      {"a megabyte", std::string(std::size_t{1} << 20U, 'x'),
       "error: the text has more than the 128 characters allowed"},
      {"a line that never ends", "no end", "error: no whole line within 5 s"},
  };
  std::vector<std::unique_ptr<HolderClient>> clients;
  std::vector<std::thread> writers;
  for (const Case& c : cases) {
    clients.push_back(std::make_unique<HolderClient>(Socket()));
    // The thread keeps the client's own address: the vector may move its unique_ptrs as it grows,
    // but the clients stay where they are.
    HolderClient* client = clients.back().get();
    // Each send has its own thread, so that a megabyte blocked on a full socket buffer does not
    // hold up the other cases.
    writers.emplace_back([client, &c] { client->Send(c.bytes, 10s); });
  }
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // EXPECT, not ASSERT: leaving the test here would destroy threads not yet joined, which ends
    // the whole program.
    EXPECT_EQ(clients[i]->Answer(15s), cases[i].answer) << cases[i].what;
  }
  for (std::thread& writer : writers) writer.join();
  // And one that closes before its answer: the service goes on.
  {
    HolderClient gone(Socket());
    ASSERT_TRUE(gone.Send("gone\n"));
  }
  HolderClient good(Socket());
  EXPECT_EQ(good.Ask("after them"), "ok");
  // The text of the client that left may or may not go out, so two frames are allowed for and that
  // one is taken away. Exactly one must then remain.
  std::vector<Arrival> frames = Frames(2, 3s);
  std::erase_if(frames, [](const Arrival& arrival) { return arrival.frame == Frame("gone"); });
  ASSERT_EQ(frames.size(), 1U);
  EXPECT_EQ(frames[0].frame, Frame("after them")) << "nothing else reached the line";
  EXPECT_TRUE(service->Running());
}

TEST_F(ServeTest, FiveHundredProgramsAtOnceEachGetOneAnswer) {
  Serve();
  constexpr int kClients = 500;
  std::vector<std::unique_ptr<HolderClient>> clients;
  for (int i = 0; i < kClients; ++i) {
    clients.push_back(std::make_unique<HolderClient>(Socket()));
    ASSERT_TRUE(clients.back()->Connected()) << "client " << i;
    // Client 7 sends "t7" and a line end, so every frame can be traced to its client.
    std::string line = std::to_string(i);
    line.insert(line.begin(), 't');
    line += '\n';
    ASSERT_TRUE(clients.back()->Send(line));
  }
  // The answers as they come: an "ok" right after its frame went out.
  std::vector<std::string> ok_order;
  std::map<int, std::string> answers;
  // Seventeen frames 550 ms apart take a little over 9 s, so 30 s leaves ample room.
  const Clock::time_point give_up = Clock::now() + 30s;
  while (answers.size() < kClients && Clock::now() < give_up) {
    for (int i = 0; i < kClients; ++i) {
      if (answers.contains(i)) continue;
      // A zero wait makes this a poll, so no slow client delays the look at the others. Two oks
      // found in the same pass would be noted by client number, not by time; the 550 ms between
      // frames against a 2 ms sleep keeps them in separate passes.
      if (std::optional<std::string> answer = clients[i]->Answer(0ms)) {
        answers[i] = *answer;
        if (*answer == "ok") ok_order.push_back(std::string(1, 't').append(std::to_string(i)));
      }
    }
    std::this_thread::sleep_for(2ms);
  }
  std::vector<Arrival> frames = Frames(ok_order.size(), 10s);
  // Longer than the 550 ms spacing, so a frame sent without an ok would still arrive in this
  // window and upset the comparison below.
  const std::vector<Arrival> more = Frames(1, 700ms);
  frames.insert(frames.end(), more.begin(), more.end());
  ASSERT_EQ(answers.size(), static_cast<std::size_t>(kClients)) << "some never got an answer";
  for (const auto& [i, answer] : answers) {
    EXPECT_TRUE(answer == "ok" || answer.starts_with("error: busy")) << i << ": " << answer;
    EXPECT_FALSE(clients[i]->Answer(0ms).has_value()) << i << " got a second answer";
  }
  std::vector<std::string> sent;
  sent.reserve(frames.size());
  // Drops the 0x00 before the text and the 0xFF after it: the frame of "t7" has 4 bytes, of which
  // 2 are kept from index 1.
  for (const Arrival& arrival : frames) sent.push_back(arrival.frame.substr(1, arrival.frame.size() - 2));
  EXPECT_EQ(sent, ok_order) << "every ok went out once, in the order sent";
  // A lower bound only, because places in the queue come free while clients are still being
  // answered.
  EXPECT_GE(ok_order.size(), 17U) << "the queue's worth, and the one sent first";
  EXPECT_TRUE(service->Running());
}

// 10,000 lines at once on one connection to a --serve whose port is
// missing, which answers each at once, on a main thread's stack of 256 KiB:
// each is answered, and the service goes on.
TEST_F(ServeTest, TenThousandLinesAtOnceAreAnsweredOnASmallStack) {
  constexpr int kLines = 10'000;
  service.emplace("/bin/sh",
                  std::vector<std::string>{"-c", R"(ulimit -s 256 && exec "$0" "$@")", KALIMBOR_PROGRAM, "--serve",
                                           "--port", "/dev/ttyKalimborMissing"},
                  Environment());
  const std::string socket = runtime + "/kalimbor/ttyKalimborMissing";
  ASSERT_TRUE(Eventually([&] { return Listening(socket) || !service->Running(); }, 20s)) << service->Errors();
  HolderClient client(socket);
  ASSERT_TRUE(client.Connected()) << service->Errors();
  std::string requests;
  for (int i = 0; i < kLines; ++i) requests += "Text " + std::to_string(i) + "\n";
  std::thread writer([&] { client.Send(requests, 60s); });
  int answered = 0;
  for (; answered < kLines; ++answered) {
    const std::optional<std::string> answer = client.Answer(10s);
    if (!answer || !answer->starts_with("error: ")) {
      ADD_FAILURE() << "answer " << answered << ": " << answer.value_or("none");
      break;
    }
  }
  writer.join();
  EXPECT_EQ(answered, kLines);
  EXPECT_TRUE(service->Running()) << service->Errors().substr(0, 2000);
  EXPECT_EQ(service->Stop(SIGTERM, 20s), 0);
}

// A network port whose server takes the connection and never speaks, and
// one whose server takes none: while the open waits for it, a text handed
// in is answered at once, and SIGTERM ends the service without waiting for
// the open's time limit (5 s for the server's first words, 3 s for the
// connect).
TEST_F(ServeTest, WhileANetworkPortOpensTheSocketAndTheSignalsAreServed) {
  for (const bool accepts : {true, false}) {
    SCOPED_TRACE(accepts ? "a server that never speaks" : "a server that takes no connection");
    Listener server(accepts ? 4 : 0);
    if (!accepts) server.FillBacklog();
    const std::string port = server.PortName("rfc2217");
    service.emplace(KALIMBOR_PROGRAM, std::vector<std::string>{"--serve", "--port", port}, Environment());
    const std::string socket = runtime + "/kalimbor/rfc2217%3A%2F%2F127.0.0.1%3A" + std::to_string(server.port());
    ASSERT_TRUE(Eventually([&] { return Listening(socket) || !service->Running(); }, 20s)) << service->Errors();
    base::UniqueFd taken;
    if (accepts) {
      taken = server.Accept();
      ASSERT_TRUE(taken.valid()) << "the service never connected";
    }
    HolderClient client(socket);
    const Clock::time_point asked = Clock::now();
    EXPECT_EQ(client.Ask("Otvorene", 4s),
              "error: the port " + port + " is being opened\tSend the text again in a moment.");
    EXPECT_LT(Clock::now() - asked, 2s);
    const Clock::time_point stopping = Clock::now();
    EXPECT_EQ(service->Stop(SIGTERM, 10s), 0);
    EXPECT_LT(Clock::now() - stopping, 2s);
    const std::string log = service->Errors();
    EXPECT_EQ(log.find("trying again"), std::string::npos) << "the open had ended: " << log;
    EXPECT_TRUE(log.ends_with("kalimbor: stopped\n")) << log;
    EXPECT_FALSE(std::filesystem::exists(socket));
    service.reset();
  }
}

// The same open when the server is there: the port opened on the worker is
// the service's, and a text goes out on it.
TEST_F(ServeTest, ANetworkPortOpenedMeanwhileTakesTexts) {
  Listener server;
  const std::string port = server.PortName("socket");
  service.emplace(KALIMBOR_PROGRAM, std::vector<std::string>{"--serve", "--port", port}, Environment());
  const base::UniqueFd taken = server.Accept();
  ASSERT_TRUE(taken.valid()) << service->Errors();
  ASSERT_TRUE(Eventually([&] { return service->Errors().find(port + ": open\n") != std::string::npos; }, 20s))
      << service->Errors();
  HolderClient client(runtime + "/kalimbor/socket%3A%2F%2F127.0.0.1%3A" + std::to_string(server.port()));
  EXPECT_EQ(client.Ask("Otvorene"), "ok");
  std::string got;
  const Clock::time_point give_up = Clock::now() + 10s;
  while (got.size() < Frame("Otvorene").size() && Clock::now() < give_up) {
    pollfd ready{taken.get(), POLLIN, 0};
    if (::poll(&ready, 1, 20) <= 0) continue;
    std::array<char, 256> chunk{};
    const ssize_t n = ::recv(taken.get(), chunk.data(), chunk.size(), 0);
    if (n <= 0) break;
    got.append(chunk.data(), static_cast<std::size_t>(n));
  }
  EXPECT_EQ(got, Frame("Otvorene"));
  EXPECT_EQ(service->Stop(SIGTERM, 20s), 0) << service->Errors();
}

TEST_F(ServeTest, AnotherUsersProgramNeedsTheAdmittedGroup) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, to be another user";
  ::chmod(root.c_str(), 0755);
  ::chmod(runtime.c_str(), 0755);
  const group* nogroup = ::getgrgid(kNoGroup);  // NOLINT(concurrency-mt-unsafe): the test's one thread
  ASSERT_NE(nogroup, nullptr);
  Serve({"--socket-group", nogroup->gr_name});
  EXPECT_EQ(AskAs(Socket(), kNobody, kNoGroup, 10s), "ok");
  // Same user as before with a different group, so the group alone decides the refusal.
  EXPECT_EQ(AskAs(Socket(), kNobody, 12345, 10s), "refused");
  const std::vector<Arrival> frames = Frames(1);
  ASSERT_EQ(frames.size(), 1U);
  EXPECT_EQ(frames[0].frame, Frame("from another user"));
  EXPECT_EQ(Frames(1, 700ms).size(), 0U) << "the refused one sent nothing";
}

TEST_F(ServeTest, AStaleSocketIsReplacedASecondHolderIsNot) {
  // What a killed holder leaves behind.
  std::filesystem::create_directory(runtime + "/kalimbor");
  ::chmod((runtime + "/kalimbor").c_str(), 0700);
  {
    // Binding creates the socket's file and closing the descriptor does not remove it, so a path
    // is left on which nobody listens.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The address is zeroed and one byte is held back, so the path stays terminated.
    std::strncpy(address.sun_path, Socket().c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(fd);
  }
  Serve();
  HolderClient client(Socket());
  EXPECT_EQ(client.Ask("replaced"), "ok");

  // A Program of its own, so that the fixture's service keeps running beside it.
  Program second(KALIMBOR_PROGRAM, {"--serve", "--port", pty.slave_path()}, Environment());
  EXPECT_EQ(second.Wait(20s), 1);
  EXPECT_NE(second.Errors().find("another program already holds " + pty.slave_path()), std::string::npos)
      << second.Errors();
  EXPECT_TRUE(Listening(Socket())) << "the first keeps its socket";
}

TEST_F(ServeTest, SigtermAndSigintEndItWithRtsDroppedAndTheSocketGone) {
  for (const int signal : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signal);
    Serve();
    // Zero means the signal was handled: Stop gives 128 plus the signal for a program killed by
    // it, which would be 143 for SIGTERM.
    EXPECT_EQ(service->Stop(signal, 20s), 0) << service->Errors();
    EXPECT_EQ(lines->Lines() & (TIOCM_RTS | TIOCM_DTR), 0U);
    EXPECT_FALSE(std::filesystem::exists(Socket()));
    const std::string log = service->Errors();
    EXPECT_NE(log.find("kalimbor: started on " + pty.slave_path()), std::string::npos) << log;
    EXPECT_NE(log.find("kalimbor: " + pty.slave_path() + ": open"), std::string::npos) << log;
    EXPECT_TRUE(log.ends_with("kalimbor: stopped\n")) << log;
  }
}

// Without a window nothing of the window's libraries is mapped, and no Qt
// and no ICU at all: not while --serve holds the port, nor while --send
// waits on a holder that does not answer; nor the MQTT client's without
// --mqtt.
TEST_F(ServeTest, WithoutAWindowNoLibraryOfTheWindowIsMapped) {
  Serve();
  EXPECT_EQ(WindowLibrariesMapped(service->Pid()), std::vector<std::string>{});
  EXPECT_EQ(QtOrIcuMapped(service->Pid()), std::vector<std::string>{});
  std::ifstream file("/proc/" + std::to_string(service->Pid()) + "/maps");
  const std::string maps((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  EXPECT_NE(maps.find(std::filesystem::canonical(KALIMBOR_PROGRAM).string()), std::string::npos)
      << "the maps of another process";
  EXPECT_EQ(maps.find("libmosquitto"), std::string::npos);
  EXPECT_EQ(maps.find("libssl"), std::string::npos);
  ASSERT_EQ(service->Stop(SIGTERM), 0);

  // A holder that takes the request and never answers.
  const base::UniqueFd holder(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, Socket().c_str(), sizeof address.sun_path - 1);
  ASSERT_EQ(::bind(holder.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0)
      << std::generic_category().message(errno);
  ASSERT_EQ(::listen(holder.get(), 4), 0);
  Program send(KALIMBOR_PROGRAM, {"--send", "Čakám", "--port", pty.slave_path()}, Environment());
  base::UniqueFd taken;
  ASSERT_TRUE(Eventually(
      [&] {
        taken = base::UniqueFd(::accept4(holder.get(), nullptr, nullptr, SOCK_CLOEXEC));
        return taken.valid() || !send.Running();
      },
      20s))
      << send.Errors();
  ASSERT_TRUE(send.Running()) << send.Errors();
  EXPECT_EQ(WindowLibrariesMapped(send.Pid()), std::vector<std::string>{});
  EXPECT_EQ(QtOrIcuMapped(send.Pid()), std::vector<std::string>{});
  // Its queue and the write's time, and no longer: then it says who did
  // not answer, and the device is never opened behind the holder's back.
  EXPECT_EQ(send.Wait(60s), 1);
  EXPECT_EQ(send.Errors(),
            "kalimbor: the program that holds " + pty.slave_path() + " (" + Socket() + ") did not answer in time\n");
  EXPECT_EQ(Frames(1, 200ms).size(), 0U) << "the device was written behind the holder's back";
  ::unlink(Socket().c_str());
}

}  // namespace
}  // namespace kalimbor::testing
