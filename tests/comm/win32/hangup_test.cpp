// A device pulled out under the Win32 backend, under Wine: the pretend
// device on COM1 hangs up. A program of its own: the device stays gone.
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <future>
#include <memory>

#include <gtest/gtest.h>

#include "comm/errors.h"
#include "comm/win32/device_client.h"
#include "comm/win32/serial_comm.h"

namespace kalimbor::testing {
namespace {

using namespace std::chrono_literals;
using namespace comm;
using namespace comm::win32;

TEST(HangUpTest, TheWaitFailsAndEveryCallFailsWithoutHanging) {
  DeviceClient device;
  SerialComm comm;
  Result<std::unique_ptr<Line>> opened = comm.Open("COM1");
  ASSERT_EQ(opened.error, 0);
  std::unique_ptr<Line> line = std::move(opened.value);
  ASSERT_EQ(line->Configure(LineSettings{}).error, 0);
  ASSERT_EQ(line->SetEventMask(event::kDsr).error, 0);
  const std::shared_ptr<WaitStop> stop = line->MakeWaitStop().value;
  ASSERT_NE(stop, nullptr);
  std::future<WaitResult> waited = std::async(std::launch::async, [&] { return line->WaitEvents(*stop); });
  EXPECT_EQ(waited.wait_for(200ms), std::future_status::timeout);

  EXPECT_EQ(device.Ask("hangup"), "ok");
  if (waited.wait_for(10s) != std::future_status::ready) {
    ADD_FAILURE() << "the wait went on after the hang-up";
    stop->Set();
  }
  const WaitResult result = waited.get();
  EXPECT_EQ(result.outcome, WaitOutcome::kFailed);
  // Read above the seam as a device pulled out, never as a held port.
  EXPECT_TRUE(Means(result.error, Error::kHungUp)) << result.error;
  std::printf("the wait failed with %d\n", result.error);

  const std::vector<std::byte> frame(11, std::byte{0x41});
  const auto started = std::chrono::steady_clock::now();
  const Result<std::size_t> written = line->Write(frame, std::chrono::steady_clock::now() + 2s);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  EXPECT_TRUE(Means(written.error, Error::kHungUp)) << written.error;
  std::printf("the write ended with %d after %zu bytes\n", written.error, written.value);
  const Result<ModemLines> lines = line->ReadModemLines();
  EXPECT_TRUE(Means(lines.error, Error::kHungUp)) << lines.error;
  EXPECT_TRUE(Means(line->EndTransfers().error, Error::kHungUp));
  std::printf("the modem lines failed with %d, the end of transfers with %d\n", lines.error,
              line->EndTransfers().error);
  line.reset();  // and the port still closes
}

}  // namespace
}  // namespace kalimbor::testing
