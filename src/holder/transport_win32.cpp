// The holder's transport on Windows: a named pipe, byte mode, overlapped,
// open to this user alone (a DACL of the user's SID, remote clients
// refused), its first instance made with FILE_FLAG_FIRST_PIPE_INSTANCE so
// that a second holder of the port, or anyone who made the pipe before us,
// is found out. Each client's end is an instance of its own, and a new
// one waits for the next client as soon as one is taken. Every wait is an
// overlapped request's manual-reset event, which the loop watches.
#include <windows.h>
// After windows.h:
#include <sddl.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "base/native_handle.h"
#include "base/wide_win32.h"
#include "holder/transport.h"
#include "holder/windows_user.h"

namespace kalimbor::holder::transport {

namespace {

// Each direction's buffer: some 40 short answers unread before a write
// has to wait.
constexpr DWORD kBufferSize = 4096;

base::UniqueHandle ManualEvent() { return base::UniqueHandle(::CreateEventW(nullptr, TRUE, FALSE, nullptr)); }

// A security descriptor whose DACL admits this user alone, with no
// inherited entries.
class UserOnly {
 public:
  UserOnly() {
    const std::string sid = windows_user::OwnSid();
    if (sid.empty()) return;
    const std::wstring sddl = L"D:P(A;;GA;;;" + std::wstring(sid.begin(), sid.end()) + L")";
    if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor_, nullptr)) {
      descriptor_ = nullptr;
    }
    attributes_.nLength = sizeof attributes_;
    attributes_.lpSecurityDescriptor = descriptor_;
    attributes_.bInheritHandle = FALSE;
  }
  UserOnly(const UserOnly&) = delete;
  UserOnly& operator=(const UserOnly&) = delete;
  ~UserOnly() {
    if (descriptor_ != nullptr) ::LocalFree(descriptor_);
  }
  [[nodiscard]] bool valid() const { return descriptor_ != nullptr; }
  [[nodiscard]] SECURITY_ATTRIBUTES* attributes() { return &attributes_; }

 private:
  PSECURITY_DESCRIPTOR descriptor_ = nullptr;
  SECURITY_ATTRIBUTES attributes_{};
};

class PipeConnection final : public Connection {
 public:
  PipeConnection(base::UniqueHandle pipe, base::UniqueHandle read_event, base::UniqueHandle write_event)
      : pipe_(std::move(pipe)), read_event_(std::move(read_event)), write_event_(std::move(write_event)) {
    StartRead();
  }
  PipeConnection(const PipeConnection&) = delete;
  PipeConnection& operator=(const PipeConnection&) = delete;
  // The requests under way end before their buffers go; what was written
  // and not read stays for the client to read until it closes its end.
  ~PipeConnection() override {
    if (reading_ || writing_) {
      ::CancelIoEx(pipe_.get(), nullptr);
      DWORD ignored = 0;
      if (reading_) ::GetOverlappedResult(pipe_.get(), &read_, &ignored, TRUE);
      if (writing_) ::GetOverlappedResult(pipe_.get(), &write_, &ignored, TRUE);
    }
  }

  [[nodiscard]] base::NativeHandle ReadHandle() const override { return read_event_.get(); }

  [[nodiscard]] Got Read(std::span<char> into) override {
    if (held_begin_ == held_end_ && reading_) {
      DWORD got = 0;
      if (!::GetOverlappedResult(pipe_.get(), &read_, &got, FALSE)) {
        const DWORD error = ::GetLastError();
        if (error == ERROR_IO_INCOMPLETE) return {.again = true};
        reading_ = false;
        (error == ERROR_BROKEN_PIPE || error == ERROR_PIPE_NOT_CONNECTED ? ended_ : failed_) = true;
      } else {
        reading_ = false;
        held_begin_ = 0;
        held_end_ = got;
        if (got == 0) StartRead();  // an empty write of the client's
      }
    }
    if (held_begin_ < held_end_) {
      const std::size_t count = std::min(into.size(), held_end_ - held_begin_);
      std::memcpy(into.data(), read_buffer_.data() + held_begin_, count);
      held_begin_ += count;
      // The event stays set while bytes are held: the loop calls again.
      if (held_begin_ == held_end_) StartRead();
      return {.count = count};
    }
    if (ended_) return {.ended = true};
    if (failed_) return {.failed = true};
    return {.again = true};
  }

  [[nodiscard]] bool SendLine(const std::string& line) override {
    if (!WriteDone()) return false;
    write_buffer_ = line + "\n";
    write_ = OVERLAPPED{};
    write_.hEvent = write_event_.get();
    if (::WriteFile(pipe_.get(), write_buffer_.data(), static_cast<DWORD>(write_buffer_.size()), nullptr, &write_)) {
      return true;
    }
    // Handed over, and waiting for room the client makes by reading: no
    // more answers until it is through.
    if (::GetLastError() != ERROR_IO_PENDING) return false;
    writing_ = true;
    return true;
  }

  [[nodiscard]] bool HasRoom() const override { return WriteDone(); }

  [[nodiscard]] bool Gone() const override {
    if (ended_ || failed_) return true;
    if (::PeekNamedPipe(pipe_.get(), nullptr, 0, nullptr, nullptr, nullptr)) return false;
    const DWORD error = ::GetLastError();
    return error == ERROR_BROKEN_PIPE || error == ERROR_PIPE_NOT_CONNECTED || error == ERROR_NO_DATA;
  }

  // No groups on Windows: this user's programs alone.
  [[nodiscard]] bool Admitted(std::optional<std::uint32_t> /*group*/) const override {
    ULONG pid = 0;
    return ::GetNamedPipeClientProcessId(pipe_.get(), &pid) && windows_user::SameUser(pid);
  }

 private:
  void StartRead() {
    held_begin_ = held_end_ = 0;
    read_ = OVERLAPPED{};
    read_.hEvent = read_event_.get();
    if (::ReadFile(pipe_.get(), read_buffer_.data(), static_cast<DWORD>(read_buffer_.size()), nullptr, &read_) ||
        ::GetLastError() == ERROR_IO_PENDING) {
      reading_ = true;  // done at once or later: its event tells, and Read takes it
      return;
    }
    const DWORD error = ::GetLastError();
    (error == ERROR_BROKEN_PIPE || error == ERROR_PIPE_NOT_CONNECTED ? ended_ : failed_) = true;
    ::SetEvent(read_event_.get());  // so that Read is called for the end
  }

  [[nodiscard]] bool WriteDone() const {
    if (!writing_) return true;
    DWORD written = 0;
    if (!::GetOverlappedResult(pipe_.get(), &write_, &written, FALSE) && ::GetLastError() == ERROR_IO_INCOMPLETE) {
      return false;
    }
    writing_ = false;
    return true;
  }

  const base::UniqueHandle pipe_;
  const base::UniqueHandle read_event_;
  const base::UniqueHandle write_event_;
  OVERLAPPED read_{};
  std::array<char, kBufferSize> read_buffer_{};
  std::size_t held_begin_ = 0;
  std::size_t held_end_ = 0;
  bool reading_ = false;
  bool ended_ = false;
  bool failed_ = false;
  mutable OVERLAPPED write_{};
  std::string write_buffer_;
  mutable bool writing_ = false;
};

// Instances that wait for clients at once: a burst of senders finds one
// free, as a socket's backlog takes them, until the loop takes each.
constexpr std::size_t kBacklog = 16;

// One instance of the pipe, waiting for its client.
struct Waiting {
  base::UniqueHandle pipe;
  OVERLAPPED connect{};
  bool pending = false;    // ConnectNamedPipe under way
  bool connected = false;  // a client is there
};

class PipeListener final : public Listener {
 public:
  PipeListener(std::wstring name, base::UniqueHandle first, base::UniqueHandle event)
      : name_(std::move(name)), event_(std::move(event)) {
    backlog_.push_back(std::make_unique<Waiting>());
    backlog_.back()->pipe = std::move(first);
    StartConnect(*backlog_.back());
    Refill();
  }
  PipeListener(const PipeListener&) = delete;
  PipeListener& operator=(const PipeListener&) = delete;
  ~PipeListener() override {
    for (const std::unique_ptr<Waiting>& waiting : backlog_) {
      if (!waiting->pending) continue;
      ::CancelIoEx(waiting->pipe.get(), &waiting->connect);
      DWORD ignored = 0;
      ::GetOverlappedResult(waiting->pipe.get(), &waiting->connect, &ignored, TRUE);
    }
  }

  // Set while an instance may have a client: all of them share it.
  [[nodiscard]] base::NativeHandle Handle() const override { return event_.get(); }

  [[nodiscard]] Accepted Accept() override {
    for (int look = 0; look < 2; ++look) {
      for (auto at = backlog_.begin(); at != backlog_.end(); ++at) {
        if (!Connected(**at)) continue;
        base::UniqueHandle read_event = ManualEvent();
        base::UniqueHandle write_event = ManualEvent();
        if (!read_event.valid() || !write_event.valid()) return {.out_of_resources = true};
        auto connection =
            std::make_unique<PipeConnection>(std::move((*at)->pipe), std::move(read_event), std::move(write_event));
        backlog_.erase(at);
        // Called again until no client is left: the event stays set. An
        // instance that cannot be made now is made at a later call.
        ::SetEvent(event_.get());
        Refill();
        return {std::move(connection)};
      }
      // None now. A client that came between the look and the reset is
      // seen by the second look.
      ::ResetEvent(event_.get());
    }
    if (backlog_.empty() && !Refill()) return {.out_of_resources = true};
    return {};
  }

 private:
  // Whether a client is there; an instance whose client came and went
  // waits again.
  bool Connected(Waiting& waiting) {
    if (waiting.pending) {
      DWORD ignored = 0;
      if (!::GetOverlappedResult(waiting.pipe.get(), &waiting.connect, &ignored, FALSE)) {
        const DWORD error = ::GetLastError();
        if (error == ERROR_IO_INCOMPLETE) return false;
        waiting.pending = false;
        if (error != ERROR_PIPE_CONNECTED) {
          ::DisconnectNamedPipe(waiting.pipe.get());
          StartConnect(waiting);
          return waiting.connected;
        }
      }
      waiting.pending = false;
      waiting.connected = true;
    }
    return waiting.connected;
  }

  // Instances made until the backlog is full; false when none could be
  // made (out of instances or memory): made once a moment has passed.
  bool Refill() {
    while (backlog_.size() < kBacklog) {
      auto waiting = std::make_unique<Waiting>();
      waiting->pipe = MakeInstance();
      if (!waiting->pipe.valid()) return false;
      StartConnect(*waiting);
      backlog_.push_back(std::move(waiting));
    }
    return true;
  }

  [[nodiscard]] base::UniqueHandle MakeInstance() {
    UserOnly security;
    if (!security.valid()) return {};
    return base::UniqueHandle(
        ::CreateNamedPipeW(name_.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED,
                           PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
                           PIPE_UNLIMITED_INSTANCES, kBufferSize, kBufferSize, 0, security.attributes()));
  }

  void StartConnect(Waiting& waiting) {
    waiting.connect = OVERLAPPED{};
    waiting.connect.hEvent = event_.get();
    waiting.pending = false;
    waiting.connected = false;
    for (int tries = 0; tries < 3; ++tries) {
      if (::ConnectNamedPipe(waiting.pipe.get(), &waiting.connect)) {
        waiting.connected = true;
        break;
      }
      const DWORD error = ::GetLastError();
      if (error == ERROR_IO_PENDING) {
        waiting.pending = true;
        return;
      }
      // Between the instance's making and this call.
      if (error == ERROR_PIPE_CONNECTED) {
        waiting.connected = true;
        break;
      }
      // A client that came and went already: the instance waits again.
      ::DisconnectNamedPipe(waiting.pipe.get());
    }
    ::SetEvent(event_.get());
  }

  const std::wstring name_;
  const base::UniqueHandle event_;
  std::vector<std::unique_ptr<Waiting>> backlog_;
};

// Whether something answers at the pipe's name already: a live holder, or
// another's pipe in its place. A client's open of it, let go at once (the
// holder drops a client that sends nothing). FILE_FLAG_FIRST_PIPE_INSTANCE
// tells the same on Windows; Wine does not heed it.
bool Taken(const std::wstring& name) {
  const base::UniqueHandle probe(
      ::CreateFileW(name.c_str(), 0, 0, nullptr, OPEN_EXISTING, SECURITY_SQOS_PRESENT | SECURITY_ANONYMOUS, nullptr));
  if (probe.valid()) return true;
  const DWORD error = ::GetLastError();
  return error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND;
}

}  // namespace

Listening Listen(const std::string& path, std::optional<std::uint32_t> group) {
  if (group) return {nullptr, ERROR_NOT_SUPPORTED, "a group of admitted users"};
  const std::wstring name = base::WideName(path);
  if (!name.starts_with(L"\\\\.\\pipe\\") || name.size() > 256) return {nullptr, ERROR_INVALID_NAME, "the pipe's name"};
  base::UniqueHandle event = ManualEvent();
  if (!event.valid()) return {nullptr, static_cast<int>(::GetLastError()), "an event"};
  UserOnly security;
  if (!security.valid()) return {nullptr, static_cast<int>(::GetLastError()), "the pipe's security"};
  if (Taken(name)) return {nullptr, ERROR_ALREADY_EXISTS, "the pipe"};
  base::UniqueHandle first(
      ::CreateNamedPipeW(name.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
                         PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
                         PIPE_UNLIMITED_INSTANCES, kBufferSize, kBufferSize, 0, security.attributes()));
  if (!first.valid()) {
    const DWORD error = ::GetLastError();
    // Another has the pipe already: a live holder, or someone in its place.
    if (error == ERROR_ACCESS_DENIED || error == ERROR_PIPE_BUSY) return {nullptr, ERROR_ALREADY_EXISTS, "the pipe"};
    return {nullptr, static_cast<int>(error), "the pipe"};
  }
  return {std::make_unique<PipeListener>(name, std::move(first), std::move(event)), 0, {}};
}

// A pipe goes with its last instance.
void Unlisten(const std::string& /*path*/) {}

std::vector<bool> GoneOf(const std::vector<const Connection*>& connections) {
  std::vector<bool> gone;
  gone.reserve(connections.size());
  for (const Connection* connection : connections) gone.push_back(connection->Gone());
  return gone;
}

}  // namespace kalimbor::holder::transport
