// The reader of regular files on Windows: a file by its UTF-8 path, the
// bounds, and every name that reaches a device refused by its text, before
// anything is opened (a pipe served here sees no client). With the
// program's own directory and Win32's words for its errors.
#include <windows.h>
#include <winsock2.h>

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "base/error_text.h"
#include "base/native_handle.h"
#include "base/own_directory.h"
#include "base/regular_file.h"

namespace kalimbor::testing {
namespace {

using base::FileRead;
using base::ReadRegularFile;
using Status = FileRead::Status;

// Asks for the size first, with no buffer, then fills a string of just that size. The length is
// passed explicitly, so no terminating zero is counted or stored; an empty text gives size 0 and
// an empty string.
std::string Utf8(const std::wstring& text) {
  const int size =
      ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(size), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size, nullptr, nullptr);
  return out;
}

class RegularFileWin32Test : public ::testing::Test {
 protected:
  // The process id in the folder's name keeps test programs running at the same time apart.
  // GetTempPathW's result ends in a backslash, so the name is appended directly.
  void SetUp() override {
    std::array<wchar_t, MAX_PATH + 1> temp{};
    ASSERT_GT(::GetTempPathW(static_cast<DWORD>(temp.size()), temp.data()), 0U);
    dir_ = std::wstring(temp.data()) + L"kalimbor-regular-file-" + std::to_wstring(::GetCurrentProcessId());
    // A folder left by an earlier run with the same process id is taken over.
    ASSERT_TRUE(::CreateDirectoryW(dir_.c_str(), nullptr) || ::GetLastError() == ERROR_ALREADY_EXISTS);
  }
  // RemoveDirectoryW takes away empty folders alone, so the files go first, then "folder", then
  // the folder around them. Where a test made no "folder", that call fails and is ignored.
  void TearDown() override {
    for (const std::wstring& file : written_) ::DeleteFileW(file.c_str());
    ::RemoveDirectoryW((dir_ + L"\\folder").c_str());
    ::RemoveDirectoryW(dir_.c_str());
  }
  // Writes `bytes` to the file `name` in the test's folder; its UTF-8 path.
  std::string Write(const std::wstring& name, const std::string& bytes) {
    const std::wstring path = dir_ + L"\\" + name;
    // Share mode 0 shuts out any other open while this handle lives; it ends with this method,
    // before the caller reads the file. CREATE_ALWAYS empties a file that is already there.
    const base::UniqueHandle file(
        ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    EXPECT_TRUE(file.valid());
    DWORD written = 0;
    EXPECT_TRUE(::WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr));
    written_.push_back(path);
    return Utf8(path);
  }

  std::wstring dir_;
  // Full paths of what Write() made, for TearDown() to delete; a file made in any other way would
  // keep the folder from being removed.
  std::vector<std::wstring> written_;
};

TEST_F(RegularFileWin32Test, AFileIsReadByItsUtf8PathWithinItsBounds) {
  const std::string path = Write(L"spr\u00E1vy \u0148.txt", "Dobr\xC3\xBD de\xC5\x88\r\n");
  const FileRead read = ReadRegularFile(path, {.max_bytes = 64});
  ASSERT_EQ(read.status, Status::kRead);
  EXPECT_EQ(read.bytes, "Dobr\xC3\xBD de\xC5\x88\r\n");
  // Bytes, not characters: 9 characters, two of them two bytes long in UTF-8, make 11, and the
  // unconverted CR LF makes 13.
  EXPECT_EQ(read.facts.size, 13);
  EXPECT_NE(read.facts.mode & 0444U, 0U);
  // The bound is 1.6e18 ns, in 2020. A raw FILETIME, in 100 ns steps since 1601, would be about
  // 1.3e17 and fail here.
  EXPECT_GT(read.facts.modified_ns, std::int64_t{1'600'000'000} * 1'000'000'000) << "since 1970, as on Linux";

  const std::string large = Write(L"large", std::string(5000, 'x'));
  EXPECT_EQ(ReadRegularFile(large, {.max_bytes = 4999}).status, Status::kTooLarge);
  const FileRead cut = ReadRegularFile(large, {.max_bytes = 100, .cut_larger = true});
  EXPECT_EQ(cut.status, Status::kRead);
  EXPECT_TRUE(cut.cut);
  EXPECT_EQ(cut.bytes, std::string(100, 'x'));
  const FileRead empty = ReadRegularFile(Write(L"empty", ""), {.max_bytes = 10});
  EXPECT_EQ(empty.status, Status::kRead);
  EXPECT_EQ(empty.bytes, "");

  const std::string dir = Utf8(dir_);
  EXPECT_EQ(ReadRegularFile(dir + "\\gone", {.max_bytes = 10}).status, Status::kMissing);
  // Win32 has separate errors for a missing file and a missing folder on the way to it; both must
  // come out as kMissing.
  EXPECT_EQ(ReadRegularFile(dir + "\\gone\\deeper", {.max_bytes = 10}).status, Status::kMissing);
  ASSERT_TRUE(::CreateDirectoryW((dir_ + L"\\folder").c_str(), nullptr));
  EXPECT_EQ(ReadRegularFile(dir + "\\folder", {.max_bytes = 10}).status, Status::kNotAFile);
  // 0xC3 opens a two-byte sequence, but "(" cannot continue one, so the path has no UTF-16 form to
  // open.
  const FileRead broken = ReadRegularFile(dir + "\\\xC3(", {.max_bytes = 10});
  EXPECT_EQ(broken.status, Status::kUnreadable) << "no UTF-8";
  EXPECT_EQ(broken.error, ERROR_INVALID_NAME);
}

TEST_F(RegularFileWin32Test, NamesThatReachADeviceAreRefusedUnopened) {
  const std::string dir = Utf8(dir_);
  // A pipe of our own: were any of these opened, it would have a client.
  const std::wstring pipe_name = L"\\\\.\\pipe\\kalimbor-regular-file-" + std::to_wstring(::GetCurrentProcessId());
  // Overlapped, so that waiting for a client does not block the test's thread.
  const base::UniqueHandle pipe(::CreateNamedPipeW(pipe_name.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED,
                                                   PIPE_TYPE_BYTE | PIPE_REJECT_REMOTE_CLIENTS, 1, 512, 512, 0,
                                                   nullptr));
  ASSERT_TRUE(pipe.valid());
  const base::UniqueHandle connected(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  OVERLAPPED overlapped{};
  overlapped.hEvent = connected.get();
  ASSERT_FALSE(::ConnectNamedPipe(pipe.get(), &overlapped));
  // Pending means that no client is there yet; from here on `connected` is signalled when one
  // comes.
  ASSERT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_IO_PENDING));

  const std::string pipe_path = Utf8(pipe_name);
  // Covers letter case, extensions, trailing spaces, dots and colons, a device name in mid-path,
  // the superscript digit U+00B9 after COM, and the prefixes. The win.ini entries would name an
  // ordinary file: their prefix alone has them refused.
  const std::vector<std::string> devices = {
      "CON",
      "nul",
      "Aux",
      "PRN",
      "COM1",
      "com9",
      "LPT1",
      "conin$",
      "CONOUT$",
      dir + "\\NUL",
      dir + "\\con.txt",
      dir + "\\COM1.log",
      dir + "\\lpt2:",
      dir + "\\aux  ",
      dir + "\\Nul. .txt",
      dir + "\\COM\xC2\xB9",
      dir + R"(\NUL\deeper)",
      R"(\\.\COM1)",
      R"(\\.\C:)",
      "//./COM1",
      R"(\\?\C:\windows\win.ini)",
      R"(\\?\GLOBALROOT\Device\Null)",
      R"(\??\C:\windows\win.ini)",
      pipe_path,
      R"(\\localhost\pipe\kalimbor-regular-file-)" + std::to_string(::GetCurrentProcessId()),
      R"(\\127.0.0.1\PIPE\x)",
      "//server/mailslot/x"};
  for (const std::string& path : devices) {
    const FileRead read = ReadRegularFile(path, {.max_bytes = 100});
    EXPECT_EQ(read.status, Status::kNotAFile) << path;
    EXPECT_EQ(read.bytes, "") << path;
  }
  EXPECT_EQ(::WaitForSingleObject(connected.get(), 200), static_cast<DWORD>(WAIT_TIMEOUT)) << "the pipe got a client";
  ::CancelIoEx(pipe.get(), &overlapped);
  // Waits until the cancelled connect has ended: the system may write to `overlapped`, which lives
  // on this stack, until then.
  DWORD ignored = 0;
  ::GetOverlappedResult(pipe.get(), &overlapped, &ignored, TRUE);

  // Names that only look alike are files like any other.
  for (const std::wstring name : {L"console", L"COM10", L"nul_", L"LPT", L"auxiliary.txt", L"COMA"}) {
    // COM10 has two digits, LPT none, and "auxiliary" merely begins like a device name. Each file
    // is really created, so kRead shows that it was opened.
    EXPECT_EQ(ReadRegularFile(Write(name, "x"), {.max_bytes = 10}).status, Status::kRead) << Utf8(name);
  }
}

TEST(OwnDirectoryWin32Test, IsTheProgramsFolderInUtf8) {
  const std::optional<std::string> own = base::OwnDirectory();
  ASSERT_TRUE(own);
  // Stops the test here, as back() below needs at least one character.
  ASSERT_FALSE(own->empty());
  EXPECT_NE(own->back(), '\\');
  EXPECT_NE(own->back(), '/');
  std::array<wchar_t, MAX_PATH> module{};
  const DWORD length = ::GetModuleFileNameW(nullptr, module.data(), static_cast<DWORD>(module.size()));
  ASSERT_GT(length, 0U);
  const std::string program = Utf8(std::wstring(module.data(), length));
  ASSERT_TRUE(program.starts_with(*own + "\\")) << program;
  // What lies beside the program is reached by appending "/NAME".
  const std::string name = program.substr(own->size() + 1);
  // A Windows executable begins with "MZ", so two bytes prove that the joined path, with its mixed
  // separators, reaches the program.
  EXPECT_EQ(ReadRegularFile(*own + "/" + name, {.max_bytes = 2, .cut_larger = true}).bytes, "MZ");
}

TEST(ErrorTextWin32Test, SaysWin32sWordsOnOneLine) {
  for (const int error :
       std::array<int, 4>{ERROR_ACCESS_DENIED, ERROR_FILE_NOT_FOUND, ERROR_GEN_FAILURE, WSAECONNREFUSED}) {
    const std::string text = base::ErrorText(error);
    EXPECT_FALSE(text.empty()) << error;
    EXPECT_EQ(text.find('\n'), std::string::npos) << text;
    EXPECT_EQ(text.find('\r'), std::string::npos) << text;
    // The system's own messages usually end in a full stop and a line break; both must be gone, so
    // that the text fits inside a longer line.
    EXPECT_NE(text.back(), '.') << text;
    // The number spaces overlap: ERROR_ACCESS_DENIED is 5, which as an errno is EIO, an
    // input/output error.
    EXPECT_NE(text, std::generic_category().message(error)) << "strerror's words for a Win32 number";
  }
  // An exception carries its category, and that decides whose words are used: EAGAIN is 11, which
  // among Win32's numbers is a different error.
  EXPECT_EQ(base::ErrorText(std::system_error(EAGAIN, std::generic_category())),
            std::generic_category().message(EAGAIN));
}

}  // namespace
}  // namespace kalimbor::testing
