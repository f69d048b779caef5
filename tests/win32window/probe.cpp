// A black-box reader of the window under Wine, run beside it in the same
// prefix: it finds the window (class TForm1, title Kalimbor) or a message
// box, and prints what another program sees of each control. UTF-8 out,
// one line each; every wait bounded. Exit 0, or 1 when what was asked for
// is not there.
//
//   probe controls       "form\tL,T,W,H\tclient W,H\tdpi N", then per child:
//                        ID, class, text, x,y,w,h (in the client area),
//                        enabled, visible, screen centre x,y, screen
//                        top-left x,y
//   probe focus          the ID of the control with the focus (0: the
//                        window itself, -1: none)
//   probe box CAPTION [close]  waits for a message box so captioned; prints
//                        its texts, one line each, then answers it (OK);
//                        with "close", first asks the window to close, as
//                        its title bar's button does, while the box is open
//   probe nobox CAPTION  whether no box so captioned is open (exit 0)
//   probe gone           waits (up to 10 s) until no window is there
//   probe close          posts WM_CLOSE to the window, as the title bar's
//                        button does
//   probe lamp KIND ON [SIZE]  the lamp's image as the window draws it at
//                        SIZE (15, as at 96 dpi): rows of RRGGBB (------
//                        where it is clear)
//   probe wait-text ID TEXT  waits (up to 10 s) until control ID shows TEXT
//   probe close-on-text ID TEXT  waits (up to 10 s) until control ID's
//                        text is TEXT as the system keeps it (read
//                        without asking the window's thread, which may be
//                        busy in a step), then posts WM_CLOSE
//   probe clip TEXT      puts TEXT on the clipboard
//   probe screen W H     waits (up to 10 s) until the primary monitor is
//                        W by H: a fresh prefix's desktop tells the X
//                        server's size only once it has started
//   probe offers         the rows of the window's open drop-down of offers
//                        (a list of its own, owned by the window), one
//                        line each, the current one marked "> "; exit 1
//                        when none is open
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/utf16.h"
#include "form/lamp_image.h"

namespace {

using kalimbor::form::TLedKind;
using kalimbor::form::TLedState;

std::string Utf8(const std::wstring& wide) {
  return kalimbor::base::Utf8FromUtf16({reinterpret_cast<const char16_t*>(wide.data()), wide.size()});
}

std::wstring Wide(const std::string& utf8) {
  const std::u16string units = kalimbor::base::Utf16FromUtf8(utf8);
  return {units.begin(), units.end()};
}

// WM_GETTEXT works across processes for every class; bounded.
std::wstring TextOf(HWND window) {
  std::vector<wchar_t> text(4096, L'\0');
  DWORD_PTR got = 0;
  if (!::SendMessageTimeoutW(window, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()), SMTO_ABORTIFHUNG,
                             2000, &got)) {
    return L"<no answer>";
  }
  return {text.data(), static_cast<std::size_t>(got)};
}

std::wstring ClassOf(HWND window) {
  wchar_t name[128] = {};
  ::GetClassNameW(window, name, 128);
  return name;
}

HWND FindForm() {
  for (int i = 0; i < 200; ++i) {  // up to 20 s for the window to come
    if (HWND form = ::FindWindowW(L"TForm1", L"Kalimbor"); form != nullptr && ::IsWindowVisible(form)) return form;
    ::Sleep(100);
  }
  return nullptr;
}

// A text on one line: a line break as "\\n".
std::string OneLine(const std::wstring& text) {
  std::string line;
  for (const char c : Utf8(text)) {
    if (c == '\n') {
      line += "\\n";
    } else if (c != '\r') {
      line += c;
    }
  }
  return line;
}

BOOL CALLBACK PrintChild(HWND child, LPARAM form_param) {
  const auto form = reinterpret_cast<HWND>(form_param);
  if (::GetParent(child) != form) return TRUE;  // a control's own windows
  RECT place{};
  ::GetWindowRect(child, &place);
  const RECT screen = place;
  ::MapWindowPoints(HWND_DESKTOP, form, reinterpret_cast<POINT*>(&place), 2);
  std::printf("%d\t%s\t%s\t%ld,%ld,%ld,%ld\tenabled=%d\tvisible=%d\tscreen=%ld,%ld\torigin=%ld,%ld\n",
              ::GetDlgCtrlID(child), Utf8(ClassOf(child)).c_str(), OneLine(TextOf(child)).c_str(), place.left,
              place.top, place.right - place.left, place.bottom - place.top, ::IsWindowEnabled(child) ? 1 : 0,
              ::IsWindowVisible(child) ? 1 : 0, (screen.left + screen.right) / 2, (screen.top + screen.bottom) / 2,
              screen.left, screen.top);
  return TRUE;
}

int Controls() {
  const HWND form = FindForm();
  if (form == nullptr) {
    std::puts("no window");
    return 1;
  }
  RECT outer{};
  ::GetWindowRect(form, &outer);
  RECT client{};
  ::GetClientRect(form, &client);
  std::printf("form\t%ld,%ld,%ld,%ld\tclient=%ld,%ld\tdpi=%u\n", outer.left, outer.top, outer.right - outer.left,
              outer.bottom - outer.top, client.right, client.bottom, ::GetDpiForWindow(form));
  ::EnumChildWindows(form, &PrintChild, reinterpret_cast<LPARAM>(form));
  return 0;
}

int Focus() {
  const HWND form = FindForm();
  if (form == nullptr) return 1;
  GUITHREADINFO info{};
  info.cbSize = sizeof info;
  if (!::GetGUIThreadInfo(::GetWindowThreadProcessId(form, nullptr), &info)) return 1;
  if (info.hwndFocus == nullptr) {
    std::puts("-1");
  } else if (info.hwndFocus == form) {
    std::puts("0");
  } else {
    // A control's own window (the port box's edit field) counts as the
    // control.
    HWND control = info.hwndFocus;
    while (control != nullptr && ::GetParent(control) != form) control = ::GetParent(control);
    std::printf("%d\n", control != nullptr ? ::GetDlgCtrlID(control) : -1);
  }
  return 0;
}

struct BoxSearch {
  std::wstring caption;
  HWND found = nullptr;
};

BOOL CALLBACK FindBox(HWND window, LPARAM param) {
  auto* search = reinterpret_cast<BoxSearch*>(param);
  if (ClassOf(window) == L"#32770" && ::IsWindowVisible(window) && TextOf(window) == search->caption) {
    search->found = window;
    return FALSE;
  }
  return TRUE;
}

HWND FindBoxNow(const std::wstring& caption) {
  BoxSearch search{caption};
  ::EnumWindows(&FindBox, reinterpret_cast<LPARAM>(&search));
  return search.found;
}

BOOL CALLBACK PrintBoxText(HWND child, LPARAM /*param*/) {
  if (ClassOf(child) == L"Static") {
    const std::wstring text = TextOf(child);
    if (!text.empty()) std::printf("text\t%s\n", OneLine(text).c_str());
  } else if (ClassOf(child) == L"Button") {
    std::printf("button\t%s\n", Utf8(TextOf(child)).c_str());
  }
  return TRUE;
}

int Box(const std::string& caption, bool close_first) {
  HWND box = nullptr;
  for (int i = 0; i < 200 && box == nullptr; ++i) {  // up to 20 s
    box = FindBoxNow(Wide(caption));
    if (box == nullptr) ::Sleep(100);
  }
  if (box == nullptr) {
    std::puts("no box");
    return 1;
  }
  // Its texts may come just after it is shown.
  for (int i = 0; i < 40 && ::FindWindowExW(box, nullptr, L"Static", nullptr) == nullptr; ++i) ::Sleep(50);
  ::Sleep(100);
  HWND owner = ::GetWindow(box, GW_OWNER);
  std::printf("owner\t%s\towner-enabled=%d\n", owner != nullptr ? Utf8(ClassOf(owner)).c_str() : "-",
              owner != nullptr && ::IsWindowEnabled(owner) ? 1 : 0);
  ::EnumChildWindows(box, &PrintBoxText, 0);
  std::fflush(stdout);
  if (close_first) {
    if (HWND form = ::FindWindowW(L"TForm1", L"Kalimbor"); form != nullptr) ::PostMessageW(form, WM_CLOSE, 0, 0);
    ::Sleep(300);
    if (!::IsWindow(box)) {
      std::puts("the box went with the close");
      return 1;
    }
  }
  ::PostMessageW(box, WM_COMMAND, IDOK, 0);
  for (int i = 0; i < 100 && ::IsWindow(box); ++i) ::Sleep(50);
  return ::IsWindow(box) ? 1 : 0;
}

int Lamp(const std::string& kind, bool lit, int size) {
  const TLedKind led = kind == "yellow" ? TLedKind::lkYellowLight : TLedKind::lkGreenLight;
  const std::vector<std::uint32_t> pixels =
      kalimbor::form::LampPixels(led, lit ? TLedState::lsOn : TLedState::lsOff, size);
  if (pixels.empty()) return 1;
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      const std::uint32_t argb = pixels[static_cast<std::size_t>(y * size + x)];
      if ((argb >> 24) == 0) {
        std::printf("%s------", x > 0 ? " " : "");
      } else {
        std::printf("%s%06X", x > 0 ? " " : "", argb & 0xFFFFFFU);
      }
    }
    std::puts("");
  }
  return 0;
}

int WaitText(int id, const std::string& text) {
  const HWND form = FindForm();
  if (form == nullptr) return 1;
  const std::wstring wanted = Wide(text);
  std::wstring shown;
  for (int i = 0; i < 100; ++i) {  // up to 10 s
    if (HWND control = ::GetDlgItem(form, id); control != nullptr && (shown = TextOf(control)) == wanted) return 0;
    ::Sleep(100);
  }
  std::printf("control %d shows \"%s\", not \"%s\"\n", id, Utf8(shown).c_str(), text.c_str());
  return 1;
}

std::wstring KeptText(HWND window) {
  wchar_t text[4096] = {};
  const int got = ::InternalGetWindowText(window, text, 4096);
  return {text, static_cast<std::size_t>(got > 0 ? got : 0)};
}

int CloseOnText(int id, const std::string& text) {
  const HWND form = FindForm();
  if (form == nullptr) return 1;
  const std::wstring wanted = Wide(text);
  for (int i = 0; i < 1000; ++i) {  // up to 10 s
    if (HWND control = ::GetDlgItem(form, id); control != nullptr && KeptText(control) == wanted) {
      return ::PostMessageW(form, WM_CLOSE, 0, 0) ? 0 : 1;
    }
    ::Sleep(10);
  }
  std::printf("control %d never showed \"%s\"\n", id, text.c_str());
  return 1;
}

int Clip(const std::string& text) {
  const std::wstring wide = Wide(text);
  const std::size_t bytes = (wide.size() + 1) * sizeof(wchar_t);
  HGLOBAL memory = ::GlobalAlloc(GMEM_MOVEABLE, bytes);
  if (memory == nullptr) return 1;
  void* at = ::GlobalLock(memory);
  std::memcpy(at, wide.c_str(), bytes);
  ::GlobalUnlock(memory);
  for (int i = 0; i < 50; ++i) {
    if (::OpenClipboard(nullptr)) {
      ::EmptyClipboard();
      const bool set = ::SetClipboardData(CF_UNICODETEXT, memory) != nullptr;
      ::CloseClipboard();
      if (!set) ::GlobalFree(memory);
      return set ? 0 : 1;
    }
    ::Sleep(100);
  }
  ::GlobalFree(memory);
  return 1;
}

struct OffersSearch {
  HWND form = nullptr;
  HWND found = nullptr;
};

BOOL CALLBACK FindOffers(HWND window, LPARAM param) {
  auto* search = reinterpret_cast<OffersSearch*>(param);
  if (ClassOf(window) == L"ListBox" && ::IsWindowVisible(window) && ::GetWindow(window, GW_OWNER) == search->form) {
    search->found = window;
    return FALSE;
  }
  return TRUE;
}

int Offers() {
  OffersSearch search{FindForm()};
  if (search.form == nullptr) return 1;
  ::EnumWindows(&FindOffers, reinterpret_cast<LPARAM>(&search));
  if (search.found == nullptr) {
    std::puts("no offers");
    return 1;
  }
  DWORD_PTR count = 0;
  DWORD_PTR current = 0;
  ::SendMessageTimeoutW(search.found, LB_GETCOUNT, 0, 0, SMTO_ABORTIFHUNG, 2000, &count);
  ::SendMessageTimeoutW(search.found, LB_GETCURSEL, 0, 0, SMTO_ABORTIFHUNG, 2000, &current);
  for (DWORD_PTR i = 0; i < count && i < 100; ++i) {
    wchar_t row[1024] = {};
    DWORD_PTR length = 0;
    ::SendMessageTimeoutW(search.found, LB_GETTEXTLEN, i, 0, SMTO_ABORTIFHUNG, 2000, &length);
    if (length >= 1024) continue;
    ::SendMessageTimeoutW(search.found, LB_GETTEXT, i, reinterpret_cast<LPARAM>(row), SMTO_ABORTIFHUNG, 2000, nullptr);
    std::printf("%s%s\n", i == current ? "> " : "", OneLine(row).c_str());
  }
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.push_back(Utf8(argv[i]));
  if (args.empty()) return 2;
  const std::string& what = args[0];
  if (what == "controls") return Controls();
  if (what == "focus") return Focus();
  if (what == "gone") {
    for (int i = 0; i < 100; ++i) {
      if (::FindWindowW(L"TForm1", L"Kalimbor") == nullptr) return 0;
      ::Sleep(100);
    }
    std::puts("the window is still there");
    return 1;
  }
  if (what == "box" && (args.size() == 2 || (args.size() == 3 && args[2] == "close"))) {
    return Box(args[1], args.size() == 3);
  }
  if (what == "nobox" && args.size() == 2) return FindBoxNow(Wide(args[1])) == nullptr ? 0 : 1;
  if (what == "close") {
    const HWND form = FindForm();
    return form != nullptr && ::PostMessageW(form, WM_CLOSE, 0, 0) ? 0 : 1;
  }
  if (what == "lamp" && (args.size() == 3 || args.size() == 4)) {
    return Lamp(args[1], args[2] == "1",
                args.size() == 4 ? std::atoi(args[3].c_str()) : kalimbor::form::kLampImageSize);
  }
  if (what == "wait-text" && args.size() == 3) return WaitText(std::atoi(args[1].c_str()), args[2]);
  if (what == "close-on-text" && args.size() == 3) return CloseOnText(std::atoi(args[1].c_str()), args[2]);
  if (what == "clip" && args.size() == 2) return Clip(args[1]);
  if (what == "offers") return Offers();
  if (what == "screen" && args.size() == 3) {
    const int width = std::atoi(args[1].c_str());
    const int height = std::atoi(args[2].c_str());
    for (int i = 0; i < 100; ++i) {
      MONITORINFO info{};
      info.cbSize = sizeof info;
      if (::GetMonitorInfoW(::MonitorFromPoint({0, 0}, MONITOR_DEFAULTTOPRIMARY), &info) &&
          info.rcMonitor.right - info.rcMonitor.left == width && info.rcMonitor.bottom - info.rcMonitor.top == height) {
        return 0;
      }
      ::Sleep(100);
    }
    std::printf("the screen is not %dx%d\n", width, height);
    return 1;
  }
  return 2;
}
