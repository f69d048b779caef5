/*
 * Reads the user's SID from a process's access token, to give this process's as text or compare it
 * with another's; a failed step ends in an empty string or false.
 */
#include "holder/windows_user.h"

#include <windows.h>
// After windows.h:
#include <sddl.h>

#include <vector>

#include "base/native_handle.h"

namespace kalimbor::holder::windows_user {

namespace {

// The TOKEN_USER of `process`, in a buffer that holds its SID too.
std::vector<BYTE> UserOf(HANDLE process) {
  HANDLE token = nullptr;
  if (!::OpenProcessToken(process, TOKEN_QUERY, &token)) return {};
  const base::UniqueHandle owned(token);
  DWORD size = 0;
  ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  // The call above has no buffer, so it fails by design and only reports the size needed; 0 means
  // not even that was learned.
  if (size == 0 || size > 4096) return {};
  std::vector<BYTE> user(size);
  if (!::GetTokenInformation(token, TokenUser, user.data(), size, &size)) return {};
  return user;
}

// The SID lies inside the buffer: the pointer is good only while the vector lives unchanged, and
// an empty vector must be ruled out first.
PSID SidOf(std::vector<BYTE>& user) { return reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid; }

}  // namespace

std::string OwnSid() {
  std::vector<BYTE> user = UserOf(::GetCurrentProcess());
  if (user.empty()) return {};
  wchar_t* text = nullptr;
  if (!::ConvertSidToStringSidW(SidOf(user), &text)) return {};
  std::string sid;
  // An SID string is ASCII: "S-", digits and dashes.
  for (const wchar_t* c = text; *c != L'\0'; ++c) sid += static_cast<char>(*c & 0x7F);
  ::LocalFree(text);
  return sid;
}

bool SameUser(DWORD pid) {
  const base::UniqueHandle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
  if (!process.valid()) return false;
  std::vector<BYTE> theirs = UserOf(process.get());
  std::vector<BYTE> ours = UserOf(::GetCurrentProcess());
  return !theirs.empty() && !ours.empty() && ::EqualSid(SidOf(theirs), SidOf(ours));
}

}  // namespace kalimbor::holder::windows_user
