// The main window on Qt: the form model's controls built from its
// declaration, placed and scaled on the screen, the focus and the tab
// order, and the window around a step as the model needs it (StepHost):
// the event loop served during an open that may block, calls posted to the
// event loop, the close and the close requests a message box would lose.
// Nothing of the handlers: those are the model's (form::TForm1).
//
// User-interface thread throughout.
#pragma once

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "comm/comm.h"
#include "form/form1.h"
#include "form/form_declaration.h"
#include "form/main_window.h"
#include "form/views.h"
#include "window/close_requests.h"
#include "window/comled.h"
#include "window/controls.h"

class QTimer;

namespace kalimbor::window {

class TMainWindow : public QWidget, public form::StepHost, public form::FrontEnd {
  Q_OBJECT
 public:
  // The model is made with this window as its host and Qt's event loop.
  TMainWindow(comm::Comm& comm, form::HandlerGuard guard, form::Sleeper sleep);
  TMainWindow(const TMainWindow&) = delete;
  TMainWindow& operator=(const TMainWindow&) = delete;
  // Destroys what Teardown() has not, quietly.
  ~TMainWindow() override;

  // The controls as Qt widgets, in declaration order, once built.
  TLamp* ComLed1 = nullptr;
  TLamp* ComLed2 = nullptr;
  TButton* Button1 = nullptr;
  TButton* Button2 = nullptr;
  TEdit* Edit1 = nullptr;
  TLabel* Label1 = nullptr;
  TComboBox* ComboBox1 = nullptr;
  TLabel* Label2 = nullptr;
  TLabel* Label3 = nullptr;
  TLabel* Label4 = nullptr;

  [[nodiscard]] form::TForm1& Model() const { return *model_; }

  // Makes the model's components and the controls from `decl`, scaled by
  // `scale` (the screen's density over the declared one), and binds them.
  // Throws std::runtime_error for a faulty declaration (nothing is made
  // then) or one that lacks a published field.
  void Build(const form::FormDecl& decl, double scale);
  // The model lets go of the controls, the controls are destroyed, the
  // windowed ones from the last created, then the drawn ones, then the
  // model closes its port if it is open (RTS untouched). Throws what that
  // close throws; the port component is gone either way.
  void Teardown();

  // Where the controls live: the scrolled client area.
  [[nodiscard]] QWidget* Surface() const { return surface_; }

  // form::StepHost
  void ServeEventsDuring(const std::function<void()>& work) override;
  void Post(std::function<void()> later) override;
  void Close() override { close(); }
  void WatchCloseRequests(std::function<void()> requested) override;

  // form::FrontEnd: built at the scale the primary screen asks for.
  form::TForm1& Form() override { return *model_; }
  form::StepHost& Host() override { return *this; }
  void Build(const form::FormDecl& decl) override;
  void Show() override { show(); }
  void Run() override;
  void DestroyControls() override { DeleteControls(); }

 protected:
  bool event(QEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void DeleteControls();
  void FitOuterSize();
  // Moves the window, `outer` large, onto the screen near its declared place.
  void PlaceOnScreen(const QSize& outer);
  void FocusFirstControl();

  std::unique_ptr<form::TForm1> model_;
  QWidget* surface_ = nullptr;
  form::Geometry outer_;
  double scale_ = 1.0;
  bool outer_fitted_ = false;
  bool shown_once_ = false;
  QTimer* frame_timer_;
  int frame_checks_ = 0;
  // In creation order: windows of their own, and those drawn on the surface.
  std::vector<QPointer<QWidget>> windowed_;
  std::vector<QPointer<QWidget>> drawn_;
  std::vector<QPointer<QWidget>> tab_order_;
  std::unique_ptr<CloseRequestWatch> close_watch_;
};

// The one main window of the program, while it exists.
extern TMainWindow* Form1;

// The density's scale for `decl`, made smaller where the window would not
// fit the screen it is declared on.
double ScaleFor(const form::FormDecl& decl);

}  // namespace kalimbor::window
