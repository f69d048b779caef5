// close_window WINDOW
// Asks the X client that owns WINDOW (an id, decimal or 0x-hex) to close
// it, as a window manager does for Alt+F4: a WM_PROTOCOLS client message
// carrying WM_DELETE_WINDOW, sent to the window itself. Unlike a key press
// it does not depend on which window has the focus, and unlike
// `xdotool windowclose` it destroys nothing: the program decides, as it
// does for a user's close. Exits 0 once the X server has taken the
// message, 1 when the window is gone or takes no WM_DELETE_WINDOW, 2 for a
// bad use.
#include <xcb/xcb.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

namespace {

struct Free {
  void operator()(void* reply) const { std::free(reply); }  // NOLINT(cppcoreguidelines-no-malloc): xcb's replies
};
template <typename T>
using Reply = std::unique_ptr<T, Free>;

struct Disconnect {
  void operator()(xcb_connection_t* connection) const { xcb_disconnect(connection); }
};

xcb_atom_t Atom(xcb_connection_t* connection, std::string_view name) {
  const Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
      connection, xcb_intern_atom(connection, 1, static_cast<std::uint16_t>(name.size()), name.data()), nullptr));
  if (!reply) return XCB_ATOM_NONE;
  return reply->atom;
}

int Fail(const std::string& message) {
  std::fprintf(stderr, "close_window: %s\n", message.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: close_window WINDOW\n");
    return 2;
  }
  char* end = nullptr;
  errno = 0;
  const unsigned long id = std::strtoul(argv[1], &end, 0);
  if (errno != 0 || end == argv[1] || *end != '\0' || id == 0 || id > UINT32_MAX) {
    std::fprintf(stderr, "close_window: not a window id: %s\n", argv[1]);
    return 2;
  }
  const auto window = static_cast<xcb_window_t>(id);
  const std::unique_ptr<xcb_connection_t, Disconnect> connection(xcb_connect(nullptr, nullptr));
  if (xcb_connection_has_error(connection.get()) != 0) return Fail("no X display");
  xcb_connection_t* x = connection.get();

  const xcb_atom_t protocols = Atom(x, "WM_PROTOCOLS");
  const xcb_atom_t delete_window = Atom(x, "WM_DELETE_WINDOW");
  if (protocols == static_cast<xcb_atom_t>(XCB_ATOM_NONE) || delete_window == static_cast<xcb_atom_t>(XCB_ATOM_NONE))
    return Fail("the X server names no WM_PROTOCOLS");

  // The window must say that it takes the message, as ICCCM asks.
  xcb_generic_error_t* error = nullptr;
  const Reply<xcb_get_property_reply_t> listed(
      xcb_get_property_reply(x, xcb_get_property(x, 0, window, protocols, XCB_ATOM_ATOM, 0, 64), &error));
  if (error != nullptr) {
    std::free(error);  // NOLINT(cppcoreguidelines-no-malloc): xcb's error
    return Fail("no window " + std::string(argv[1]));
  }
  bool takes = false;
  if (listed && listed->format == 32) {
    const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(listed.get()));
    const int count = xcb_get_property_value_length(listed.get()) / 4;
    for (int i = 0; i < count; ++i) takes = takes || atoms[i] == delete_window;
  }
  if (!takes) return Fail("window " + std::string(argv[1]) + " takes no WM_DELETE_WINDOW");

  xcb_client_message_event_t message{};
  message.response_type = XCB_CLIENT_MESSAGE;
  message.format = 32;
  message.window = window;
  message.type = protocols;
  message.data.data32[0] = delete_window;
  message.data.data32[1] = XCB_CURRENT_TIME;
  // No event mask: the message goes to the client that made the window.
  const xcb_void_cookie_t sent =
      xcb_send_event_checked(x, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&message));
  if (xcb_generic_error_t* failed = xcb_request_check(x, sent)) {
    std::free(failed);  // NOLINT(cppcoreguidelines-no-malloc): xcb's error
    return Fail("the X server refused the message to " + std::string(argv[1]));
  }
  return 0;
}
