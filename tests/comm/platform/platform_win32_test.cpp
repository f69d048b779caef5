// The platform on Windows, under Wine with the pretend device on COM1:
// what each backend says of its ports, the ports of the device map, and
// the watch on it, which a port entered or removed at run time signals (as
// a driver does when an adapter comes or goes; Wine enters its mapped
// ports only as it starts).
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/poll_loop.h"
#include "comm/comm.h"
#include "comm/platform/platform.h"
#include "comm/win32/port_finder.h"

namespace kalimbor::testing {
namespace {

using namespace std::chrono_literals;
using comm::PortFacts;
using comm::PortInfo;
using comm::PortKind;
using comm::PortPlace;
using Clock = base::PollLoop::Clock;

// Drivers record their serial ports under this key of HKEY_LOCAL_MACHINE: a value's name is the
// device (\Device\Serial0), its data the port name (COM1).
constexpr const wchar_t* kDeviceMap = L"HARDWARE\\DEVICEMAP\\SERIALCOMM";

TEST(PlatformWin32Test, EachBackendSaysWhatItsPortIs) {
  struct Case {
    std::string_view name;
    PortFacts facts;
  };
  const std::array cases = {
      Case{"rfc2217://till:2217", {.place = PortPlace::kNetwork, .protocol = "RFC 2217", .open_may_block = true}},
      Case{"socket://[::1]:4001", {.place = PortPlace::kNetwork, .protocol = "TCP", .open_may_block = true}},
      Case{"socket://till", {.place = PortPlace::kNetwork, .open_may_block = true}},
      // A COM name says nothing of what is behind it, and has no device file.
      Case{"COM1", {.place = PortPlace::kOther}},
      Case{R"(\\.\COM1)", {.place = PortPlace::kOther}},
  };
  for (const auto& c : cases) EXPECT_EQ(comm::platform::Ports().FactsOf(c.name), c.facts) << c.name;
  // A name is matched without regard to case, and the answer is the upper-case form.
  EXPECT_EQ(comm::platform::Ports().PresentDevice("com1"), "COM1");
  EXPECT_EQ(comm::platform::Ports().PresentDevice("COM7"), "") << "nothing there";
  // FactsOf above answers for this same path form, but PresentDevice yields the empty string for
  // it, as it does for a port that is absent.
  EXPECT_EQ(comm::platform::Ports().PresentDevice(R"(\\.\COM1)"), "") << "no device paths from outside";
  EXPECT_EQ(comm::platform::Ports().PresentDevice("socket://till:4001"), "socket://till:4001");
  EXPECT_EQ(comm::platform::Ports().Open("LPT1").error, ERROR_FILE_NOT_FOUND);
}

// PortOf gets a device map entry and, where there are any, the device's facts, all made up here,
// so none of these ports need exist. With facts the enumerator settles the kind; with a null
// pointer the driver's device name has to.
TEST(PlatformWin32Test, APortsFactsComeFromItsBusOrItsDriversName) {
  using comm::win32::DeviceFacts;
  using comm::win32::PortOf;
  const DeviceFacts ftdi{.friendly_name = "USB Serial Port (COM3)", .manufacturer = "FTDI", .enumerator = "FTDIBUS"};
  const PortInfo usb = PortOf({"\\Device\\VCP0", "COM3"}, &ftdi);
  EXPECT_EQ(usb.path, "COM3");
  EXPECT_EQ(usb.kind, PortKind::kUsb);
  EXPECT_EQ(usb.product, "USB Serial Port") << "the port's own name is in the list already";
  EXPECT_EQ(usb.manufacturer, "FTDI");
  const DeviceFacts acpi{
      .friendly_name = "Communications Port (COM1)", .manufacturer = "(Standard port types)", .enumerator = "ACPI"};
  const PortInfo uart = PortOf({"\\Device\\Serial0", "COM1"}, &acpi);
  EXPECT_EQ(uart.kind, PortKind::kBuiltIn);
  EXPECT_EQ(uart.product, "") << "a UART's words are the list's own";
  const DeviceFacts bluetooth{.friendly_name = "Standard Serial over Bluetooth link (COM5)", .enumerator = "BTHENUM"};
  EXPECT_EQ(PortOf({"\\Device\\BthModem0", "COM5"}, &bluetooth).kind, PortKind::kBluetooth);
  // No facts (Wine's SetupAPI lists no ports): the driver's name tells.
  EXPECT_EQ(PortOf({"\\Device\\Serial1", "COM2"}, nullptr).kind, PortKind::kBuiltIn);
  EXPECT_EQ(PortOf({"\\Device\\USBSER000", "COM4"}, nullptr).kind, PortKind::kUsb);
  EXPECT_EQ(PortOf({"\\Device\\Silabser0", "COM6"}, nullptr).kind, PortKind::kUsb);
  // This name is known neither as a UART's nor as a USB driver's, so the kind stays kOther.
  EXPECT_EQ(PortOf({"\\Device\\com0com10", "COM8"}, nullptr).kind, PortKind::kOther);
}

// Writes entries into the real device map and takes them out again, so that each test starts from
// the one port Wine entered itself.
class DeviceMapTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Opens the key if it exists and creates it otherwise; the volatile option counts only for a
    // key created here. KEY_SET_VALUE is enough both to enter values and to delete them.
    ASSERT_EQ(::RegCreateKeyExW(HKEY_LOCAL_MACHINE, kDeviceMap, 0, nullptr, REG_OPTION_VOLATILE, KEY_SET_VALUE, nullptr,
                                &key_, nullptr),
              ERROR_SUCCESS);
  }
  void TearDown() override {
    // A device entered by a test must be in this list, or it stays in the map and upsets the next
    // test's port count. Results are ignored, since no test enters all three.
    for (const wchar_t* name : {L"\\Device\\VCP7", L"\\Device\\Odd", L"\\Device\\Dup"}) ::RegDeleteValueW(key_, name);
    ::RegCloseKey(key_);
  }
  // A failed assertion here returns from this helper only; the calling test runs on and ends as
  // failed.
  void Enter(const wchar_t* device, const std::wstring& name) {
    // The size is in bytes and includes the terminating null: COM10 is (5 + 1) * 2 = 12 bytes.
    ASSERT_EQ(::RegSetValueExW(key_, device, 0, REG_SZ, reinterpret_cast<const BYTE*>(name.c_str()),
                               static_cast<DWORD>((name.size() + 1) * sizeof(wchar_t))),
              ERROR_SUCCESS);
  }
  static std::vector<std::string> Paths() {
    std::vector<std::string> paths;
    for (const PortInfo& port : comm::platform::FindPorts()) paths.push_back(port.path);
    return paths;
  }

  HKEY key_ = nullptr;
};

TEST_F(DeviceMapTest, ThePortsOfTheDeviceMapInTheOrderOfTheirNumbers) {
  const std::vector<PortInfo> wine = comm::platform::FindPorts();
  ASSERT_EQ(wine.size(), 1U) << "Wine enters the mapped COM1";
  EXPECT_EQ(wine[0].path, "COM1");
  EXPECT_EQ(wine[0].kind, PortKind::kBuiltIn);
  Enter(L"\\Device\\VCP7", L"COM10");
  Enter(L"\\Device\\Odd", L"LPT3");  // no COM port's name
  Enter(L"\\Device\\Dup", L"com1");  // the same port twice
  // Four entries give two paths: LPT3 is dropped, and com1 folds into COM1.
  EXPECT_EQ(Paths(), (std::vector<std::string>{"COM1", "COM10"}));
}

TEST_F(DeviceMapTest, TheWatchSignalsWhenAPortComesOrGoesAndOnlyThen) {
  comm::Result<std::unique_ptr<comm::PortWatch>> made = comm::platform::CreatePortWatch();
  ASSERT_EQ(made.error, 0);
  comm::PortWatch& watch = *made.value;
  base::PollLoop loop;
  int changes = 0;
  const auto watching = loop.WatchReadable(watch.NativeHandle(), [&] {
    // Takes the signal, so that the handle falls quiet until the next change; the counts below
    // rely on this.
    watch.Consume();
    ++changes;
  });
  loop.RunOnce(Clock::now() + 300ms);
  EXPECT_EQ(changes, 0) << "nothing changed";

  Enter(L"\\Device\\VCP7", L"COM7");
  // Waits for at least one signal rather than exactly one, and returns as soon as it is counted;
  // the 10 s only bound a failure.
  EXPECT_TRUE(loop.RunUntil([&] { return changes > 0; }, Clock::now() + 10s)) << "a port came";
  EXPECT_EQ(Paths(), (std::vector<std::string>{"COM1", "COM7"}));
  // The baseline for both checks that follow: no more signals while nothing changes, then a
  // further one for the removal.
  const int after_coming = changes;
  loop.RunOnce(Clock::now() + 300ms);
  EXPECT_EQ(changes, after_coming) << "taken: quiet again";

  ASSERT_EQ(::RegDeleteValueW(key_, L"\\Device\\VCP7"), ERROR_SUCCESS);
  EXPECT_TRUE(loop.RunUntil([&] { return changes > after_coming; }, Clock::now() + 10s)) << "a port went";
  EXPECT_EQ(Paths(), (std::vector<std::string>{"COM1"}));
}

}  // namespace
}  // namespace kalimbor::testing
