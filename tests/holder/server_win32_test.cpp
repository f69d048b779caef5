// The holder on a named pipe, under Wine: the same protocol, bounds and
// answers as on the Unix socket, with clients of the test's own in this
// process and the real sender's side (HandOver) in another; many lines at
// once on one connection; more than a thousand clients, one past the
// limit refused; the pipe open to one holder at a time.
#include <windows.h>

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/native_handle.h"
#include "base/poll_loop.h"
#include "holder/client.h"
#include "holder/place.h"
#include "holder/server.h"

namespace kalimbor::testing {
namespace {

using namespace std::chrono_literals;
using Clock = base::PollLoop::Clock;

// Widens byte by byte, with no decoding, so it holds for ASCII only; the pipe names and port names
// passed to it here are plain ASCII.
std::wstring Wide(const std::string& text) { return {text.begin(), text.end()}; }

// A client of the pipe: whole lines out, lines back, every wait bounded.
// Its read stays under way between calls: under Wine a read of what is
// there ends a moment after it starts, not at once.
class PipeClient {
 public:
  // Does not retry: OPEN_EXISTING fails at once if the pipe is not there, so a test has to look at
  // Connected(). FILE_FLAG_OVERLAPPED is what lets every wait be bounded, and lets a write go out
  // while a read on the same handle is still under way.
  explicit PipeClient(const std::string& name)
      : pipe_(::CreateFileW(Wide(name).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                            FILE_FLAG_OVERLAPPED, nullptr)),
        error_(pipe_.valid() ? 0 : ::GetLastError()) {}
  // Not copied, and so not moved either: a read under way holds the addresses of read_ and chunk_
  // inside this object.
  PipeClient(const PipeClient&) = delete;
  PipeClient& operator=(const PipeClient&) = delete;
  ~PipeClient() { Close(); }
  [[nodiscard]] bool Connected() const { return pipe_.valid(); }
  [[nodiscard]] DWORD Error() const { return error_; }

  // Writes until all bytes are out, going on after a partial write. `limit` bounds each wait for a
  // write, not the whole call. False means a write failed, was cancelled at its limit or moved
  // nothing.
  bool Send(const std::string& bytes, std::chrono::milliseconds limit = 5s) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
      OVERLAPPED overlapped{};
      overlapped.hEvent = write_event_.get();
      if (!::WriteFile(pipe_.get(), bytes.data() + sent, static_cast<DWORD>(bytes.size() - sent), nullptr,
                       &overlapped) &&
          ::GetLastError() != ERROR_IO_PENDING) {
        return false;
      }
      if (::WaitForSingleObject(write_event_.get(), static_cast<DWORD>(limit.count())) != WAIT_OBJECT_0) {
        ::CancelIoEx(pipe_.get(), &overlapped);
      }
      DWORD count = 0;
      // TRUE waits for the write to end even after a cancel, as `overlapped` lives on this stack
      // and the system may use it until then. A cancelled write reports failure here.
      if (!::GetOverlappedResult(pipe_.get(), &overlapped, &count, TRUE) || count == 0) return false;
      sent += count;
    }
    return true;
  }
  // The next line, within `limit`.
  std::optional<std::string> Answer(std::chrono::milliseconds limit) {
    // Lines already in pending_ are given out first, even after the pipe has closed. Otherwise one
    // read is started, or the one left by an earlier call is taken up again, and waited for until
    // the limit. One read may bring part of a line or several lines, hence the loop.
    const Clock::time_point until = Clock::now() + limit;
    for (;;) {
      if (const std::size_t end = pending_.find('\n'); end != std::string::npos) {
        std::string line = pending_.substr(0, end);
        pending_.erase(0, end + 1);
        return line;
      }
      if (closed_ || !pipe_.valid()) return std::nullopt;
      if (!reading_) {
        read_ = OVERLAPPED{};
        read_.hEvent = read_event_.get();
        if (!::ReadFile(pipe_.get(), chunk_.data(), static_cast<DWORD>(chunk_.size()), nullptr, &read_) &&
            ::GetLastError() != ERROR_IO_PENDING) {
          closed_ = true;
          return std::nullopt;
        }
        reading_ = true;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
      // A limit that has passed becomes 0, a mere look at the event; a negative count cast to
      // DWORD would become a very long wait.
      if (::WaitForSingleObject(read_event_.get(), static_cast<DWORD>(std::max<std::int64_t>(left.count(), 0))) !=
          WAIT_OBJECT_0) {
        return std::nullopt;  // the read stays under way
      }
      reading_ = false;
      DWORD count = 0;
      // FALSE is enough, as the event has just said that the read ended. A failure here, such as
      // the other end closing, sets closed_ for good.
      if (!::GetOverlappedResult(pipe_.get(), &read_, &count, FALSE)) {
        closed_ = true;
        return std::nullopt;
      }
      pending_.append(chunk_.data(), count);
    }
  }
  // Whether the holder has closed its end, within `limit`.
  bool Closed(std::chrono::milliseconds limit) {
    // The end of the pipe shows only through a read, so this reads on and drops any lines it
    // meets. The body runs once even for a limit of 0, which may therefore take about 10 ms.
    const Clock::time_point until = Clock::now() + limit;
    do {
      Answer(10ms);
    } while (!closed_ && Clock::now() < until);
    return closed_;
  }
  // The cancelled read must have ended before the object goes, since the system may still write to
  // read_ and chunk_ until then; hence the wait with TRUE. A second call finds nothing left to do.
  void Close() {
    if (reading_) {
      ::CancelIoEx(pipe_.get(), &read_);
      DWORD ignored = 0;
      ::GetOverlappedResult(pipe_.get(), &read_, &ignored, TRUE);
      reading_ = false;
    }
    pipe_.reset();
  }

 private:
  base::UniqueHandle pipe_;
  // Manual-reset events, one for each direction, so that a thread in Send and another in Answer do
  // not take each other's signal.
  base::UniqueHandle read_event_{::CreateEventW(nullptr, TRUE, FALSE, nullptr)};
  base::UniqueHandle write_event_{::CreateEventW(nullptr, TRUE, FALSE, nullptr)};
  DWORD error_;
  OVERLAPPED read_{};
  // True from the start of a read until its end is seen; while it is set, read_ and chunk_ belong
  // to the system.
  bool reading_ = false;
  std::array<char, 4096> chunk_{};
  std::string pending_;
  bool closed_ = false;
};

class PipeServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string directory = holder::ListenDirectory();
    ASSERT_TRUE(directory.starts_with("\\\\.\\pipe\\kalimbor-S-1-")) << directory;
    // Pipe names are shared by the whole machine, so the process id keeps test runs side by side
    // mostly apart. The range is COM50 to COM249: process 1234 gives 34 + 50, COM84.
    stable = "COM" + std::to_string(::GetCurrentProcessId() % 200 + 50);
    path = holder::SocketPath(directory, stable);
  }
  // The server goes first, as its callback uses `handed` and `handler`, which are declared after
  // it and would otherwise be destroyed before it.
  void TearDown() override { server.reset(); }

  // Sets the path over whatever the options hold. The callback looks up `handler` at each request,
  // so a test may set it before or after this call; the text is recorded before the handler runs.
  void Listen(holder::Server::Options options = {}) {
    options.path = path;
    holder::Server::Made made = holder::Server::Listen(loop, options, [this](const std::string& text, auto reply) {
      handed.push_back(text);
      handler(text, std::move(reply));
    });
    ASSERT_TRUE(made.server) << made.what << ": " << made.error;
    server = std::move(made.server);
  }
  // The server works only while this turns the loop. `done` is asked first, so a condition already
  // true costs no turn, and the 5 ms steps let it notice what another thread changed.
  bool Until(const std::function<bool()>& done, std::chrono::seconds bound = 20s) {
    const Clock::time_point give_up = Clock::now() + bound;
    while (!done()) {
      if (Clock::now() > give_up) return false;
      loop.RunOnce(Clock::now() + 5ms);
    }
    return true;
  }
  // Client and server share this thread, so the client may only look (0 ms) between turns of the
  // loop; a longer wait would hold up the very answer it waits for. Empty if the bound of Until
  // passes.
  std::optional<std::string> AnswerOf(PipeClient& client) {
    std::optional<std::string> answer;
    Until([&] {
      answer = client.Answer(0ms);
      return answer.has_value();
    });
    return answer;
  }

  base::PollLoop loop;
  std::string stable;
  std::string path;
  std::unique_ptr<holder::Server> server;
  std::vector<std::string> handed;
  std::function<void(const std::string&, holder::Server::Reply)> handler =
      [](const std::string&, const holder::Server::Reply& reply) { reply({.ok = true}); };
};

TEST_F(PipeServerTest, EachRequestIsHandedOverInOrderAndAnsweredOnce) {
  std::vector<holder::Server::Reply> replies;
  handler = [&](const std::string&, holder::Server::Reply reply) { replies.push_back(std::move(reply)); };
  Listen();
  PipeClient first(path);
  PipeClient second(path);
  ASSERT_TRUE(first.Connected() && second.Connected()) << first.Error() << " " << path;
  ASSERT_TRUE(first.Send("one\r\ntwo\n"));
  ASSERT_TRUE(Until([&] { return replies.size() == 1; }));
  ASSERT_TRUE(second.Send("three\n"));
  loop.RunOnce(Clock::now() + 50ms);
  EXPECT_EQ(replies.size(), 1U) << "one at a time";
  replies[0]({.ok = true});
  // A second call of the same reply must send nothing: "twice" would otherwise turn up as the next
  // line that `first` reads below.
  replies[0]({.ok = false, .message = "twice"});
  EXPECT_EQ(AnswerOf(first), "ok");
  ASSERT_TRUE(Until([&] { return replies.size() == 2; }));
  replies[1]({.ok = true});
  EXPECT_EQ(AnswerOf(second), "ok");
  ASSERT_TRUE(Until([&] { return replies.size() == 3; }));
  replies[2]({.ok = false, .message = "WriteFile function failed (win error code: 5)", .hint = "Plug it in."});
  EXPECT_EQ(AnswerOf(first), "error: WriteFile function failed (win error code: 5)\tPlug it in.");
  // "two" was sent before "three", but a connection's next line is taken only after its last is
  // answered, and by then "three" was already waiting. The "\r" of the DOS line end is gone from
  // "one".
  EXPECT_EQ(handed, (std::vector<std::string>{"one", "three", "two"}));
  EXPECT_EQ(first.Answer(100ms), std::nullopt) << "nothing more";
}

TEST_F(PipeServerTest, ASecondHolderOfThePortIsRefused) {
  Listen();
  const holder::Server::Made second =
      holder::Server::Listen(loop, {.path = path}, [](const std::string&, const holder::Server::Reply&) {});
  EXPECT_EQ(second.server, nullptr);
  EXPECT_EQ(second.error, ERROR_ALREADY_EXISTS);
  // A path of its own, so that the refusal comes from the group and not from the name being taken.
  const holder::Server::Made grouped = holder::Server::Listen(loop, {.path = path + "-g", .group = 20},
                                                              [](const std::string&, const holder::Server::Reply&) {});
  EXPECT_EQ(grouped.error, ERROR_NOT_SUPPORTED) << "no groups on Windows";
  server.reset();
  Listen();  // once the first is gone
}

TEST_F(PipeServerTest, ALineIsBoundedInSizeAndInTime) {
  Listen({.line_limit = 300ms, .too_long = "the text has more than the 128 characters allowed"});
  PipeClient empty(path);
  EXPECT_TRUE(empty.Send("\n"));
  EXPECT_EQ(AnswerOf(empty), "error: the text is empty");

  PipeClient slow(path);
  ASSERT_TRUE(slow.Send("never ends"));
  const auto started = Clock::now();
  EXPECT_EQ(AnswerOf(slow), "error: no whole line within 0.3 s");
  // Less than the 300 ms of the limit, as the server's count need not begin at the same moment as
  // `started`.
  EXPECT_GE(Clock::now() - started, 250ms);
  EXPECT_TRUE(Until([&] { return slow.Closed(0ms); }));

  PipeClient flood(path);
  const std::string megabyte(std::size_t{1} << 20U, 'x');
  // On a thread of its own: Send waits while the pipe takes no more, and this thread must turn the
  // loop to empty it.
  std::thread writer([&] { flood.Send(megabyte, 10s); });
  EXPECT_EQ(AnswerOf(flood), "error: the text has more than the 128 characters allowed");
  flood.Close();
  writer.join();
  // `empty` and `slow` are never closed from the client's side here, so the count reaches 0 only
  // once the server has let them go by itself.
  EXPECT_TRUE(Until([&] { return server->Clients() == 0; }));
  EXPECT_TRUE(handed.empty());
}

TEST_F(PipeServerTest, ThousandsOfLinesAtOnceAreAllAnsweredInOrder) {
  constexpr int kLines = 3000;
  handler = [](const std::string& text, const holder::Server::Reply& reply) {
    reply({.message = "no port for " + text});
  };
  Listen();
  PipeClient client(path);
  ASSERT_TRUE(client.Connected());
  std::string lines;
  for (int i = 0; i < kLines; ++i) lines += std::to_string(i) + "\n";
  // Atomic, as the reading thread writes them while this thread polls them between turns of the
  // loop. `wrong` ends the wait early instead of letting it run the full minute.
  std::atomic<int> answered{0};
  std::atomic<bool> wrong{false};
  // The client writes all at once and reads as it goes, on its own thread.
  std::thread sender([&] { client.Send(lines, 60s); });
  // Two threads may use the one client because Send and Answer share only the pipe's handle: each
  // has its own event and OVERLAPPED.
  PipeClient& reader = client;
  std::thread reading([&] {
    for (int i = 0; i < kLines; ++i) {
      const std::optional<std::string> answer = reader.Answer(20s);
      // An empty optional differs from any string, so a missing answer counts as wrong too.
      if (answer != "error: no port for " + std::to_string(i)) {
        wrong = true;
        return;
      }
      ++answered;
    }
  });
  EXPECT_TRUE(Until([&] { return answered == kLines || wrong; }, 60s));
  reading.join();
  sender.join();
  EXPECT_FALSE(wrong);
  EXPECT_EQ(answered, kLines);
}

// More clients than one wait of Windows takes, up to the limit; the one
// past it refused, and those gone no longer counted.
TEST_F(PipeServerTest, AThousandClientsAreServedAndOnePastTheLimitRefused) {
  // Must equal the server's default limit. It is 16 times the 64 handles that
  // WaitForMultipleObjects takes at once.
  constexpr std::size_t kLimit = 1024;
  Listen();  // the default limit
  std::vector<std::unique_ptr<PipeClient>> clients;
  for (std::size_t i = 0; i < kLimit; ++i) {
    clients.push_back(std::make_unique<PipeClient>(path));
    ASSERT_TRUE(clients.back()->Connected()) << i;
    // The loop takes them as they come, a few at a time.
    if (i % 4 == 3) loop.RunOnce(Clock::now() + 1ms);
  }
  // All must be counted before the next one connects, or `past` might not be past the limit.
  ASSERT_TRUE(Until([&] { return server->Clients() == kLimit; }));
  PipeClient past(path);
  EXPECT_EQ(AnswerOf(past), "error: busy: too many programs are connected");
  // The last of the thousand still sends and is answered.
  ASSERT_TRUE(clients.back()->Send("last\n"));
  EXPECT_EQ(AnswerOf(*clients.back()), "ok");
  // The loop does not turn between this and the next connect, so the server has to find out by
  // itself that a place is free: 1023 left and the new one make 1024.
  clients.front()->Close();
  PipeClient after(path);
  ASSERT_TRUE(after.Send("after\n"));
  EXPECT_EQ(AnswerOf(after), "ok") << "a client gone no longer counts";
  EXPECT_EQ(handed, (std::vector<std::string>{"last", "after"}));
}

// HandOver, the sender's side, from a thread of this process and from
// another process (this program again, started to send one text).
TEST_F(PipeServerTest, TheSendersSideHandsOverInThisProcessAndFromAnother) {
  // The text holds two letters of two UTF-8 bytes each; "ok" comes back only if the bytes arrive
  // unchanged.
  handler = [](const std::string& text, const holder::Server::Reply& reply) {
    reply(text == "Dobr\xC3\xBD de\xC5\x88" ? holder::Answer{.ok = true} : holder::Answer{.message = "no: " + text});
  };
  Listen();
  std::optional<holder::HandedOver> handed_over;
  // HandOver blocks until it is answered, so it needs another thread while this one turns the
  // loop.
  std::thread sender([&] {
    handed_over = holder::HandOver(holder::SenderDirectories(), stable, "Dobr\xC3\xBD de\xC5\x88", Clock::now() + 10s);
  });
  EXPECT_TRUE(Until([&] { return handed.size() == 1; }));
  sender.join();
  ASSERT_TRUE(handed_over);
  EXPECT_EQ(handed_over->outcome, holder::HandedOver::Outcome::kAnswered);
  EXPECT_TRUE(handed_over->answer.ok);

  // Nobody holds another port: no holder, nothing failed.
  const holder::HandedOver nobody = holder::HandOver(holder::SenderDirectories(), "COM9", "x", Clock::now() + 5s);
  // COM9 lies below the range SetUp picks from, so this fixture never holds it.
  EXPECT_EQ(nobody.outcome, holder::HandedOver::Outcome::kNoHolder);

  std::array<wchar_t, MAX_PATH> program{};
  ASSERT_GT(::GetModuleFileNameW(nullptr, program.data(), static_cast<DWORD>(program.size())), 0U);
  // Quoted, as the program's path may hold spaces. The second flag is needed because gtest skips
  // DISABLED_ tests even when the filter names them. Not const, as CreateProcessW may write to the
  // command line it is given.
  std::wstring command = L"\"" + std::wstring(program.data()) +
                         L"\" --gtest_filter=PipeSenderChild.DISABLED_Sends --gtest_also_run_disabled_tests";
  // Set before the start: the child gets a copy of this environment, as CreateProcessW is given
  // none of its own.
  ASSERT_TRUE(::SetEnvironmentVariableW(L"KALIMBOR_TEST_SEND_TO", Wide(stable).c_str()));
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION child{};
  ASSERT_TRUE(
      ::CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &child));
  const base::UniqueHandle process(child.hProcess);
  const base::UniqueHandle thread(child.hThread);
  // Looks without waiting, since the child can finish only if this thread keeps turning the loop
  // to answer it.
  EXPECT_TRUE(Until([&] { return ::WaitForSingleObject(process.get(), 0) == WAIT_OBJECT_0; }, 30s));
  // Starts as a failure, so a code that could not be fetched does not pass for success. A child
  // still running gives STILL_ACTIVE, 259, which fails as well.
  DWORD code = 1;
  ::GetExitCodeProcess(process.get(), &code);
  EXPECT_EQ(code, 0U) << "the other process's hand-over";
  EXPECT_EQ(handed, (std::vector<std::string>{"Dobr\xC3\xBD de\xC5\x88", "from another process"}));
}

// Run only as the child of the test above.
TEST(PipeSenderChild, DISABLED_Sends) {
  std::array<wchar_t, 64> port{};
  // Returns 0 when the variable is not set, so the test stops here if it is run without its
  // parent.
  ASSERT_GT(::GetEnvironmentVariableW(L"KALIMBOR_TEST_SEND_TO", port.data(), static_cast<DWORD>(port.size())), 0U);
  const std::string stable(port.data(), port.data() + std::wcslen(port.data()));
  const holder::HandedOver handed =
      holder::HandOver(holder::SenderDirectories(), stable, "from another process", Clock::now() + 10s);
  ASSERT_EQ(handed.outcome, holder::HandedOver::Outcome::kAnswered) << handed.error;
  // The parent's handler says yes only to its own text, so this is a refusal that was delivered:
  // the outcome is kAnswered, and the message comes without the "error: " of the wire.
  EXPECT_EQ(handed.answer.message, "no: from another process");
}

}  // namespace
}  // namespace kalimbor::testing
