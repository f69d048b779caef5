// The window as the holder of its port: while the port is open, other
// programs hand it texts on a local socket. User-interface thread.
#include <utility>

#include "display/display_text.h"
#include "holder/place.h"
#include "window/form1.h"
#include "window/qt_event_loop.h"

namespace kalimbor::window {

void TForm1::SetUpHolder(std::string directory, std::function<QString(const QString&)> stable) {
  holder_directory_ = std::move(directory);
  stable_name_ = std::move(stable);
  holder_link_.OnConn = [this](bool open) {
    if (open) {
      ListenOnPort();
    } else {
      StopListening();
    }
  };
  holder_link_.OnPortReleased = [this] { StopListening(); };
  ComPort1->RegisterLink(&holder_link_);
  if (ComPort1->Connected()) ListenOnPort();
}

void TForm1::ListenOnPort() {
  StopListening();
  if (holder_directory_.empty() || !ComPort1) return;
  const QString port = QString::fromStdString(ComPort1->OpenedOn());
  const QString stable = stable_name_ ? stable_name_(port) : port;
  holder::Server::Options options{.path = holder::SocketPath(holder_directory_, stable.toStdString())};
  options.too_long =
      QStringLiteral("the text has more than the %1 characters allowed").arg(display::kMaxDisplayText).toStdString();
  holder::Server::Made made =
      holder::Server::Listen(UiLoop(), options, [this](const std::string& text, holder::Server::Reply reply) {
        handed_.push_back({text, std::move(reply)});
        DispatchWhenFree(&TForm1::HandedTextSend);
      });
  // No socket (another holder of this name, no runtime directory): the
  // window works as ever, only without texts from others.
  holder_ = std::move(made.server);
}

void TForm1::StopListening() {
  // What waits is told, never sent to a port that is closed now.
  for (Handed& handed : std::exchange(handed_, {})) {
    if (handed.reply) handed.reply({.ok = false, .message = "the port was closed"});
  }
  holder_.reset();
}

void TForm1::DispatchWhenFree(Handler handler) {
  // Never inside the user's send, nor inside its failure box.
  if (serving_events_ > 0 || handlers_running_ > 0) {
    deferred_.emplace_back(handler, QPointer<QObject>());
    return;
  }
  Dispatch(handler, nullptr);
}

}  // namespace kalimbor::window
