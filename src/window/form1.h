// The main window: its published fields (the controls and the serial port
// component, found by name once the declaration is built) and its four
// handlers. The handlers hold all behaviour; the layout is data.
//
// User-interface thread throughout.
#pragma once

#include <QPointer>
#include <QWidget>

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "holder/server.h"
#include "mqtt/settings.h"
#include "mqtt/status.h"
#include "serial/comport.h"
#include "window/close_requests.h"
#include "window/comled.h"
#include "window/controls.h"
#include "window/form_builder.h"
#include "window/form_declaration.h"
#include "window/port_list.h"

class QTimer;

namespace kalimbor::window {

class MqttLink;
class TextsAtHand;

// Runs a handler and shows whatever failure escapes it; never throws.
using HandlerGuard = std::function<void(const std::function<void()>& handler)>;
// A plain sleep of the calling thread.
using Sleeper = std::function<void(std::chrono::milliseconds)>;

// Runs the open of `port` that may block (TComPort's blocking calls, a
// network port's) on a thread of its own while this one serves the event
// loop, without user input. User-interface thread.
void ServeEventsDuring(std::string_view port, const std::function<void()>& work);

class TForm1 : public QWidget {
  Q_OBJECT
 public:
  using Handler = void (TForm1::*)(QObject* Sender);

  TForm1(comm::Comm& comm, HandlerGuard guard, Sleeper sleep);
  TForm1(const TForm1&) = delete;
  TForm1& operator=(const TForm1&) = delete;
  // Destroys what Teardown() has not, quietly.
  ~TForm1() override;

  // Published fields, in declaration order.
  std::unique_ptr<serial::TComPort> ComPort1;
  TComLed* ComLed1 = nullptr;
  TComLed* ComLed2 = nullptr;
  TButton* Button1 = nullptr;
  TButton* Button2 = nullptr;
  TEdit* Edit1 = nullptr;
  TLabel* Label1 = nullptr;
  TComboBox* ComboBox1 = nullptr;
  TLabel* Label2 = nullptr;
  TLabel* Label3 = nullptr;  // what the chosen port is
  TLabel* Label4 = nullptr;  // the note by the edit box

  // Published handlers.
  void ComboBox1Change(QObject* Sender);
  void Button1Click(QObject* Sender);
  void Button2Click(QObject* Sender);
  void Edit1Change(QObject* Sender);

  // The handler published under `name`, or nullptr.
  static Handler FindHandler(std::string_view name);

  // Creates the controls and the serial port component from `decl`, scaled
  // by `scale` (the screen's density over the declared one), and binds the
  // published fields to them. Throws std::runtime_error for a declaration
  // that names an unknown handler or port, or lacks a published field.
  void Build(const FormDecl& decl, double scale);

  // Destroys the controls, the windowed ones from the last created, then the
  // drawn ones, then the serial port component, whose port is closed if it
  // is open (RTS untouched). Throws what that close throws; the component
  // is gone either way.
  void Teardown();

  // Where the controls live: the scrolled client area.
  [[nodiscard]] QWidget* Surface() const;

  // The bytes of the text last taken for sending.
  [[nodiscard]] const std::string& LastTextSent() const { return last_text_sent_; }

  [[nodiscard]] comm::Comm& Comm() const { return comm_; }

  // The port list beyond the declared names, after Build() and before the
  // window is shown: the ports of `source`, found once the list has been
  // painted and kept current; `extra` names added, the first of them
  // chosen; else `remembered` chosen when it is there. `remember` hears the
  // stable name of each port connected.
  void SetUpPorts(ports::PortSource source, const QStringList& extra, const std::optional<QString>& remembered,
                  std::function<void(const QString&)> remember);
  // The list's keeper, once SetUpPorts has run.
  [[nodiscard]] PortList* Ports() const { return ports_.get(); }
  // The edit box's texts at hand, after Build() and before the window is
  // shown: the texts sent before kept in `history_file`, the saved
  // messages read from `messages_file`.
  void SetUpTexts(const QString& history_file, const QString& messages_file);
  // Remembers `text`, a text that went out to the display, as the latest
  // of the texts sent, as the box would hold it; nothing happens before
  // SetUpTexts. The send step calls it for the user's texts and for those
  // handed in.
  void RememberSent(const QString& text);
  // The texts at hand, once SetUpTexts has run.
  [[nodiscard]] TextsAtHand* Texts() const { return texts_.get(); }
  // Runs `handler` on this window under the guard. A close of the window
  // asked for meanwhile (a send and its failure box take a while) is
  // remembered and carried out once the handler and its box are over.
  void Dispatch(Handler handler, QObject* sender);

  // Takes texts from other programs while the port is open: a socket in
  // `directory` named after the port's stable name (`stable` gives it),
  // each text sent with the window's own send step, between the user's.
  // Without this call the window listens nowhere.
  void SetUpHolder(std::string directory, std::function<QString(const QString&)> stable);
  // The socket listened on now, or null while the port is closed.
  [[nodiscard]] const holder::Server* Holder() const { return holder_.get(); }
  // The send of the next text handed in. Published like a handler, so that
  // it runs as one does.
  void HandedTextSend(QObject* Sender);

  // Takes texts from the topics of an MQTT broker too, sent like those
  // handed in while the port is open (the latest that came while it was
  // closed once it opens), and publishes the display's status there. What
  // keeps it from starting, or nullopt; the window works on without it.
  std::optional<QString> SetUpMqtt(const mqtt::Settings& settings);
  // The status as the broker was last told it; null without SetUpMqtt.
  [[nodiscard]] const mqtt::Status* MqttStatus() const;

 protected:
  bool event(QEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void BindFields(BuiltForm& built);
  // The send step of a click and of a text handed in, from the label's
  // "odosielam" to its "odoslané".
  void SendStep(const std::string& text, const QString& shown, const std::function<void()>& written = {});
  // Runs `handler` once no other runs and no connect waits.
  void DispatchWhenFree(Handler handler);
  void ListenOnPort();
  void StopListening();
  // Label3 and the port box's accessible texts say what the chosen port is.
  void ShowPortNote();
  // Label4 says what an edit changed of what was typed, or nothing.
  void ShowEditNote(const EditAdjustment& adjustment);
  void DestroyControls();
  void FitOuterSize();
  // Moves the window, `outer` large, onto the screen near its declared place.
  void PlaceOnScreen(const QSize& outer);
  void FocusFirstControl();

  comm::Comm& comm_;
  HandlerGuard guard_;
  Sleeper sleep_;
  QWidget* surface_ = nullptr;
  Geometry outer_;
  double scale_ = 1.0;
  bool outer_fitted_ = false;
  bool shown_once_ = false;
  QTimer* frame_timer_;
  int frame_checks_ = 0;
  // In creation order: windows of their own, and those drawn on the surface.
  std::vector<QPointer<QWidget>> windowed_;
  std::vector<QPointer<QWidget>> drawn_;
  std::vector<QPointer<QWidget>> tab_order_;
  std::string last_text_sent_;
  int handlers_running_ = 0;
  bool close_requested_ = false;
  // While a connect waits with the event loop served, a handler that
  // something other than user input sets off (a timer, an assistive
  // technology's press) waits until the connect's handler is over.
  int serving_events_ = 0;
  std::vector<std::pair<Handler, QPointer<QObject>>> deferred_;
  std::unique_ptr<CloseRequestWatch> close_watch_;
  std::unique_ptr<PortList> ports_;
  std::function<void(const QString&)> remember_;
  // The socket of the open port, and the texts handed in, not yet sent.
  struct Handed {
    std::string text;
    holder::Server::Reply reply;
  };
  std::string holder_directory_;
  std::function<QString(const QString&)> stable_name_;
  serial::TComLink holder_link_;
  std::unique_ptr<holder::Server> holder_;
  std::deque<Handed> handed_;
  // The broker's side, with --mqtt.
  friend class MqttLink;
  std::unique_ptr<MqttLink> mqtt_;
  // What the display shows now, or its failure, for the broker's status.
  void NoteSent(const QString& shown);
  void NoteFailure(const std::string& message);
  std::unique_ptr<TextsAtHand> texts_;
};

// The one main window of the program, while it exists.
extern TForm1* Form1;

}  // namespace kalimbor::window
