// The window as the holder of its port: while the port is open, other
// programs hand it texts on a local socket. User-interface thread.
#include <string>
#include <utility>

#include "display/display_text.h"
#include "form/form1.h"
#include "holder/place.h"

namespace kalimbor::form {

void TForm1::SetUpHolder(std::string directory, std::function<std::string(const std::string&)> stable) {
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
  const std::string& port = ComPort1->OpenedOn();
  const std::string stable = stable_name_ ? stable_name_(port) : port;
  holder::Server::Options options{.path = holder::SocketPath(holder_directory_, stable)};
  options.too_long = "the text has more than the " + std::to_string(display::kMaxDisplayText) + " characters allowed";
  holder::Server::Made made =
      holder::Server::Listen(loop_, options, [this](const std::string& text, holder::Server::Reply reply) {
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
    deferred_.emplace_back(handler, nullptr);
    return;
  }
  Dispatch(handler, nullptr);
}

}  // namespace kalimbor::form
