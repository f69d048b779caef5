/*
 * Looks at native X11 events before Qt handles them and calls back when one asks the watched
 * window to close. The constructor fetches the two atoms and then installs the filter;
 * nativeEventFilter compares each client message with them. Without an X11 connection no filter is
 * installed and the atoms stay 0.
 */
#include "window/close_requests.h"

#include <QCoreApplication>
#include <QGuiApplication>

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>
#include <string_view>
#include <utility>

namespace kalimbor::window {

namespace {

std::uint32_t InternAtom(xcb_connection_t* connection, std::string_view name) {
  const xcb_intern_atom_cookie_t cookie =
      xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(name.size()), name.data());
  // xcb leaves the reply for the caller to free, with free() rather than delete. The null check
  // covers a failed request, which gives 0.
  const std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
      xcb_intern_atom_reply(connection, cookie, nullptr), &std::free);
  return reply ? reply->atom : 0;
}

}  // namespace

CloseRequestWatch::CloseRequestWatch(QWidget* window, std::function<void()> requested)
    : window_(window), requested_(std::move(requested)) {
  auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  if (x11 == nullptr || x11->connection() == nullptr) return;
  protocols_ = InternAtom(x11->connection(), "WM_PROTOCOLS");
  delete_window_ = InternAtom(x11->connection(), "WM_DELETE_WINDOW");
  QCoreApplication::instance()->installNativeEventFilter(this);
}

CloseRequestWatch::~CloseRequestWatch() {
  // The watch may outlive the application object, and then there is nothing to remove it from.
  if (QCoreApplication::instance() != nullptr) QCoreApplication::instance()->removeNativeEventFilter(this);
}

bool CloseRequestWatch::nativeEventFilter(const QByteArray& event_type, void* message, qintptr* /*result*/) {
  // A zero atom must stop here, or a message carrying 0 could match.
  if (delete_window_ == 0 || window_.isNull() || event_type != "xcb_generic_event_t") return false;
  const auto* event = static_cast<const xcb_generic_event_t*>(message);
  // The top bit marks events sent by another client, as a window manager's are: 0xA1 & 0x7F =
  // 0x21, a client message.
  if ((event->response_type & 0x7F) != XCB_CLIENT_MESSAGE) return false;
  const auto* client = static_cast<const xcb_client_message_event_t*>(message);
  // The window id is read anew each time, as Qt may recreate the native window.
  if (client->format == 32 && client->type == protocols_ && client->data.data32[0] == delete_window_ &&
      client->window == window_->effectiveWinId()) {
    requested_();
  }
  return false;  // Qt goes on as it would
}

}  // namespace kalimbor::window
