// kalimbor.exe's send on the scripted fake, with Windows' numbers: a port
// another program holds (Wine does not open COM ports exclusively, so only
// the fake makes one) is refused with Windows' own number and a hint of
// Windows' words, never read as a device that went away; the port is left
// as it was.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "cli/send_command.h"
#include "comm/errors.h"
#include "support/fake_comm.h"

namespace kalimbor::testing {
namespace {

class Stream {
 public:
  Stream() : file_(std::tmpfile(), &std::fclose) {
    if (file_ == nullptr) throw std::runtime_error("no temporary file");
  }
  [[nodiscard]] std::FILE* Get() const { return file_.get(); }
  [[nodiscard]] std::string Text() const {
    std::rewind(file_.get());
    std::string bytes;
    for (int c = std::fgetc(file_.get()); c != EOF; c = std::fgetc(file_.get())) bytes.push_back(static_cast<char>(c));
    return bytes;
  }

 private:
  std::unique_ptr<std::FILE, decltype(&std::fclose)> file_;
};

struct Sent {
  int status = 0;
  std::string out;
  std::string err;
};

Sent Send(FakeComm& fake, const char* text) {
  const Stream out;
  const Stream err;
  cli::SendContext context;
  context.comm = &fake;
  context.sleep = [](std::chrono::milliseconds) {};
  context.out = out.Get();
  context.err = err.Get();
  // No holder's pipe is looked for: the fake's port is nobody's.
  context.holder_directories = std::vector<std::string>{};
  const cli::CommandLine line{.action = cli::CommandLine::Action::kSend, .ports = {"COM1"}, .send_text = text};
  const int status = cli::RunSendCommand(line, context);
  return {status, out.Text(), err.Text()};
}

constexpr const char* kHeldHint = "Another program holds the port: end it, or close the port in it, and try again.\n";

TEST(SendCommandWin32Test, AHeldPortIsRefusedWithWindowsNumberAndWords) {
  FakeComm fake;
  // Another program's open of COM1, as the window's or a --serve's.
  comm::Result<std::unique_ptr<comm::Line>> other = fake.Open("COM1");
  ASSERT_TRUE(other.ok());
  const Sent sent = Send(fake, "held");
  EXPECT_EQ(sent.status, cli::kExitSendFailed);
  EXPECT_EQ(sent.err, std::string("kalimbor: COM1: Unable to open com port (win error code: 5)\n") + kHeldHint);
  EXPECT_EQ(sent.out, "");
  EXPECT_TRUE(fake.Writes().empty());
  EXPECT_EQ(fake.OpenLines(), 1U) << "the other program's port is left as it was";
}

TEST(SendCommandWin32Test, EachWayOfBeingHeldReadsSo) {
  for (const int error : {5, 32, 170}) {  // access denied, a sharing violation, busy
    SCOPED_TRACE(error);
    FakeComm fake;
    fake.FailCall("Open", error);
    const Sent sent = Send(fake, "held");
    EXPECT_EQ(sent.status, cli::kExitSendFailed);
    EXPECT_EQ(sent.err,
              "kalimbor: COM1: Unable to open com port (win error code: " + std::to_string(error) + ")\n" + kHeldHint);
    EXPECT_TRUE(fake.Writes().empty());
  }
}

// A device that went away is no held port: Windows' numbers for it read as
// the hang-up they are, and the port is still closed.
TEST(SendCommandWin32Test, APulledOutAdapterIsNoHeldPort) {
  FakeComm fake;
  fake.FailCall("Write", 31);  // ERROR_GEN_FAILURE
  const Sent sent = Send(fake, "gone");
  EXPECT_EQ(sent.status, cli::kExitSendFailed);
  EXPECT_EQ(sent.err, "kalimbor: COM1: WriteFile function failed (win error code: 31)\n");
  EXPECT_TRUE(comm::Means(31, comm::Error::kHungUp));
  EXPECT_EQ(fake.OpenLines(), 0U);
}

}  // namespace
}  // namespace kalimbor::testing
