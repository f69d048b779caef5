// The main window's model: its published fields (the controls' views and
// the serial port component) and its four handlers, with every step, text
// and order of the window's behaviour, whichever toolkit draws it. The
// front end builds the controls of the same declaration and binds them
// here; the handlers hold all behaviour, the layout is data.
//
// User-interface thread throughout.
#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/event_loop.h"
#include "comm/comm.h"
#include "form/comled.h"
#include "form/form_declaration.h"
#include "form/views.h"
#include "holder/server.h"
#include "mqtt/settings.h"
#include "mqtt/status.h"
#include "ports/port_rows.h"
#include "serial/comport.h"

namespace kalimbor::form {

class MqttLink;
class PortList;
class TextsAtHand;

// Runs a handler and shows whatever failure escapes it; never throws.
using HandlerGuard = std::function<void(const std::function<void()>& handler)>;
// A plain sleep of the calling thread.
using Sleeper = std::function<void(std::chrono::milliseconds)>;
// The views a front end built of a declaration, by the controls' names.
using Views = std::map<std::string, View*, std::less<>>;

class TForm1 {
 public:
  using Handler = void (TForm1::*)(View* Sender);

  // `loop` is the user-interface thread's (the toolkit's, as base::
  // EventLoop); `host` the window around the controls.
  TForm1(comm::Comm& comm, base::EventLoop& loop, StepHost& host, HandlerGuard guard, Sleeper sleep);
  TForm1(const TForm1&) = delete;
  TForm1& operator=(const TForm1&) = delete;
  // Destroys what Teardown() has not, quietly.
  ~TForm1();

  // Published fields, in declaration order.
  std::unique_ptr<serial::TComPort> ComPort1;
  TComLed* ComLed1 = nullptr;
  TComLed* ComLed2 = nullptr;
  ButtonView* Button1 = nullptr;
  ButtonView* Button2 = nullptr;
  EditView* Edit1 = nullptr;
  LabelView* Label1 = nullptr;
  PortBoxView* ComboBox1 = nullptr;
  LabelView* Label2 = nullptr;
  LabelView* Label3 = nullptr;  // what the chosen port is
  LabelView* Label4 = nullptr;  // the note by the edit box

  // Published handlers.
  void ComboBox1Change(View* Sender);
  void Button1Click(View* Sender);
  void Button2Click(View* Sender);
  void Edit1Change(View* Sender);

  // The handler published under `name`, or nullptr.
  static Handler FindHandler(std::string_view name);

  // Checks `decl` (CheckDeclaration) and makes the components it declares
  // beside the controls: the serial port component, through the comm
  // layer, and the lamps bound to it. Throws std::runtime_error for a
  // faulty declaration, or one without a published lamp or ComPort1.
  void Build(const FormDecl& decl);
  // Binds the published fields and the lamps to `views`, the controls a
  // front end built of the same declaration, and says what the chosen port
  // is. Throws std::runtime_error for a field without its view ("the
  // declaration has no Button1").
  void BindViews(const Views& views);
  // Before the front end destroys the views: the broker is told the window
  // goes, the port list and the texts at hand let go of the controls, and
  // no handler runs any more.
  void ReleaseViews();
  // Once the views are gone: the lamps let go of the port, then the port
  // component is destroyed, its port closed if it is open (RTS untouched).
  // Throws what that close throws; the component is gone either way.
  void Teardown();

  // The declared lamp named `name`, or nullptr.
  [[nodiscard]] TComLed* LampOf(std::string_view name) const;

  // Whether the window may close now. While a handler runs (a send and its
  // failure box take a while) it may not: the close is remembered and
  // carried out once the handler and its box are over.
  [[nodiscard]] bool CloseQuery();

  // The bytes of the text last taken for sending.
  [[nodiscard]] const std::string& LastTextSent() const { return last_text_sent_; }

  [[nodiscard]] comm::Comm& Comm() const { return comm_; }

  // The port list beyond the declared names, after BindViews() and before
  // the window is shown: the ports of `source`, found once the list has
  // been painted and kept current; `extra` names added, the first of them
  // chosen; else `remembered` chosen when it is there. `remember` hears the
  // stable name of each port connected.
  void SetUpPorts(ports::PortSource source, const std::vector<std::string>& extra,
                  const std::optional<std::string>& remembered, std::function<void(const std::string&)> remember);
  // The list's keeper, once SetUpPorts has run.
  [[nodiscard]] PortList* Ports() const { return ports_.get(); }
  // The edit box's texts at hand, after BindViews() and before the window
  // is shown: the texts sent before kept in `history_file`, the saved
  // messages read from `messages_file`.
  void SetUpTexts(const std::string& history_file, const std::string& messages_file);
  // Remembers `text`, a text that went out to the display, as the latest
  // of the texts sent, as the box would hold it; nothing happens before
  // SetUpTexts. The send step calls it for the user's texts and for those
  // handed in.
  void RememberSent(std::string_view text);
  // The texts at hand, once SetUpTexts has run.
  [[nodiscard]] TextsAtHand* Texts() const { return texts_.get(); }
  // Runs `handler` under the guard. A close of the window asked for
  // meanwhile is remembered and carried out once the handler and its box
  // are over; a handler that comes while a connect serves the event loop
  // waits until it is over.
  void Dispatch(Handler handler, View* sender);

  // Takes texts from other programs while the port is open: a socket in
  // `directory` named after the port's stable name (`stable` gives it),
  // each text sent with the window's own send step, between the user's.
  // Without this call the window listens nowhere.
  void SetUpHolder(std::string directory, std::function<std::string(const std::string&)> stable);
  // The socket listened on now, or null while the port is closed.
  [[nodiscard]] const holder::Server* Holder() const { return holder_.get(); }
  // The send of the next text handed in. Published like a handler, so that
  // it runs as one does.
  void HandedTextSend(View* Sender);

  // Takes texts from the topics of an MQTT broker too, sent like those
  // handed in while the port is open (the latest that came while it was
  // closed once it opens), and publishes the display's status there. What
  // keeps it from starting, or nullopt; the window works on without it.
  std::optional<std::string> SetUpMqtt(const mqtt::Settings& settings);
  // The status as the broker was last told it; null without SetUpMqtt.
  [[nodiscard]] const mqtt::Status* MqttStatus() const;

 private:
  // The send step of a click and of a text handed in, from the label's
  // "odosielam" to its "odoslané".
  void SendStep(const std::string& text, const std::string& shown, const std::function<void()>& written = {});
  // Runs `handler` once no other runs and no connect waits.
  void DispatchWhenFree(Handler handler);
  // Runs `later` on the user-interface thread after this event, unless
  // this model is gone by then.
  void Post(std::function<void()> later);
  void ListenOnPort();
  void StopListening();
  // Label3 and the port box's accessible texts say what the chosen port is.
  void ShowPortNote();
  // Label4 says what an edit changed of what was typed, or nothing.
  void ShowEditNote(const EditAdjustment& adjustment);

  comm::Comm& comm_;
  base::EventLoop& loop_;
  StepHost& host_;
  HandlerGuard guard_;
  Sleeper sleep_;
  // The declared lamps, by name, and those of them bound to views.
  std::map<std::string, std::unique_ptr<TComLed>, std::less<>> lamps_;
  std::string last_text_sent_;
  int handlers_running_ = 0;
  bool close_requested_ = false;
  bool close_watched_ = false;
  bool released_ = false;
  // While a connect waits with the event loop served, a handler that
  // something other than user input sets off (a timer, an assistive
  // technology's press) waits until the connect's handler is over.
  int serving_events_ = 0;
  std::vector<std::pair<Handler, View*>> deferred_;
  std::unique_ptr<PortList> ports_;
  std::function<void(const std::string&)> remember_;
  // The socket of the open port, and the texts handed in, not yet sent.
  struct Handed {
    std::string text;
    holder::Server::Reply reply;
  };
  std::string holder_directory_;
  std::function<std::string(const std::string&)> stable_name_;
  serial::TComLink holder_link_;
  std::unique_ptr<holder::Server> holder_;
  std::deque<Handed> handed_;
  // The broker's side, with --mqtt.
  friend class MqttLink;
  std::unique_ptr<MqttLink> mqtt_;
  // What the display shows now, or its failure, for the broker's status.
  void NoteSent(const std::string& shown);
  void NoteFailure(const std::string& message);
  std::unique_ptr<TextsAtHand> texts_;
  // What a posted call asks before it runs: whether this model is still there.
  std::shared_ptr<TForm1*> self_;
};

}  // namespace kalimbor::form
