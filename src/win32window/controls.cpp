/*
 * Wraps native Win32 controls in classes that take and give UTF-8 text and report to stored
 * callbacks. Buttons, both kinds of text field, the offers list and lamps attach a pointer to
 * themselves to their window and take it off in the destructor. Input arrives by two routes:
 * window messages through the attached procedure, and WM_COMMAND notifications through Command,
 * which answers true when the handle is its own. Text the code writes itself is bracketed by
 * own_edits_, so the notifications it sets off are not taken for the user's. The caught failures
 * of the procedures end in Failed.
 */
#include "win32window/controls.h"

#include <commctrl.h>

#include <algorithm>
#include <cwctype>
#include <utility>

#include "base/utf16.h"
#include "display/edit_text.h"
#include "form/lamp_image.h"
#include "form/placement.h"
#include "form/port_list.h"
#include "win32window/elide.h"
#include "win32window/wide.h"

namespace kalimbor::win32window {

namespace {

// Windows tells subclasses apart by procedure and id together, so one id serves all the procedures
// here. Removing a subclass needs the same pair that installed it.
constexpr UINT_PTR kSubclassId = 1;
// Rows the drop-down of offers shows at once; more scroll.
constexpr int kVisibleOffers = 8;
// The menu's own items; the model's come after, from kFirstModelItem on.
enum MenuCommand : UINT {
  // Numbering starts at 1 because TrackPopupMenu returns 0 when the menu is closed without a
  // choice.
  kUndo = 1,
  kCut,
  kCopy,
  kPaste,
  kDelete,
  kSelectAll,
  kFirstModelItem = 100,
};

// The high bit of GetKeyState says the key is down; the low bit is only its toggle state, so it is
// masked out.
bool KeyDown(int key) { return (::GetKeyState(key) & 0x8000) != 0; }

bool PlainKey() { return !KeyDown(VK_CONTROL) && !KeyDown(VK_MENU) && !KeyDown(VK_SHIFT); }

// Measures in pixels with the window's own font. A fresh device context holds the system font, so
// measuring without selecting the control's font would give another width. With no context the
// result is 0, which callers take as text that fits.
int TextWidth(HWND window, std::u16string_view text) {
  HDC dc = ::GetDC(window);
  if (dc == nullptr) return 0;
  const HGDIOBJ old = ::SelectObject(dc, reinterpret_cast<HGDIOBJ>(::SendMessageW(window, WM_GETFONT, 0, 0)));
  SIZE size{};
  const std::wstring_view wide = WideView(text);
  ::GetTextExtentPoint32W(dc, wide.data(), static_cast<int>(wide.size()), &size);
  ::SelectObject(dc, old);
  ::ReleaseDC(window, dc);
  return size.cx;
}

// A menu's text: "&" marks the key, as the model writes it.
void AppendItem(HMENU menu, UINT flags, UINT id, const std::wstring& text) {
  ::AppendMenuW(menu, flags, id, text.c_str());
}

}  // namespace

// TTS_NOPREFIX keeps an "&" in a text visible instead of treating it as a key mark, and
// TTS_ALWAYSTIP shows tips even while the owner window is inactive.
ToolTips::ToolTips(HWND owner) : owner_(owner) {
  tips_ = ::CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_NOPREFIX | TTS_ALWAYSTIP,
                            CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, owner, nullptr,
                            ::GetModuleHandleW(nullptr), nullptr);
}

ToolTips::~ToolTips() {
  if (tips_ != nullptr) ::DestroyWindow(tips_);
}

// The kept text also records whether the control is registered with the tooltip window: empty
// means it is not. So empty to text adds the tool, text to text updates it, text to empty removes
// it, and empty to empty sends nothing.
void ToolTips::Set(HWND control, std::wstring_view text) {
  if (tips_ == nullptr) return;  // no tooltips: the texts are only the eye's
  std::wstring& kept = texts_[control];
  // Read before the assignment below, which overwrites the only record of the former state.
  const bool known = !kept.empty();
  kept = text;
  TTTOOLINFOW tool{};
  tool.cbSize = sizeof tool;
  // TTF_IDISHWND makes uId a window handle, and TTF_SUBCLASS lets the tooltip window watch the
  // control's mouse messages itself, so nobody has to relay them.
  tool.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
  tool.hwnd = owner_;
  tool.uId = reinterpret_cast<UINT_PTR>(control);
  tool.lpszText = kept.data();
  if (kept.empty()) {
    if (known) ::SendMessageW(tips_, TTM_DELTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
    return;
  }
  ::SendMessageW(tips_, known ? TTM_UPDATETIPTEXTW : TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
}

// Call it only from within a catch block: std::current_exception is null elsewhere. It is noexcept
// because its callers are window procedures, and a sink that throws must not carry the exception
// on into Windows.
void Control::Failed() const noexcept {
  if (!sink_) return;
  try {
    sink_(std::current_exception());
  } catch (...) {
    // Nothing more can be shown (out of memory): the program goes on.
  }
}

// Buttons.

Button::Button(HWND window) : Control(window) {
  ::SetWindowSubclass(window_, &Subclass, kSubclassId, reinterpret_cast<DWORD_PTR>(this));
}

// The subclass holds a raw pointer to this object, so it has to go before the object does.
Button::~Button() { ::RemoveWindowSubclass(window_, &Subclass, kSubclassId); }

// No C++ exception may unwind through the system's frames that called this procedure, so a failure
// is reported here and the message counts as handled.
LRESULT CALLBACK Button::Subclass(HWND window, UINT message, WPARAM wparam, LPARAM lparam, UINT_PTR /*id*/,
                                  DWORD_PTR data) {
  auto* button = reinterpret_cast<Button*>(data);
  try {
    return button->Message(window, message, wparam, lparam);
  } catch (...) {
    button->Failed();
    return 0;
  }
}

// Makes Enter press the button in three steps: claim the key when the dialog code asks, act on
// WM_KEYDOWN, and swallow the WM_CHAR that the same press produces. Space and the mouse take the
// other route, through BN_CLICKED in Command.
LRESULT Button::Message(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_GETDLGCODE:
      // Enter comes to the button itself, not to the window's default.
      if (lparam != 0) {
        // The message being asked about; lparam is null when the question is about the control in
        // general, and then nothing is added.
        const auto* asked = reinterpret_cast<const MSG*>(lparam);
        if ((asked->message == WM_KEYDOWN || asked->message == WM_CHAR) && asked->wParam == VK_RETURN) {
          return ::DefSubclassProc(window, message, wparam, lparam) | DLGC_WANTMESSAGE;
        }
      }
      break;
    case WM_KEYDOWN:
      if (wparam == VK_RETURN && PlainKey()) {
        if (::IsWindowEnabled(window) && clicked_) clicked_();
        return 0;
      }
      break;
    case WM_CHAR:
      if (wparam == L'\r') return 0;
      break;
    default:
      break;
  }
  return ::DefSubclassProc(window, message, wparam, lparam);
}

void Button::SetCaption(std::string_view caption) { ::SetWindowTextW(window_, Wide(caption).c_str()); }

std::string Button::Caption() const { return Utf8(WindowText(window_)); }

void Button::SetEnabled(bool enabled) {
  // Windows would leave the focus on a disabled control; it goes to the
  // window itself, so that no control has it.
  if (!enabled && ::GetFocus() == window_) ::SetFocus(::GetParent(window_));
  ::EnableWindow(window_, enabled ? TRUE : FALSE);
}

bool Button::Enabled() const { return ::IsWindowEnabled(window_) != FALSE; }

// The handle alone decides the answer, so codes that are of no interest still return true and are
// not offered to other controls.
bool Button::Command(HWND from, WORD code) {
  if (from != window_) return false;
  if (code == BN_CLICKED && clicked_) clicked_();
  return true;
}

// Labels.

Label::Label(HWND window, bool auto_size, ToolTips& tips) : Control(window), auto_size_(auto_size), tips_(tips) {}

void Label::SetCaption(std::string_view caption) {
  ::SetWindowTextW(window_, Wide(caption).c_str());
  // Fit marks the areas to be redrawn, so it has to come before UpdateWindow, which paints nothing
  // where no area is marked.
  Fit();
  // Shown now: a step goes on to sleep before the loop would paint.
  ::UpdateWindow(::GetParent(window_));
}

std::string Label::Caption() const { return Utf8(WindowText(window_)); }

void Label::SetToolTip(std::string_view text) { tips_.Set(window_, Wide(text)); }

// Shortens the text to the label's present client width, measured in its present font, so the
// result holds only until either changes. The work is done in UTF-16, the form in which Windows
// measures, and turned back at the end.
std::string Label::Elided(std::string_view text, form::Elide where) const {
  RECT client{};
  ::GetClientRect(window_, &client);
  const std::u16string units = base::Utf16FromUtf8(text);
  return base::Utf8FromUtf16(win32window::Elided(
      units, client.right, where, [this](std::u16string_view part) { return TextWidth(window_, part); }));
}

void Label::Rescaled(HFONT font, double /*scale*/) {
  // FALSE asks for no redraw here, as Fit marks the label for repainting in either case. A null
  // font keeps the present one.
  if (font != nullptr) ::SendMessageW(window_, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
  Fit();
}

// An auto-sized label takes the width of its text and the line height of its font: text 40 pixels
// wide in a font 16 high gives 40 by 16. The height comes from the font because an empty text
// measures 0 high; an empty caption thus becomes 0 by 16. The old rectangle is read before the
// resize, so that a label which shrinks leaves no remains of the longer text.
void Label::Fit() {
  if (!auto_size_) {
    ::InvalidateRect(window_, nullptr, TRUE);
    return;
  }
  const std::wstring text = WindowText(window_);
  HDC dc = ::GetDC(window_);
  if (dc == nullptr) return;
  const HGDIOBJ old = ::SelectObject(dc, reinterpret_cast<HGDIOBJ>(::SendMessageW(window_, WM_GETFONT, 0, 0)));
  SIZE size{};
  TEXTMETRICW metrics{};
  ::GetTextMetricsW(dc, &metrics);
  ::GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
  ::SelectObject(dc, old);
  ::ReleaseDC(window_, dc);
  // The old size's place is painted anew by the window beneath.
  RECT before{};
  ::GetWindowRect(window_, &before);
  ::MapWindowPoints(HWND_DESKTOP, ::GetParent(window_), reinterpret_cast<POINT*>(&before), 2);
  ::SetWindowPos(window_, nullptr, 0, 0, size.cx, metrics.tmHeight, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  ::InvalidateRect(::GetParent(window_), &before, TRUE);
  ::InvalidateRect(window_, nullptr, TRUE);
}

// Lamps.

const wchar_t* Lamp::ClassName() {
  // A function-local static runs its initialiser once, even with several threads, so the class is
  // registered on the first call and later calls only return the name. The name is a literal and
  // stays valid for the whole run.
  static const wchar_t* const registered = [] {
    WNDCLASSEXW type{};
    type.cbSize = sizeof type;
    type.lpfnWndProc = &Procedure;
    type.hInstance = ::GetModuleHandleW(nullptr);
    type.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
    type.lpszClassName = L"TComLed";
    ::RegisterClassExW(&type);
    return type.lpszClassName;
  }();
  return registered;
}

Lamp::Lamp(HWND window, form::TLedKind kind, ToolTips& tips) : Control(window), kind_(kind), tips_(tips) {
  ::SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  // Draws both images at scale 1 so that a paint arriving before the first real rescale has
  // something to show.
  Rescaled(nullptr, 1.0);
}

// With the pointer cleared, Procedure falls back to default handling for messages that still reach
// the window.
Lamp::~Lamp() { ::SetWindowLongPtrW(window_, GWLP_USERDATA, 0); }

// Prepares the lit and the unlit image together, so that Show merely switches between them. The
// size is held at 1 or more, however small the scale.
void Lamp::Rescaled(HFONT /*font*/, double scale) {
  ui_thread_.Check("Lamp::Rescaled");
  size_ = std::max(1, form::ScaledLength(form::kLampImageSize, scale));
  on_ = form::LampPixels(kind_, form::TLedState::lsOn, size_);
  off_ = form::LampPixels(kind_, form::TLedState::lsOff, size_);
  ::InvalidateRect(window_, nullptr, TRUE);
}

void Lamp::Show(bool lit) {
  ui_thread_.Check("Lamp::Show");
  // Set before the repaint, because UpdateWindow sends WM_PAINT at once and Paint reads this flag
  // within the call.
  lit_ = lit;
  // Painted now: the port's step goes on only once the new look is there.
  ::InvalidateRect(window_, nullptr, FALSE);
  ::UpdateWindow(window_);
}

void Lamp::SetWords(std::string_view words) {
  ui_thread_.Check("Lamp::SetWords");
  // The same words for the eye and for assistive technology, which reads
  // the window's text.
  const std::wstring text = Wide(words);
  ::SetWindowTextW(window_, text.c_str());
  tips_.Set(window_, text);
}

// The lamp pointer is null while the window is being created and again after the destructor, so it
// is tested before use.
LRESULT CALLBACK Lamp::Procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  auto* lamp = reinterpret_cast<Lamp*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
  if (lamp != nullptr && message == WM_PAINT) {
    try {
      lamp->Paint();
    } catch (...) {
      lamp->Failed();
      ::ValidateRect(window, nullptr);  // not asked again at once
    }
    return 0;
  }
  // Returning 1 tells Windows the background is done; erasing it first would make the lamp flicker
  // at each change.
  if (message == WM_ERASEBKGND) return 1;  // painted whole in WM_PAINT
  return ::DefWindowProcW(window, message, wparam, lparam);
}

void Lamp::Paint() {
  PAINTSTRUCT paint{};
  HDC dc = ::BeginPaint(window_, &paint);
  RECT client{};
  ::GetClientRect(window_, &client);
  ::FillRect(dc, &client, ::GetSysColorBrush(COLOR_BTNFACE));
  const std::vector<std::uint32_t>& image = lit_ ? on_ : off_;
  if (!image.empty()) {
    // The transparent corners take the window's face; every other pixel is
    // one of the image's colours, drawn as it is.
    const COLORREF face = ::GetSysColor(COLOR_BTNFACE);
    // A COLORREF holds blue in its high colour byte, the bitmap red, so the bytes are reordered:
    // red 240, green 241 and blue 242 are 0xF2F1F0 as a COLORREF and become 0xF0F1F2 here.
    const std::uint32_t face_rgb =
        (static_cast<std::uint32_t>(GetRValue(face)) << 16) | (GetGValue(face) << 8) | GetBValue(face);
    // The face colour goes into a copy at each paint. The stored image keeps its transparent
    // pixels, so a changed system colour shows at the next paint without drawing the lamp anew.
    std::vector<std::uint32_t> pixels(image.size());
    std::transform(image.begin(), image.end(), pixels.begin(),
                   [face_rgb](std::uint32_t argb) { return (argb >> 24) == 0 ? face_rgb : (argb & 0xFFFFFFU); });
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = size_;
    info.bmiHeader.biHeight = -size_;  // top row first
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    // Centred, halves rounded down, as the Qt lamp.
    const int x = std::max(0, (static_cast<int>(client.right) - size_) / 2);
    // A client area 20 high with a lamp of 15 leaves 2 rows above and 3 below. A lamp larger than
    // the window starts at 0 and is cut off at the far edge.
    const int y = std::max(0, (static_cast<int>(client.bottom) - size_) / 2);
    ::SetDIBitsToDevice(dc, x, y, static_cast<DWORD>(size_), static_cast<DWORD>(size_), 0, 0, 0,
                        static_cast<UINT>(size_), pixels.data(), &info, DIB_RGB_COLORS);
  }
  ::EndPaint(window_, &paint);
}

// The drop-down of offers under the edit box: a list in a window of its
// own that never takes the focus, so that typing goes on in the box.
class OffersPopup final : public Control {
 public:
  // The list is owned by the edit box's parent, so its notifications go to that window and come
  // back through Edit::Command. It is created without a size and hidden; Show gives it both place
  // and size. If creation fails, the null window makes Show, Hide and Key do nothing.
  explicit OffersPopup(Edit& edit)
      : Control(::CreateWindowExW(WS_EX_TOOLWINDOW | WS_EX_NOACTIVATE | WS_EX_TOPMOST, L"LISTBOX", L"",
                                  WS_POPUP | WS_BORDER | WS_VSCROLL | LBS_NOTIFY | LBS_NOINTEGRALHEIGHT, 0, 0, 0, 0,
                                  ::GetParent(edit.Window()), nullptr, ::GetModuleHandleW(nullptr), nullptr)),
        edit_(edit) {
    if (window_ != nullptr) {
      ::SendMessageW(window_, WM_SETFONT, ::SendMessageW(edit.Window(), WM_GETFONT, 0, 0), FALSE);
      ::SetWindowSubclass(window_, &ListSubclass, kSubclassId, reinterpret_cast<DWORD_PTR>(this));
    }
  }
  OffersPopup(const OffersPopup&) = delete;
  OffersPopup& operator=(const OffersPopup&) = delete;
  ~OffersPopup() override {
    if (window_ != nullptr) {
      ::RemoveWindowSubclass(window_, &ListSubclass, kSubclassId);
      ::DestroyWindow(window_);
    }
  }

  // The window's own visibility is the only record of being open, so no flag can fall out of step
  // with it.
  [[nodiscard]] bool Open() const { return window_ != nullptr && ::IsWindowVisible(window_) != FALSE; }

  // Replaces all rows, which also clears the highlighted one, and places the list right under the
  // edit box. No rows means hiding it rather than showing an empty frame.
  void Show(const std::vector<std::string>& rows) {
    if (window_ == nullptr) return;
    if (rows.empty()) {
      Hide();
      return;
    }
    ::SendMessageW(window_, WM_SETREDRAW, FALSE, 0);
    ::SendMessageW(window_, LB_RESETCONTENT, 0, 0);
    // The temporary wide string lives until SendMessageW returns. That is long enough, as the list
    // box takes its own copy.
    for (const std::string& row : rows) {
      ::SendMessageW(window_, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(Wide(row).c_str()));
    }
    ::SendMessageW(window_, WM_SETREDRAW, TRUE, 0);
    RECT box{};
    ::GetWindowRect(edit_.Window(), &box);
    const auto row_height = static_cast<int>(::SendMessageW(window_, LB_GETITEMHEIGHT, 0, 0));
    // With rows 16 pixels high, 3 offers give 3 * 16 + 2 = 50 and 12 offers give 8 * 16 + 2 = 130.
    // The 2 is room for the border above and below.
    const int shown = std::min(static_cast<int>(rows.size()), kVisibleOffers);
    ::SetWindowPos(window_, HWND_TOPMOST, box.left, box.bottom, box.right - box.left, shown * row_height + 2,
                   SWP_NOACTIVATE | SWP_SHOWWINDOW);
  }

  void Hide() {
    if (Open()) ::ShowWindow(window_, SW_HIDE);
  }

  // Up or Down while open: the next row; Enter: picks it; Escape: closes.
  bool Key(WPARAM key) {
    if (!Open()) return false;
    const auto count = static_cast<int>(::SendMessageW(window_, LB_GETCOUNT, 0, 0));
    const auto current = static_cast<int>(::SendMessageW(window_, LB_GETCURSEL, 0, 0));
    switch (key) {
      case VK_UP:
      case VK_DOWN: {
        // With nothing highlighted current is -1, so Down goes to min(count - 1, 0) and Up to
        // max(0, -2), both the first row. At either end the highlight stays put. This only moves
        // the highlight; the edit box keeps its text until a row is picked.
        const int next = key == VK_DOWN ? std::min(count - 1, current + 1) : std::max(0, current - 1);
        ::SendMessageW(window_, LB_SETCURSEL, static_cast<WPARAM>(next), 0);
        return true;
      }
      case VK_RETURN:
        // Without a highlighted row Enter is not used up here, so the edit box handles it as if
        // the list were closed.
        if (current < 0) return false;
        Pick(current);
        return true;
      case VK_ESCAPE:
        Hide();
        return true;
      default:
        return false;
    }
  }

  bool Command(HWND from, WORD code) override {
    if (from != window_) return false;
    // A click picks the row clicked.
    if (code == LBN_SELCHANGE && clicked_) {
      // Cleared before the pick, so that each pick by mouse needs a button press of its own.
      clicked_ = false;
      const auto current = static_cast<int>(::SendMessageW(window_, LB_GETCURSEL, 0, 0));
      if (current >= 0) Pick(current);
    }
    return true;
  }

 private:
  static LRESULT CALLBACK ListSubclass(HWND window, UINT message, WPARAM wparam, LPARAM lparam, UINT_PTR /*id*/,
                                       DWORD_PTR data) {
    auto* popup = reinterpret_cast<OffersPopup*>(data);
    // Lets the press through without activating the popup, so the main window stays the active
    // one.
    if (message == WM_MOUSEACTIVATE) return MA_NOACTIVATE;
    if (message == WM_LBUTTONDOWN) popup->clicked_ = true;
    // A click's pick comes to the main window's procedure, which keeps
    // its failures from crossing.
    return ::DefSubclassProc(window, message, wparam, lparam);
  }

  void Pick(int index) {
    const auto length = static_cast<int>(::SendMessageW(window_, LB_GETTEXTLEN, static_cast<WPARAM>(index), 0));
    if (length < 0) return;
    // The length excludes the closing null, but LB_GETTEXT writes one, hence the extra unit, which
    // is trimmed off afterwards.
    std::wstring row(static_cast<std::size_t>(length) + 1, L'\0');
    ::SendMessageW(window_, LB_GETTEXT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(row.data()));
    row.resize(static_cast<std::size_t>(length));
    // The list closes before the text is handed over, so callbacks set off by Picked find the
    // drop-down closed.
    Hide();
    edit_.Picked(row);
  }

  // The edit box owns this popup through offers_, so the reference stays valid for the popup's
  // whole life.
  Edit& edit_;
  // Set by a mouse press and asked for in Command, so a selection change without a press picks
  // nothing.
  bool clicked_ = false;
};

// The edit box.

Edit::Edit(HWND window, int max_length) : Control(window), max_length_(max_length) {
  // accepted_ is the last text that went through the rules and the base against which the next
  // edit is compared; reported_ is the last text that listeners were told of. Starting both from
  // the window's text keeps that text from being reported as a change.
  accepted_ = WindowText(window_);
  reported_ = accepted_;
  ::SetWindowSubclass(window_, &Subclass, kSubclassId, reinterpret_cast<DWORD_PTR>(this));
}

Edit::~Edit() {
  // The popup refers back to this object, so it is destroyed first.
  offers_.reset();
  ::RemoveWindowSubclass(window_, &Subclass, kSubclassId);
}

std::string Edit::Text() const { return Utf8(WindowText(window_)); }

void Edit::SetText(std::string_view text) {
  const std::wstring wide = Wide(text);
  // Windows sends EN_CHANGE from within SetWindowTextW, while the counter is still raised, so
  // Command ignores it and AfterEdit runs just once, below. A counter rather than a flag lets such
  // sections nest.
  ++own_edits_;
  ::SetWindowTextW(window_, wide.c_str());
  --own_edits_;
  ::SendMessageW(window_, EM_SETSEL, wide.size(), static_cast<LPARAM>(wide.size()));
  AfterEdit(false);
}

void Edit::ListenForTexts(TextsEvents events) {
  texts_ = std::move(events);
  // The popup exists while at least one of the three callbacks is set. Exchanging the callbacks
  // for others keeps the same popup.
  const bool on = texts_.edited || texts_.walk || texts_.menu;
  if (on && offers_ == nullptr) {
    offers_ = std::make_unique<OffersPopup>(*this);
  } else if (!on) {
    offers_.reset();
  }
}

bool Edit::OffersOpen() const { return offers_ != nullptr && offers_->Open(); }

bool Edit::Command(HWND from, WORD code) {
  // The list's notifications reach the main window just as the edit box's do, only with the list's
  // handle, so the list is asked first.
  if (offers_ != nullptr && offers_->Command(from, code)) return true;
  if (from != window_) return false;
  if (code == EN_CHANGE && own_edits_ == 0) AfterEdit(true);
  if (code == EN_KILLFOCUS && offers_ != nullptr) offers_->Hide();
  return true;
}

void Edit::Rescaled(HFONT font, double /*scale*/) {
  if (font != nullptr) ::SendMessageW(window_, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
}

// Each text change ends here, whether typed, pasted, set or picked. The control's text is compared
// with accepted_, display::Edit decides what stays, the control is corrected if needed, and
// listeners hear of it only if the outcome differs from reported_. The cursor must already stand
// where the edit left it, since its position is part of the comparison.
void Edit::AfterEdit(bool user) {
  const std::wstring edited = WindowText(window_);
  DWORD start = 0;
  DWORD end = 0;
  ::SendMessageW(window_, EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
  const display::EditedText kept = display::Edit(Units(accepted_), Units(edited), end, max_length_);
  form::EditAdjustment adjustment;
  adjustment.cut = kept.cut;
  for (const std::u16string& character : kept.replaced) {
    std::string replaced = base::Utf8FromUtf16(character);
    // Each replaced character is named once, in order of first appearance: replacements of a, b, a
    // report a and b.
    if (std::find(adjustment.replaced.begin(), adjustment.replaced.end(), replaced) == adjustment.replaced.end()) {
      adjustment.replaced.push_back(std::move(replaced));
    }
  }
  const std::wstring text(WideView(kept.text));
  // Written back only when the rules altered something, because setting the text moves the cursor
  // and empties the undo buffer.
  if (text != edited) SetTextOwn(text, kept.cursor);
  // Stored before any callback runs, as a callback may call SetText, and that nested pass needs
  // the present text as its base.
  accepted_ = text;
  if (text == reported_) {
    // Taken back whole (a paste with no room left): still worth a word.
    if (!adjustment.None()) Report(adjustment);
    return;
  }
  // Also set ahead of the callbacks, so a nested pass does not report the same text a second time.
  reported_ = text;
  // Offers follow only the user's own edits. SetText and Picked pass false, so picking a row does
  // not open the list again.
  if (user && texts_.edited && offers_ != nullptr) offers_->Show(texts_.edited(Utf8(text)));
  if (changed_) changed_();
  Report(adjustment);
}

void Edit::SetTextOwn(const std::wstring& text, std::size_t cursor) {
  ++own_edits_;
  ::SetWindowTextW(window_, text.c_str());
  ::SendMessageW(window_, EM_SETSEL, cursor, static_cast<LPARAM>(cursor));
  --own_edits_;
}

void Edit::Report(const form::EditAdjustment& adjustment) {
  if (events_.adjusted) events_.adjusted(adjustment);
}

// A picked row goes through the same rules as typed text, so one that is too long is adjusted and
// reported like other edits.
void Edit::Picked(const std::wstring& row) {
  ++own_edits_;
  ::SetWindowTextW(window_, row.c_str());
  --own_edits_;
  ::SendMessageW(window_, EM_SETSEL, row.size(), static_cast<LPARAM>(row.size()));
  AfterEdit(false);
}

// Decides before the control sees the character; true lets it through. A limit of 0 or less means
// no limit.
bool Edit::Typed(std::u16string_view typed) {
  if (max_length_ <= 0) return true;
  DWORD start = 0;
  DWORD end = 0;
  ::SendMessageW(window_, EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
  if (start != end) return true;  // it replaces the selection: the rule cuts
  const std::wstring held = WindowText(window_);
  if (display::TypingFits(Units(held), end, typed, max_length_)) return true;
  // A refused character never reaches the control, so no EN_CHANGE follows and the refusal has to
  // be reported from here.
  Report({.cut = true});
  return false;
}

void Edit::ShowMenu(LPARAM at) {
  HMENU menu = ::CreatePopupMenu();
  if (menu == nullptr) return;
  DWORD start = 0;
  DWORD end = 0;
  ::SendMessageW(window_, EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
  const bool selected = start != end;
  const UINT when_selected = selected ? MF_ENABLED : MF_GRAYED;
  const bool can_undo = ::SendMessageW(window_, EM_CANUNDO, 0, 0) != 0;
  const bool can_paste = ::IsClipboardFormatAvailable(CF_UNICODETEXT) != FALSE;
  AppendItem(menu, MF_STRING | (can_undo ? MF_ENABLED : MF_GRAYED), kUndo, L"&Undo");
  AppendItem(menu, MF_SEPARATOR, 0, L"");
  AppendItem(menu, MF_STRING | when_selected, kCut, L"Cu&t");
  AppendItem(menu, MF_STRING | when_selected, kCopy, L"&Copy");
  AppendItem(menu, MF_STRING | (can_paste ? MF_ENABLED : MF_GRAYED), kPaste, L"&Paste");
  AppendItem(menu, MF_STRING | when_selected, kDelete, L"&Delete");
  AppendItem(menu, MF_SEPARATOR, 0, L"");
  AppendItem(menu, MF_STRING, kSelectAll, L"Select &All");
  // Fetched anew each time the menu opens and kept until the choice is made, because the ids below
  // are positions in this very list.
  const std::vector<form::MenuItem> items = texts_.menu ? texts_.menu() : std::vector<form::MenuItem>();
  for (std::size_t i = 0; i < items.size(); ++i) {
    const form::MenuItem& item = items[i];
    // The id counts separators too, even though they do not use it, so that subtracting
    // kFirstModelItem gives the position back. In action, separator, action the last item gets 102
    // and maps to index 2.
    const auto id = static_cast<UINT>(kFirstModelItem + i);
    switch (item.kind) {
      case form::MenuItem::Kind::kSeparator:
        AppendItem(menu, MF_SEPARATOR, 0, L"");
        break;
      case form::MenuItem::Kind::kSection:
        // A heading: shown, never chosen.
        AppendItem(menu, MF_SEPARATOR, 0, L"");
        AppendItem(menu, MF_STRING | MF_DISABLED, id, Wide(item.text));
        break;
      case form::MenuItem::Kind::kAction:
        AppendItem(menu, MF_STRING | (item.enabled ? MF_ENABLED : MF_GRAYED), id, Wide(item.text));
        break;
    }
  }
  // Screen coordinates are negative on a monitor left of or above the main one. LOWORD alone would
  // turn -10 into 65526; the cast to short restores the sign.
  POINT point{static_cast<short>(LOWORD(at)), static_cast<short>(HIWORD(at))};
  if (at == static_cast<LPARAM>(-1)) {  // from the keyboard: under the cursor
    ::GetCaretPos(&point);
    ::ClientToScreen(window_, &point);
  }
  // TPM_RETURNCMD makes the call wait and return the chosen id instead of posting a command, so
  // the choice is handled right here, after the menu is gone.
  const auto chosen = static_cast<UINT>(
      ::TrackPopupMenu(menu, TPM_RETURNCMD | TPM_RIGHTBUTTON | TPM_NONOTIFY, point.x, point.y, 0, window_, nullptr));
  ::DestroyMenu(menu);
  switch (chosen) {
    case 0:
      return;
    // The editing commands run outside own_edits_, so their EN_CHANGE is treated as the user's and
    // passes through AfterEdit like typing.
    case kUndo:
      ::SendMessageW(window_, EM_UNDO, 0, 0);
      return;
    case kCut:
      ::SendMessageW(window_, WM_CUT, 0, 0);
      return;
    case kCopy:
      ::SendMessageW(window_, WM_COPY, 0, 0);
      return;
    case kPaste:
      ::SendMessageW(window_, WM_PASTE, 0, 0);
      return;
    case kDelete:
      ::SendMessageW(window_, WM_CLEAR, 0, 0);
      return;
    case kSelectAll:
      ::SendMessageW(window_, EM_SETSEL, 0, -1);
      return;
    default:
      break;
  }
  // The bounds test also refuses ids below kFirstModelItem, as the unsigned subtraction turns
  // those into very large numbers.
  const std::size_t index = chosen - kFirstModelItem;
  if (index < items.size() && items[index].chosen) items[index].chosen();
}

LRESULT CALLBACK Edit::Subclass(HWND window, UINT message, WPARAM wparam, LPARAM lparam, UINT_PTR /*id*/,
                                DWORD_PTR data) {
  auto* edit = reinterpret_cast<Edit*>(data);
  if (edit->window_ != window) return ::DefSubclassProc(window, message, wparam, lparam);
  try {
    return edit->Message(message, wparam, lparam);
  } catch (...) {
    edit->Failed();
    return 0;
  }
}

LRESULT Edit::Message(UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_GETDLGCODE:
      // Enter and Escape for the open drop-down.
      if (OffersOpen() && lparam != 0) {
        const auto* asked = reinterpret_cast<const MSG*>(lparam);
        if (asked->message == WM_KEYDOWN && (asked->wParam == VK_RETURN || asked->wParam == VK_ESCAPE)) {
          return ::DefSubclassProc(window_, message, wparam, lparam) | DLGC_WANTMESSAGE;
        }
      }
      break;
    case WM_KEYDOWN:
      // An open list has the first claim on keys, so Up and Down move its highlight. Only when it
      // declines the key do they walk the texts.
      if (offers_ != nullptr && offers_->Key(wparam)) return 0;
      // Up and Down walk the texts sent, whether or not there is one to go
      // to.
      if ((wparam == VK_UP || wparam == VK_DOWN) && texts_.walk && PlainKey()) {
        // True goes up, false goes down.
        texts_.walk(wparam == VK_UP);
        return 0;
      }
      break;
    case WM_CHAR: {
      const auto unit = static_cast<char16_t>(wparam);
      // Backspace and the Ctrl combinations also arrive as WM_CHAR, with codes below 0x20. They
      // add no text, so the length check does not apply to them.
      if (unit < 0x20 || unit == 0x7F) break;  // an editing key, not text
      // A character beyond U+FFFF arrives as two messages: U+1F600 comes as 0xD83D, then 0xDE00.
      // The first half is held back so that the length check sees the whole pair and never admits
      // only half of it.
      if (base::IsHighSurrogate(unit)) {
        pending_high_ = unit;
        return 0;
      }
      if (base::IsLowSurrogate(unit) && pending_high_ != 0) {
        // Taking the stored half also clears it, so it cannot be paired a second time.
        const char16_t pair[2] = {std::exchange(pending_high_, 0), unit};
        if (!Typed({pair, 2})) return 0;
        ::DefSubclassProc(window_, WM_CHAR, pair[0], lparam);
        return ::DefSubclassProc(window_, WM_CHAR, pair[1], lparam);
      }
      // A held first half that is followed by some other character is dropped.
      pending_high_ = 0;
      if (!Typed({&unit, 1})) return 0;
      break;
    }
    case WM_CONTEXTMENU:
      ShowMenu(lparam);
      return 0;
    case WM_KILLFOCUS:
      if (offers_ != nullptr) offers_->Hide();
      break;
    default:
      break;
  }
  return ::DefSubclassProc(window_, message, wparam, lparam);
}

// The port box.

PortBox::PortBox(HWND window, ToolTips& tips) : Control(window), tips_(tips) {
  // Typing and painting happen in the edit field inside the combo box, so that field is looked up
  // and subclassed. If it is not found edit_ stays null; the methods called from outside test for
  // that, while those behind EditMessage run only when the field exists.
  COMBOBOXINFO info{};
  info.cbSize = sizeof info;
  if (::GetComboBoxInfo(window_, &info)) edit_ = info.hwndItem;
  if (edit_ != nullptr) ::SetWindowSubclass(edit_, &EditSubclass, kSubclassId, reinterpret_cast<DWORD_PTR>(this));
}

PortBox::~PortBox() {
  if (edit_ != nullptr) ::RemoveWindowSubclass(edit_, &EditSubclass, kSubclassId);
}

int PortBox::Count() const { return static_cast<int>(::SendMessageW(window_, CB_GETCOUNT, 0, 0)); }

// An index with no item, -1 included, makes the length negative and gives an empty text.
std::wstring PortBox::ItemWide(int index) const {
  const auto length = static_cast<int>(::SendMessageW(window_, CB_GETLBTEXTLEN, static_cast<WPARAM>(index), 0));
  if (length < 0) return {};
  std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
  ::SendMessageW(window_, CB_GETLBTEXT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(text.data()));
  text.resize(static_cast<std::size_t>(length));
  return text;
}

std::wstring PortBox::FieldText() const { return WindowText(window_); }

std::string PortBox::ItemText(int index) const { return Utf8(ItemWide(index)); }

// descriptions_ runs parallel to the list, filled in step with it by SetRows; an index outside it
// gives an empty text.
std::string PortBox::DescriptionOf(int index) const {
  return index >= 0 && static_cast<std::size_t>(index) < descriptions_.size()
             ? Utf8(descriptions_[static_cast<std::size_t>(index)])
             : std::string();
}

void PortBox::SetItemIndex(int index) {
  ++own_edits_;
  ::SendMessageW(window_, CB_SETCURSEL, static_cast<WPARAM>(index), 0);
  --own_edits_;
  // Read back rather than taken from the argument: an index with no item leaves nothing selected,
  // and item_index_ then becomes -1. Listeners are not called for a selection made in code.
  item_index_ = static_cast<int>(::SendMessageW(window_, CB_GETCURSEL, 0, 0));
  UpdateToolTip();
}

void PortBox::SetItems(const std::vector<std::string>& items) {
  std::vector<form::PortBoxRow> rows;
  rows.reserve(items.size());
  for (const std::string& item : items) rows.push_back({.text = item, .description = {}});
  SetRows(rows);
  // SetRows carries over the old selection and field text; selecting -1 afterwards drops both, so
  // a new set of items starts blank.
  SetItemIndex(-1);
}

void PortBox::SetEditText(std::string_view text) {
  ++own_edits_;
  ::SetWindowTextW(window_, Wide(text).c_str());
  --own_edits_;
  UpdateToolTip();
}

// Exchanges the list under the user's hands. The chosen item is found again by its text, since its
// index may shift: COM5 at index 2 becomes index 1 when the new rows are COM3 and COM5. If it is
// gone, nothing is selected but the field keeps its text. No change is reported.
void PortBox::SetRows(const std::vector<form::PortBoxRow>& rows) {
  // Text and selection are read before CB_RESETCONTENT, which empties both the list and the field.
  const std::wstring chosen = item_index_ >= 0 ? ItemWide(item_index_) : std::wstring();
  const std::wstring typed = FieldText();
  DWORD start = 0;
  DWORD end = 0;
  if (edit_ != nullptr) {
    ::SendMessageW(edit_, EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
  }
  ++own_edits_;
  ::SendMessageW(window_, WM_SETREDRAW, FALSE, 0);
  ::SendMessageW(window_, CB_RESETCONTENT, 0, 0);
  descriptions_.clear();
  item_index_ = -1;
  for (const form::PortBoxRow& row : rows) {
    const std::wstring text = Wide(row.text);
    const auto at = static_cast<int>(::SendMessageW(window_, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text.c_str())));
    descriptions_.push_back(Wide(row.description));
    // There is no early exit, so of several rows with the same text the last is selected.
    if (!chosen.empty() && text == chosen) item_index_ = at;
  }
  // Selecting writes the item's text into the field, so this has to come before the user's own
  // text is put back.
  if (item_index_ >= 0) ::SendMessageW(window_, CB_SETCURSEL, static_cast<WPARAM>(item_index_), 0);
  // The field keeps its text, cursor and selection as the user left them.
  ::SetWindowTextW(window_, typed.c_str());
  if (edit_ != nullptr) ::SendMessageW(edit_, EM_SETSEL, start, static_cast<LPARAM>(end));
  ::SendMessageW(window_, WM_SETREDRAW, TRUE, 0);
  --own_edits_;
  ::InvalidateRect(window_, nullptr, TRUE);
  UpdateToolTip();
}

void PortBox::SetShortNames(std::map<std::string, std::string, std::less<>> names) {
  short_names_.clear();
  // Converted once here, so that lookups during painting compare wide text directly.
  for (const auto& [name, shown] : names) short_names_.emplace(Wide(name), Wide(shown));
  UpdateToolTip();
  if (edit_ != nullptr) ::InvalidateRect(edit_, nullptr, TRUE);
}

std::string PortBox::ShownText() const {
  const std::wstring text = FieldText();
  const auto found = short_names_.find(text);
  return Utf8(found == short_names_.end() ? text : found->second);
}

void PortBox::Rescaled(HFONT /*font*/, double scale) {
  // The font is set already: set again, it would size the closed box to
  // the font rather than as declared.
  scale_ = scale;
  // A declared height of 0 leaves the rows at the system's height. Index 0 addresses the rows of
  // the open list; the closed box would be -1.
  if (item_height_ > 0) {
    ::SendMessageW(window_, CB_SETITEMHEIGHT, 0, form::ScaledLength(item_height_, scale));
  }
  ::InvalidateRect(window_, nullptr, TRUE);
}

void PortBox::Painted(const std::function<void(std::function<void()>)>& post) {
  // The callback is moved out before post runs, so it is posted once even if another paint comes
  // in between. It is posted rather than called, which keeps its work out of the painting.
  if (first_paint_) post(std::exchange(first_paint_, {}));
}

bool PortBox::Command(HWND from, WORD code) {
  if (from != window_) return false;
  // The code's own changes are claimed but not acted on; the method that made them updates
  // item_index_ and the tip itself.
  if (own_edits_ > 0) return true;
  switch (code) {
    case CBN_SELCHANGE:
      Select(static_cast<int>(::SendMessageW(window_, CB_GETCURSEL, 0, 0)), false);
      break;
    case CBN_EDITCHANGE: {
      // An edit that leaves exactly an item's text selects that item.
      const std::wstring text = FieldText();
      int match = -1;
      for (int i = 0; i < Count() && match < 0; ++i) {
        // Case is ignored, so "com3" selects COM3, and the first match wins. Without a match
        // Select gets -1, which is reported only if an item was selected before.
        if (::CompareStringOrdinal(ItemWide(i).c_str(), -1, text.c_str(), -1, TRUE) == CSTR_EQUAL) match = i;
      }
      Select(match, false);
      UpdateToolTip();
      break;
    }
    default:
      break;
  }
  return true;
}

bool PortBox::DrawItem(const DRAWITEMSTRUCT& item) {
  if (item.hwndItem != window_) return false;
  const bool selected = (item.itemState & ODS_SELECTED) != 0;
  ::FillRect(item.hDC, &item.rcItem, ::GetSysColorBrush(selected ? COLOR_HIGHLIGHT : COLOR_WINDOW));
  // Windows asks with this id when there is no item to draw, for example for an empty list; the
  // background is all that is needed.
  if (item.itemID == static_cast<UINT>(-1)) return true;
  const int index = static_cast<int>(item.itemID);
  // The open list shows "name  description"; the closed box its name.
  const std::wstring text = (item.itemState & ODS_COMBOBOXEDIT) != 0
                                ? ItemWide(index)
                                : Wide(form::PortRowText(ItemText(index), DescriptionOf(index)));
  ::SetBkMode(item.hDC, TRANSPARENT);
  ::SetTextColor(item.hDC, ::GetSysColor(selected ? COLOR_HIGHLIGHTTEXT : COLOR_WINDOWTEXT));
  RECT area = item.rcItem;
  area.left += 2;
  ::DrawTextW(item.hDC, text.c_str(), static_cast<int>(text.size()), &area,
              DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX | DT_END_ELLIPSIS);
  if ((item.itemState & ODS_FOCUS) != 0) ::DrawFocusRect(item.hDC, &item.rcItem);
  return true;
}

void PortBox::UpdateToolTip() {
  // The full name where the box shows another (a short name) or cannot
  // show it whole.
  const std::wstring text = FieldText();
  RECT field{};
  if (edit_ != nullptr) ::GetClientRect(edit_, &field);
  const bool elided = Wide(ShownText()) != text || (edit_ != nullptr && TextWidth(edit_, Units(text)) > field.right);
  // An empty text removes the tip, so a name the box already shows in full gets none.
  tips_.Set(window_, elided ? text : std::wstring());
}

LRESULT CALLBACK PortBox::EditSubclass(HWND window, UINT message, WPARAM wparam, LPARAM lparam, UINT_PTR /*id*/,
                                       DWORD_PTR data) {
  auto* box = reinterpret_cast<PortBox*>(data);
  try {
    return box->EditMessage(window, message, wparam, lparam);
  } catch (...) {
    box->Failed();
    return 0;
  }
}

bool PortBox::ShowsOtherThanText() const {
  const std::wstring text = FieldText();
  RECT field{};
  ::GetClientRect(edit_, &field);
  return Wide(ShownText()) != text || TextWidth(edit_, Units(text)) > field.right;
}

// Draws in place of the edit field's own painting and leaves the field's text as it is, so
// FieldText still gives the full name.
void PortBox::PaintShort() {
  PAINTSTRUCT paint{};
  HDC dc = ::BeginPaint(edit_, &paint);
  RECT area{};
  ::GetClientRect(edit_, &area);
  const bool enabled = ::IsWindowEnabled(window_) != FALSE;
  ::FillRect(dc, &area, ::GetSysColorBrush(enabled ? COLOR_WINDOW : COLOR_BTNFACE));
  HGDIOBJ old = ::SelectObject(dc, reinterpret_cast<HGDIOBJ>(::SendMessageW(edit_, WM_GETFONT, 0, 0)));
  ::SetBkMode(dc, TRANSPARENT);
  ::SetTextColor(dc, ::GetSysColor(enabled ? COLOR_WINDOWTEXT : COLOR_GRAYTEXT));
  // The low word is the left margin and the high word the right one. With a field 100 wide and
  // margins of 3, left becomes 4 and right 96, so the name must fit into 92 pixels.
  const auto margins = static_cast<DWORD>(::SendMessageW(edit_, EM_GETMARGINS, 0, 0));
  area.left += LOWORD(margins) + 1;
  area.right -= HIWORD(margins) + 1;
  // Measured in the same device context that draws it, with the field's font already selected, so
  // the fitted name has the width it will have on screen.
  const std::u16string shown = FittedPortName(
      base::Utf16FromUtf8(ShownText()), static_cast<int>(area.right - area.left), [dc](std::u16string_view part) {
        SIZE size{};
        const std::wstring_view wide = WideView(part);
        ::GetTextExtentPoint32W(dc, wide.data(), static_cast<int>(wide.size()), &size);
        return static_cast<int>(size.cx);
      });
  const std::wstring_view wide = WideView(shown);
  ::DrawTextW(dc, wide.data(), static_cast<int>(wide.size()), &area,
              DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
  ::SelectObject(dc, old);
  ::EndPaint(edit_, &paint);
}

LRESULT PortBox::EditMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_PAINT:
      // The closed box shows the short name; a long one its start and its
      // end (a server's port, a port's number). While it is edited, the
      // field holds the full text and scrolls as usual.
      if (::GetFocus() != edit_ && ShowsOtherThanText()) {
        PaintShort();
        return 0;
      }
      break;
    // Gaining or losing the focus switches between the short and the full look, so the whole field
    // is redrawn.
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
      ::InvalidateRect(edit_, nullptr, TRUE);
      break;
    default:
      break;
  }
  if (message == WM_CHAR) {
    const auto unit = static_cast<wchar_t>(wparam);
    if (unit == L'\r' || unit == L'\n') return 0;  // Enter selects nothing by itself
    // The counter hides the edit from Command, which would otherwise select an item that happens
    // to match: backspacing COM10 to COM1 would choose COM1. The report is forced because the text
    // changed even if nothing was selected before.
    if (unit == L'\b') {
      // Backspace leaves no item selected, whatever text it leaves.
      ++own_edits_;
      const LRESULT result = ::DefSubclassProc(window, message, wparam, lparam);
      --own_edits_;
      UpdateToolTip();
      Select(-1, true);
      return result;
    }
    if (unit >= 0x20 && unit != 0x7F && !KeyDown(VK_CONTROL)) {
      TypeCharacter(std::wstring(1, unit));
      return 0;
    }
  }
  return ::DefSubclassProc(window, message, wparam, lparam);
}

// Completes the typed text from the list. With COM3 and COM10 listed and COM in the field, typing
// 1 gives the key COM1, finds COM10, shows it whole and selects the final 0, so that the next key
// replaces the completed part.
void PortBox::TypeCharacter(const std::wstring& typed) {
  const std::wstring text = FieldText();
  DWORD start = 0;
  DWORD end = 0;
  ::SendMessageW(edit_, EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
  // With a selection, only the text before it counts, so the completion shown for the previous key
  // does not become part of the search.
  const std::wstring head = start != end ? text.substr(0, std::min<std::size_t>(start, text.size())) : text;
  const std::wstring key = head + typed;
  int match = -1;
  for (int i = 0; i < Count() && match < 0; ++i) {
    const std::wstring item = ItemWide(i);
    // The length is tested first because the comparison reads key.size() units from the item, and
    // a shorter item does not have that many.
    if (item.size() >= key.size() && ::CompareStringOrdinal(item.c_str(), static_cast<int>(key.size()), key.c_str(),
                                                            static_cast<int>(key.size()), TRUE) == CSTR_EQUAL) {
      match = i;
    }
  }
  if (match < 0) {
    // EditMessage keeps the character from the control, so it is inserted here, in place of the
    // selection or at the cursor. TRUE lets the user undo it.
    ++own_edits_;
    ::SendMessageW(edit_, EM_REPLACESEL, TRUE, reinterpret_cast<LPARAM>(typed.c_str()));
    --own_edits_;
    UpdateToolTip();
    Select(-1, true);
    return;
  }
  // The typed part keeps the user's case and only the rest comes from the item: com1 is shown as
  // com10 for COM10. Selecting the item writes its own spelling, so the field's text is set after
  // it.
  const std::wstring shown = key + ItemWide(match).substr(key.size());
  ++own_edits_;
  ::SendMessageW(window_, CB_SETCURSEL, static_cast<WPARAM>(match), 0);
  ::SetWindowTextW(window_, shown.c_str());
  ::SendMessageW(edit_, EM_SETSEL, key.size(), static_cast<LPARAM>(shown.size()));
  --own_edits_;
  UpdateToolTip();
  // Typing further into an item that is already selected reports nothing, as the index stays the
  // same.
  Select(match, false);
}

// Records the selection before calling the listeners, so they read the new index. With report set
// they are called even if the index did not change, which covers edits that go from one unlisted
// text to another, both with index -1.
void PortBox::Select(int index, bool report) {
  const bool changed = index != item_index_;
  item_index_ = index;
  if (!changed && !report) return;
  if (changed_) changed_();
  if (events_.changed) events_.changed();
}

}  // namespace kalimbor::win32window
