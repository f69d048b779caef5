// Where the holder of a port listens: one Unix socket per port, named after
// the port's stable name, in a directory that is the user's alone (or the
// service's). Pure text and a look at the environment; any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kalimbor::holder {

// The directory this process listens in: $RUNTIME_DIRECTORY (systemd's
// RuntimeDirectory= of a service), else $XDG_RUNTIME_DIR/kalimbor, else
// /run/user/UID/kalimbor (as under cron). Empty when none of them can be
// named (a relative or empty variable counts as unset).
std::string ListenDirectory();

// The directories a sender looks in, in order: its own (ListenDirectory()),
// then every directory of the services' /run/kalimbor.
std::vector<std::string> SenderDirectories();

// The longest path a Unix socket can be bound to.
inline constexpr std::size_t kMaxSocketPath = 107;

// The socket's file name for a port's stable name: "/dev/" left off, every
// byte but letters, digits, '-', '_' and an inner '.' written as %XX, so no
// name can leave the directory or make a hidden file. A name longer than
// `longest` keeps its start and ends in a hash of the whole.
std::string SocketName(std::string_view stable_name, std::size_t longest = 80);

// The socket of the port `stable_name` in `directory`, its name short
// enough for the whole path to be bound; empty for a directory too long
// to hold any.
std::string SocketPath(const std::string& directory, std::string_view stable_name);

}  // namespace kalimbor::holder
