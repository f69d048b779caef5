// The main window on Win32: the form model's controls built from its
// declaration as standard controls, each at its declared place scaled by
// the monitor's DPI and kept on the screen, the declared tab order, the
// focus, and the window around a step as the model needs it (StepHost):
// the messages served without the user's input during an open that may
// block, calls posted to the loop, the close. Nothing of the handlers:
// those are the model's (form::TForm1).
//
// Control IDs are 1000 plus the control's index in the declaration, the
// window's class "T" and the declaration's name ("TForm1").
//
// User-interface thread throughout.
#pragma once

#include <windows.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/thread_check.h"
#include "comm/comm.h"
#include "form/form1.h"
#include "form/form_declaration.h"
#include "form/main_window.h"
#include "form/views.h"
#include "win32window/controls.h"
#include "win32window/message_loop.h"

namespace kalimbor::win32window {

inline constexpr int kFirstControlId = 1000;

// A GDI font, deleted with its owner.
struct FontDeleter {
  void operator()(HFONT font) const { ::DeleteObject(font); }
};
using UniqueFont = std::unique_ptr<std::remove_pointer_t<HFONT>, FontDeleter>;

class MainWindow final : public form::StepHost, public form::FrontEnd {
 public:
  MainWindow(comm::Comm& comm, MessageLoop& loop, form::HandlerGuard guard, form::Sleeper sleep);
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;
  // Destroys what the run has not, quietly.
  ~MainWindow() override;

  // form::FrontEnd
  form::TForm1& Form() override { return *model_; }
  form::StepHost& Host() override { return *this; }
  // Built at the scale of the monitor's DPI, made smaller where the window
  // would not fit the monitor it is declared on.
  void Build(const form::FormDecl& decl) override;
  void Show() override;
  void Run() override;
  void DestroyControls() override;

  // form::StepHost
  void ServeEventsDuring(const std::function<void()>& work) override;
  void Post(std::function<void()> later) override { loop_.Post(std::move(later)); }
  void Close() override;
  // Win32 loses no close request while a box is open: the window's own
  // WM_CLOSE asks the model.
  void WatchCloseRequests(std::function<void()> /*requested*/) override {}

  [[nodiscard]] HWND Window() const { return window_; }
  [[nodiscard]] double Scale() const { return scale_; }

 private:
  struct Built {
    const form::ControlDecl* decl = nullptr;
    HWND window = nullptr;
    std::unique_ptr<Control> control;
  };

  static LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  LRESULT Message(UINT message, WPARAM wparam, LPARAM lparam);
  void MakeControls(const form::FormDecl& decl);
  // Every control at its declared place and font at `scale`.
  void Layout(double scale);
  HFONT FontFor(const form::FontDecl& decl, double scale);
  void FocusFirstControl();

  MessageLoop& loop_;
  std::unique_ptr<form::TForm1> model_;
  const form::FormDecl* decl_ = nullptr;
  HWND window_ = nullptr;
  double scale_ = 1.0;
  std::unique_ptr<ToolTips> tips_;
  std::vector<Built> controls_;  // in declaration order
  std::vector<HWND> tab_order_;
  std::vector<UniqueFont> fonts_;
  bool first_paint_told_ = false;
  std::unique_ptr<base::EventLoop::Watch> first_paint_;
  base::ThreadCheck ui_thread_;
};

}  // namespace kalimbor::win32window
