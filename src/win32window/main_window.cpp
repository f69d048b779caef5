#include "win32window/main_window.h"

#include <commctrl.h>

#include <algorithm>
#include <exception>
#include <system_error>
#include <thread>
#include <utility>

#include "form/declaration.h"
#include "form/placement.h"
#include "win32window/wide.h"

namespace kalimbor::win32window {

using form::ControlDecl;
using form::ControlKind;

namespace {

// The open list of the port box: rows below the closed box.
constexpr int kListRows = 8;
// What the client area keeps right of and below its controls at the least,
// at the declared density.
constexpr int kClientMargin = 8;

std::wstring ClassNameOf(const form::FormDecl& decl) { return L"T" + Wide(decl.name); }

form::Geometry WorkAreaAt(POINT point) {
  const HMONITOR monitor = ::MonitorFromPoint(point, MONITOR_DEFAULTTONEAREST);
  MONITORINFO info{};
  info.cbSize = sizeof info;
  if (monitor == nullptr || !::GetMonitorInfoW(monitor, &info)) return {};
  const RECT& area = info.rcWork;
  return {area.left, area.top, area.right - area.left, area.bottom - area.top};
}

UINT DpiOf(HWND window) {
  const UINT dpi = ::GetDpiForWindow(window);
  return dpi > 0 ? dpi : USER_DEFAULT_SCREEN_DPI;
}

}  // namespace

MainWindow::MainWindow(comm::Comm& comm, MessageLoop& loop, form::HandlerGuard guard, form::Sleeper sleep)
    : loop_(loop), model_(std::make_unique<form::TForm1>(comm, loop, *this, std::move(guard), std::move(sleep))) {}

MainWindow::~MainWindow() {
  model_->ReleaseViews();
  DestroyControls();
  model_.reset();
}

void MainWindow::Build(const form::FormDecl& decl) {
  ui_thread_.Check("MainWindow::Build");
  // The declaration is checked before any window is made.
  model_->Build(decl);
  decl_ = &decl;
  const std::wstring class_name = ClassNameOf(decl);
  WNDCLASSEXW type{};
  type.cbSize = sizeof type;
  type.lpfnWndProc = &Procedure;
  type.hInstance = ::GetModuleHandleW(nullptr);
  type.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
  type.hbrBackground = ::GetSysColorBrush(decl.color == form::FormColor::kButtonFace ? COLOR_BTNFACE : COLOR_WINDOW);
  type.hIcon = ::LoadIconW(type.hInstance, MAKEINTRESOURCEW(1));
  type.lpszClassName = class_name.c_str();
  if (::RegisterClassExW(&type) == 0 && ::GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
    throw std::system_error(static_cast<int>(::GetLastError()), std::system_category(), "RegisterClassExW");
  }
  DWORD style = WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN;
  if (!decl.sizeable) style &= ~static_cast<DWORD>(WS_THICKFRAME | WS_MAXIMIZEBOX);
  window_ = ::CreateWindowExW(WS_EX_CONTROLPARENT, class_name.c_str(), Wide(decl.caption).c_str(), style,
                              decl.geometry.left, decl.geometry.top, decl.geometry.width, decl.geometry.height, nullptr,
                              nullptr, type.hInstance, this);
  if (window_ == nullptr) {
    throw std::system_error(static_cast<int>(::GetLastError()), std::system_category(), "CreateWindowExW");
  }
  tips_ = std::make_unique<ToolTips>(window_);
  const double density = form::DensityScale(DpiOf(window_), decl.pixels_per_inch);
  scale_ = form::FittedScale(density, decl.geometry, WorkAreaAt({decl.geometry.left, decl.geometry.top}), 1.0);
  MakeControls(decl);
  Layout(scale_);
  form::Views views;
  for (const Built& built : controls_) {
    if (auto* view = dynamic_cast<form::View*>(built.control.get())) views.emplace(std::string(built.decl->name), view);
  }
  model_->BindViews(views);
}

void MainWindow::MakeControls(const form::FormDecl& decl) {
  const HINSTANCE instance = ::GetModuleHandleW(nullptr);
  const auto handler_for = [this](const ControlDecl& control, form::View* view) -> std::function<void()> {
    if (control.on_event.empty()) return {};
    const form::TForm1::Handler handler = form::TForm1::FindHandler(control.on_event);
    if (handler == nullptr) return {};  // the declaration's check names none such
    return [this, handler, view] { model_->Dispatch(handler, view); };
  };
  for (std::size_t index = 0; index < decl.controls.size(); ++index) {
    const ControlDecl& control = decl.controls[index];
    if (control.kind == ControlKind::kComPort) continue;  // the model's
    const auto id = reinterpret_cast<HMENU>(static_cast<INT_PTR>(kFirstControlId + index));
    DWORD style = WS_CHILD | WS_VISIBLE | (control.tab_order >= 0 ? WS_TABSTOP : 0);
    const std::wstring text = Wide(control.text);
    const wchar_t* type = nullptr;
    DWORD extended = 0;
    switch (control.kind) {
      case ControlKind::kComLed:
        type = Lamp::ClassName();
        break;
      case ControlKind::kLabel:
        type = L"STATIC";
        style |= SS_LEFT | SS_NOPREFIX | SS_NOTIFY;
        break;
      case ControlKind::kButton:
        type = L"BUTTON";
        style |= BS_PUSHBUTTON;
        break;
      case ControlKind::kEdit:
        type = L"EDIT";
        extended = WS_EX_CLIENTEDGE;
        style |= ES_AUTOHSCROLL | ES_LEFT;
        break;
      case ControlKind::kComboBox:
        type = L"COMBOBOX";
        style |= CBS_DROPDOWN | CBS_AUTOHSCROLL | CBS_OWNERDRAWFIXED | CBS_HASSTRINGS | WS_VSCROLL;
        break;
      case ControlKind::kComPort:
        break;
    }
    HWND child = ::CreateWindowExW(extended, type, control.kind == ControlKind::kComboBox ? L"" : text.c_str(), style,
                                   control.geometry.left, control.geometry.top, control.geometry.width,
                                   control.geometry.height, window_, id, instance, nullptr);
    if (child == nullptr) {
      throw std::system_error(static_cast<int>(::GetLastError()), std::system_category(),
                              "CreateWindowExW " + std::string(control.name));
    }
    Built built{.decl = &control, .window = child, .control = nullptr};
    switch (control.kind) {
      case ControlKind::kComLed:
        built.control = std::make_unique<Lamp>(child, control.led.kind, *tips_);
        break;
      case ControlKind::kLabel:
        built.control = std::make_unique<Label>(child, control.auto_size, *tips_);
        break;
      case ControlKind::kButton: {
        auto button = std::make_unique<Button>(child);
        button->OnClick(handler_for(control, button.get()));
        built.control = std::move(button);
        break;
      }
      case ControlKind::kEdit: {
        auto edit = std::make_unique<Edit>(child, control.max_length);
        edit->OnChange(handler_for(control, edit.get()));
        built.control = std::move(edit);
        break;
      }
      case ControlKind::kComboBox: {
        auto box = std::make_unique<PortBox>(child, *tips_);
        box->SetItemHeight(control.item_height);
        std::vector<std::string> items(control.items.begin(), control.items.end());
        box->SetItems(items);
        box->SetItemIndex(control.item_index);
        box->SetEditText(control.text);
        box->OnChange(handler_for(control, box.get()));
        built.control = std::move(box);
        break;
      }
      case ControlKind::kComPort:
        break;
    }
    ::EnableWindow(child, control.enabled ? TRUE : FALSE);
    built.control->SetFailureSink([this](std::exception_ptr failure) { loop_.Report(std::move(failure)); });
    controls_.push_back(std::move(built));
  }

  // The declared tab order is the Z order of the controls that take the
  // focus; a label that names a control comes just before it, so that
  // assistive technology names the control by it.
  std::vector<const Built*> ordered;
  for (const Built& built : controls_) {
    if (built.decl->tab_order >= 0) ordered.push_back(&built);
  }
  std::sort(ordered.begin(), ordered.end(),
            [](const Built* a, const Built* b) { return a->decl->tab_order < b->decl->tab_order; });
  std::vector<HWND> z_order;
  for (const Built* built : ordered) {
    for (const Built& label : controls_) {
      if (label.decl->kind == ControlKind::kLabel && label.decl->names == built->decl->name) {
        z_order.push_back(label.window);
      }
    }
    z_order.push_back(built->window);
    tab_order_.push_back(built->window);
  }
  for (const Built& built : controls_) {
    if (std::find(z_order.begin(), z_order.end(), built.window) == z_order.end()) z_order.push_back(built.window);
  }
  HWND after = HWND_TOP;
  for (HWND child : z_order) {
    ::SetWindowPos(child, after, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    after = child;
  }
}

HFONT MainWindow::FontFor(const form::FontDecl& decl, double scale) {
  // The declared family is a bitmap font of old Windows without every
  // letter of windows-1250; the dialog font of today's Windows (and Wine)
  // stands in for it.
  std::wstring family = Wide(decl.family);
  if (family == L"MS Sans Serif") family = L"MS Shell Dlg 2";
  HFONT font = ::CreateFontW(-std::max(1, form::ScaledLength(decl.pixel_height, scale)), 0, 0, 0,
                             decl.bold ? FW_BOLD : FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                             CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH | FF_DONTCARE, family.c_str());
  if (font == nullptr)
    font = static_cast<HFONT>(::GetStockObject(DEFAULT_GUI_FONT));
  else
    fonts_.emplace_back(font);
  return font;
}

void MainWindow::Layout(double scale) {
  scale_ = scale;
  std::vector<UniqueFont> old = std::exchange(fonts_, {});
  const HFONT window_font = FontFor(decl_->font, scale);
  const auto scaled = [scale](int length) { return form::ScaledLength(length, scale); };
  for (const Built& built : controls_) {
    const ControlDecl& control = *built.decl;
    const HFONT font = control.font ? FontFor(*control.font, scale) : window_font;
    ::SendMessageW(built.window, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    const form::Geometry& place = control.geometry;
    int height = scaled(place.height);
    const int closed = height;
    if (control.kind == ControlKind::kComboBox) {
      // Its window holds the open list too.
      ::SendMessageW(built.window, CB_SETITEMHEIGHT, static_cast<WPARAM>(-1), std::max(1, closed - 6));
      height += kListRows * std::max(1, scaled(control.item_height > 0 ? control.item_height : 13));
    }
    ::SetWindowPos(built.window, nullptr, scaled(place.left), scaled(place.top), scaled(place.width), height,
                   SWP_NOZORDER | SWP_NOACTIVATE);
    if (control.kind == ControlKind::kComboBox) {
      // The closed box as declared: its field's height put right by what
      // the box's frame adds.
      RECT now{};
      ::GetWindowRect(built.window, &now);
      if (const int off = closed - static_cast<int>(now.bottom - now.top); off != 0) {
        ::SendMessageW(built.window, CB_SETITEMHEIGHT, static_cast<WPARAM>(-1), std::max(1, closed - 6 + off));
      }
    }
    built.control->Rescaled(font, scale);
  }
  // The declared outer size scales with the controls, the frame being the
  // system's: a frame larger than the one the form was drawn with must not
  // push a control out of sight, so the client area keeps the controls'
  // extent and a margin at the least. The place is the screen's, moved as
  // far as needed to show the whole window.
  form::Geometry outer{decl_->geometry.left, decl_->geometry.top, scaled(decl_->geometry.width),
                       scaled(decl_->geometry.height)};
  int right = 0;
  int bottom = 0;
  for (const Built& built : controls_) {
    const form::Geometry& place = built.decl->geometry;
    right = std::max(right, scaled(place.left + place.width));
    bottom = std::max(bottom, scaled(place.top + place.height));
  }
  ::SetWindowPos(window_, nullptr, 0, 0, outer.width, outer.height, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  RECT client{};
  ::GetClientRect(window_, &client);
  const int margin = scaled(kClientMargin);
  outer.width += std::max(0, right + margin - static_cast<int>(client.right));
  outer.height += std::max(0, bottom + margin - static_cast<int>(client.bottom));
  const form::Point placed = form::PlacedOnScreen(outer, WorkAreaAt({decl_->geometry.left, decl_->geometry.top}));
  ::SetWindowPos(window_, nullptr, placed.x, placed.y, outer.width, outer.height, SWP_NOZORDER | SWP_NOACTIVATE);
  ::InvalidateRect(window_, nullptr, TRUE);
}

void MainWindow::Show() {
  ui_thread_.Check("MainWindow::Show");
  ::ShowWindow(window_, SW_SHOWNORMAL);
  ::UpdateWindow(window_);
  // The first control that takes it has the focus at first; later the
  // focus stays where it is, with the window itself when a disabled
  // button left it there.
  for (HWND control : tab_order_) {
    if (::IsWindowEnabled(control)) {
      ::SetFocus(control);
      break;
    }
  }
}

void MainWindow::Run() { loop_.Run(window_); }

void MainWindow::DestroyControls() {
  ui_thread_.Check("MainWindow::DestroyControls");
  first_paint_.reset();
  // The controls let go of their windows, the last made first; then the
  // window, which destroys them.
  while (!controls_.empty()) controls_.pop_back();
  tab_order_.clear();
  tips_.reset();
  if (window_ != nullptr) {
    ::SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
    ::DestroyWindow(std::exchange(window_, nullptr));
  }
  fonts_.clear();
}

void MainWindow::ServeEventsDuring(const std::function<void()>& work) {
  ui_thread_.Check("MainWindow::ServeEventsDuring");
  // Only an open that may block comes here (a server on the network may
  // take seconds). The window goes on painting meanwhile; what the user
  // does waits until it is over.
  const HANDLE done = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (done == nullptr) {
    work();
    return;
  }
  std::thread worker;
  std::exception_ptr failure;
  try {
    worker = std::thread([&work, &failure, done] {
      // What the work throws is thrown here after it, on this thread, as
      // if it had run here: never past the worker's edge.
      try {
        work();
      } catch (...) {
        failure = std::current_exception();
      }
      ::SetEvent(done);
    });
  } catch (const std::system_error&) {
    ::CloseHandle(done);
    work();  // no thread to spare: the wait holds the window
    return;
  }
  loop_.ServeWithoutInput(done);
  worker.join();
  ::CloseHandle(done);
  if (failure) std::rethrow_exception(failure);
}

void MainWindow::Close() {
  ui_thread_.Check("MainWindow::Close");
  if (window_ != nullptr) ::SendMessageW(window_, WM_CLOSE, 0, 0);
}

void MainWindow::FocusFirstControl() {
  const HWND focus = ::GetFocus();
  if (focus != nullptr && (focus == window_ || ::IsChild(window_, focus))) return;
  for (HWND control : tab_order_) {
    if (::IsWindowEnabled(control) && ::IsWindowVisible(control)) {
      ::SetFocus(control);
      return;
    }
  }
}

LRESULT CALLBACK MainWindow::Procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
    ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* self = reinterpret_cast<MainWindow*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
  if (self == nullptr || self->window_ == nullptr) return ::DefWindowProcW(window, message, wparam, lparam);
  try {
    return self->Message(message, wparam, lparam);
  } catch (...) {
    // Never across the system's dispatch: the handlers run under the
    // model's guard, so what comes here is out of memory at the most.
    self->loop_.Report(std::current_exception());
    return 0;
  }
}

LRESULT MainWindow::Message(UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_COMMAND: {
      const auto from = reinterpret_cast<HWND>(lparam);
      if (from == nullptr) break;
      for (const Built& built : controls_) {
        if (built.control->Command(from, HIWORD(wparam))) return 0;
      }
      break;
    }
    case WM_DRAWITEM:
      for (const Built& built : controls_) {
        if (built.control->DrawItem(*reinterpret_cast<const DRAWITEMSTRUCT*>(lparam))) return TRUE;
      }
      break;
    case WM_MEASUREITEM: {
      // Asked as the port box is made, before its declared rows' height is
      // set (PortBox::Rescaled): the declared text's height till then.
      auto* item = reinterpret_cast<MEASUREITEMSTRUCT*>(lparam);
      item->itemHeight = static_cast<UINT>(std::max(1, form::ScaledLength(decl_->text_height, scale_)));
      return TRUE;
    }
    case WM_CTLCOLORSTATIC:
      ::SetBkMode(reinterpret_cast<HDC>(wparam), TRANSPARENT);
      return reinterpret_cast<LRESULT>(::GetSysColorBrush(COLOR_BTNFACE));
    case WM_PAINT: {
      const LRESULT result = ::DefWindowProcW(window_, message, wparam, lparam);
      if (!std::exchange(first_paint_told_, true)) {
        // After the children's first paints: a timer's message comes after
        // every paint that is due.
        for (const Built& built : controls_) {
          if (auto* box = dynamic_cast<PortBox*>(built.control.get())) {
            box->Painted([this](std::function<void()> call) {
              first_paint_ = loop_.At(base::EventLoop::Clock::now(), std::move(call));
            });
          }
        }
      }
      return result;
    }
    case WM_ACTIVATE:
      if (LOWORD(wparam) != WA_INACTIVE) loop_.Post([this] { FocusFirstControl(); });
      break;
    case WM_DPICHANGED: {
      // Moved to a monitor of another density: every control rescaled, the
      // window where the system suggests.
      const double density = form::DensityScale(HIWORD(wparam), decl_->pixels_per_inch);
      Layout(density);
      const auto* suggested = reinterpret_cast<const RECT*>(lparam);
      ::SetWindowPos(window_, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                     suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
      return 0;
    }
    case WM_CLOSE:
      // While a handler runs the model remembers the close and carries it
      // out after.
      if (model_->CloseQuery()) {
        ::ShowWindow(window_, SW_HIDE);
        loop_.Quit(0);
      }
      return 0;
    default:
      break;
  }
  return ::DefWindowProcW(window_, message, wparam, lparam);
}

}  // namespace kalimbor::win32window
