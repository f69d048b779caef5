// A sender's side of the holder on Windows: the pipe opened, the holder at
// its other end checked to be this user's (anyone may make a pipe of any
// name), one line written and one read, each within the deadline.
#include <windows.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <string>

#include "base/native_handle.h"
#include "base/wide_win32.h"
#include "holder/client.h"
#include "holder/place.h"
#include "holder/windows_user.h"

namespace kalimbor::holder {

namespace {

using Clock = std::chrono::steady_clock;

DWORD MillisecondsUntil(Clock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return static_cast<DWORD>(std::clamp<long long>(left, 0, 3'600'000));
}

HandedOver Failed(DWORD error, const std::string& path) {
  return {.outcome = HandedOver::Outcome::kFailed, .error = static_cast<int>(error), .path = path};
}

// One overlapped request on `pipe`, ended within the deadline or cancelled:
// how many bytes, or the error (ERROR_TIMEOUT past the deadline).
struct Transfer {
  DWORD count = 0;
  DWORD error = 0;
};
Transfer Within(HANDLE pipe, HANDLE event, Clock::time_point deadline, bool write, char* bytes, DWORD size) {
  OVERLAPPED overlapped{};
  overlapped.hEvent = event;
  const BOOL done = write ? ::WriteFile(pipe, bytes, size, nullptr, &overlapped)
                          : ::ReadFile(pipe, bytes, size, nullptr, &overlapped);
  if (!done && ::GetLastError() != ERROR_IO_PENDING) return {0, ::GetLastError()};
  Transfer transfer;
  if (::WaitForSingleObject(event, MillisecondsUntil(deadline)) != WAIT_OBJECT_0) {
    ::CancelIoEx(pipe, &overlapped);
    transfer.error = ERROR_TIMEOUT;
  }
  // Waited for in any case: the request uses `overlapped` until it ends.
  if (!::GetOverlappedResult(pipe, &overlapped, &transfer.count, TRUE) && transfer.error == 0) {
    transfer.error = ::GetLastError();
  }
  return transfer;
}

HandedOver Talk(HANDLE pipe, const std::string& path, std::string_view text, Clock::time_point deadline) {
  const base::UniqueHandle event(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!event.valid()) return Failed(::GetLastError(), path);
  std::string request(text);
  request += '\n';
  std::size_t sent = 0;
  while (sent < request.size()) {
    const Transfer wrote =
        Within(pipe, event.get(), deadline, true, request.data() + sent, static_cast<DWORD>(request.size() - sent));
    if (wrote.error == ERROR_TIMEOUT) return Failed(ERROR_TIMEOUT, path);
    // A holder that refuses at once answers and closes before our line is
    // through: its answer still waits to be read.
    if (wrote.error == ERROR_NO_DATA || wrote.error == ERROR_BROKEN_PIPE) break;
    if (wrote.error != 0) return Failed(wrote.error, path);
    sent += wrote.count;
  }
  std::string reply;
  std::array<char, 1024> chunk{};
  while (reply.find('\n') == std::string::npos) {
    if (reply.size() > kMaxLine) return Failed(ERROR_INVALID_DATA, path);
    const Transfer got = Within(pipe, event.get(), deadline, false, chunk.data(), static_cast<DWORD>(chunk.size()));
    if (got.error == ERROR_MORE_DATA || (got.error == 0 && got.count > 0)) {
      reply.append(chunk.data(), got.count);
      continue;
    }
    // Closed without an answer, or no answer in time.
    if (got.error == 0 || got.error == ERROR_BROKEN_PIPE) return Failed(ERROR_BROKEN_PIPE, path);
    return Failed(got.error, path);
  }
  const std::optional<Answer> answer = Answer::Parse(std::string_view(reply).substr(0, reply.find('\n')));
  if (!answer) return Failed(ERROR_INVALID_DATA, path);
  return {.outcome = HandedOver::Outcome::kAnswered, .answer = *answer, .path = path};
}

}  // namespace

HandedOver HandOver(const std::vector<std::string>& directories, std::string_view stable_name, std::string_view text,
                    Clock::time_point deadline) {
  for (const std::string& directory : directories) {
    const std::string path = SocketPath(directory, stable_name);
    const std::wstring name = base::WideName(path);
    if (name.empty()) continue;
    HANDLE opened = INVALID_HANDLE_VALUE;
    for (;;) {
      // Identification only: the holder learns who we are, and cannot act
      // as us.
      opened = ::CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                             FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr);
      if (opened != INVALID_HANDLE_VALUE) break;
      const DWORD error = ::GetLastError();
      // Nobody there: the port is nobody's, here.
      if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) break;
      // Every instance taken for a moment (the holder makes the next as it
      // takes a client): waited for, within the deadline.
      if (error != ERROR_PIPE_BUSY) return Failed(error, path);
      const DWORD left = MillisecondsUntil(deadline);
      if (left == 0) return Failed(ERROR_TIMEOUT, path);
      ::WaitNamedPipeW(name.c_str(), std::min<DWORD>(left, 100));
    }
    if (opened == INVALID_HANDLE_VALUE) continue;
    const base::UniqueHandle pipe(opened);
    ULONG server = 0;
    if (!::GetNamedPipeServerProcessId(pipe.get(), &server) || !windows_user::SameUser(server)) {
      return Failed(ERROR_ACCESS_DENIED, path);  // a pipe of another user's in the holder's place
    }
    return Talk(pipe.get(), path, text, deadline);
  }
  return {};
}

}  // namespace kalimbor::holder
