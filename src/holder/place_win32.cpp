// Where the holder listens on Windows: a named pipe per user, session and
// port, \\.\pipe\kalimbor-SID-SESSION-PORT. The pipe's name is no secret and
// the namespace is the machine's: the pipe is open to its user alone, and
// each side looks at who the other is (transport_win32.cpp,
// client_win32.cpp).
#include <windows.h>
// After windows.h:
#include <sddl.h>

#include <string>
#include <vector>

#include "holder/place.h"
#include "holder/windows_user.h"

namespace kalimbor::holder {

std::string ListenDirectory() {
  const std::string sid = windows_user::OwnSid();
  DWORD session = 0;
  if (sid.empty() || !::ProcessIdToSessionId(::GetCurrentProcessId(), &session)) return {};
  return R"(\\.\pipe\kalimbor-)" + sid + "-" + std::to_string(session);
}

std::vector<std::string> SenderDirectories() {
  std::vector<std::string> directories;
  if (std::string own = ListenDirectory(); !own.empty()) directories.push_back(std::move(own));
  return directories;
}

// A pipe's name may be 256 characters long.
std::string SocketPath(const std::string& directory, std::string_view stable_name) {
  constexpr std::size_t kLongestPipe = 256;
  constexpr std::size_t kShortest = 24;
  if (directory.empty() || directory.size() + 1 + kShortest > kLongestPipe) return {};
  const std::size_t room = std::min<std::size_t>(80, kLongestPipe - directory.size() - 1);
  return directory + "-" + SocketName(stable_name, room);
}

}  // namespace kalimbor::holder
