# Shared by the tests that run the real program in an X server of their
# own: sourced, not run. Sets tmp, and starts Xvfb on a free display with a
# window manager through start_x. Whatever it starts it ends on exit,
# together with the pids the test adds to extra_pids.
tmp=$(mktemp -d)
xvfb_pid= wm_pid= app_pid= extra_pids=
# The program remembers its port in the user's configuration: a test's
# program gets a configuration of its own, never the user's.
XDG_CONFIG_HOME=$tmp/config
export XDG_CONFIG_HOME
cleanup() {
  for pid in $app_pid $extra_pids $wm_pid $xvfb_pid; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$tmp"
}
trap cleanup EXIT
# dash runs no EXIT trap for a signal of its own: turn one into an exit.
trap 'exit 1' INT TERM HUP
fail() {
  echo "FAIL: $*" >&2
  [ -s "$tmp/app.log" ] && sed 's/^/  program: /' "$tmp/app.log" >&2
  exit 1
}

# Waits up to $1 tenths of a second for the command in the rest to succeed.
wait_for() {
  n=$1; shift
  while ! "$@" >/dev/null 2>&1; do
    n=$((n - 1)); [ "$n" -gt 0 ] || return 1
    sleep 0.1
  done
}

# start_x [WIDTHxHEIGHT]: the screen 1280x1024 unless given.
start_x() {
  # Xvfb picks a free display number itself and writes it to fd 3.
  Xvfb -displayfd 3 -screen 0 "${1:-1280x1024}x24" -nolisten tcp 3>"$tmp/display" 2>"$tmp/xvfb.log" &
  xvfb_pid=$!
  wait_for 100 test -s "$tmp/display" || fail "Xvfb did not start: $(cat "$tmp/xvfb.log")"
  DISPLAY=:$(cat "$tmp/display")
  export DISPLAY
  unset QT_QPA_PLATFORM
  echo "display $DISPLAY"
  # A home of its own: window managers started at the same moment by tests
  # running side by side must not share their files.
  mkdir -p "$tmp/wm-home"
  HOME=$tmp/wm-home XDG_CONFIG_HOME=$tmp/wm-home/config XDG_CACHE_HOME=$tmp/wm-home/cache \
    XDG_DATA_HOME=$tmp/wm-home/data openbox --sm-disable >"$tmp/wm.log" 2>&1 &
  wm_pid=$!
  wait_for 300 sh -c 'xprop -root _NET_SUPPORTING_WM_CHECK | grep -q "window id"' ||
    fail "no window manager: $(cat "$tmp/wm.log")"
}

# Waits for the program $app_pid to show its window titled Kalimbor and sets
# win to it.
await_window() {
  # Generous: a sanitizer build on a busy machine starts slowly.
  wait_for 600 sh -c "kill -0 $app_pid || exit 0; xdotool search --onlyvisible --name '^Kalimbor\$' | grep -q ." ||
    fail "no window titled Kalimbor"
  kill -0 "$app_pid" 2>/dev/null || fail "the program ended before its window showed"
  win=$(xdotool search --onlyvisible --name '^Kalimbor$' | head -n 1)
}

# A session bus of our own, with the accessibility bus behind it: what the
# bus starts (at-spi-bus-launcher and its registry) ends with it. Programs
# started afterwards expose their accessible tree (Qt's bridge forced on).
start_accessibility_bus() {
  XDG_RUNTIME_DIR=$tmp/runtime
  mkdir -m 700 "$XDG_RUNTIME_DIR"
  export XDG_RUNTIME_DIR
  # In the foreground of our own, so its pid is ours to end.
  dbus-daemon --session --nofork --print-address=3 3>"$tmp/bus.address" 2>"$tmp/bus.log" &
  extra_pids="$extra_pids $!"
  wait_for 100 test -s "$tmp/bus.address" || fail "no session bus: $(cat "$tmp/bus.log")"
  DBUS_SESSION_BUS_ADDRESS=$(head -n 1 "$tmp/bus.address")
  export DBUS_SESSION_BUS_ADDRESS
  QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1
  export QT_LINUX_ACCESSIBILITY_ALWAYS_ON
}

# Fails unless the program $app_pid has the modem-line library $1 loaded:
# without it, COM1 would be the machine's real /dev/ttyS0. Right after a
# start in the background the child may not have exec'd the program yet,
# and its maps are still the shell's: the library is waited for, with a
# bound, and a program that ended is a failure at once.
require_preloaded() {
  [ -r "$1" ] || fail "no library $1"
  wait_for 300 sh -c "! kill -0 $app_pid || grep -qF '$(basename "$1")' /proc/$app_pid/maps" ||
    fail "the program runs without $1"
  grep -qF "$(basename "$1")" "/proc/$app_pid/maps" 2>/dev/null || fail "the program ended, or runs without $1"
}

# Starts the pretend device $1 (tests/support/modem_line_device) with the
# options in the rest, talking to it on fds 4 and 5; sets slave (the pty the
# program is to open), state (the modem lines' state file) and device_pid.
start_device() {
  helper=$1; shift
  rm -f "$tmp/in" "$tmp/out"
  mkfifo "$tmp/in" "$tmp/out"
  "$helper" "$@" <"$tmp/in" >"$tmp/out" &
  device_pid=$!
  extra_pids="$extra_pids $device_pid"
  exec 4>"$tmp/in" 5<"$tmp/out"
  read -r _ slave <&5
  read -r _ state <&5
}

# Asks the device started by start_device and prints its one-line answer.
ask() {
  echo "$*" >&4
  read -r reply <&5 || fail "the device helper is gone"
  echo "$reply"
}

# Ends the device started by start_device.
stop_device() {
  exec 4>&- 5<&-
  wait "$device_pid" || true
}

# A sanitizer build puts its own runtime first; a preloaded library (the
# modem-line one) may come before it.
# Whether process $2 listens on 127.0.0.1:$1: another test's server may
# have taken the port meanwhile.
listening() {
  hex=$(printf '%04X' "$1")
  inode=$(awk -v local="0100007F:$hex" '$2 == local && $4 == "0A" { print $10 }' /proc/net/tcp)
  [ -n "$inode" ] && ls -l "/proc/$2/fd" 2>/dev/null | grep -q "socket:\[$inode\]"
}

# Runs the test's own `serve_on PORT`, which starts its server in the
# background on 127.0.0.1:PORT, on a port free a moment ago, until the
# server listens (five tries: another test may take the port first); sets
# port and server_pid. $1 names the server and $2 its log for a failure.
start_server() {
  server_pid=
  for attempt in 1 2 3 4 5; do
    port=$(/usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
    serve_on "$port"
    server_pid=$!
    extra_pids="$extra_pids $server_pid"
    if wait_for 100 listening "$port" "$server_pid"; then return 0; fi
    kill "$server_pid" 2>/dev/null || true
    server_pid=
  done
  fail "$1 did not listen: $(cat "$2")"
}

allow_preload() {
  ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0"
  export ASAN_OPTIONS
}

# The lamps of the window $win, read through the device started by
# start_device (it reads the pixels of a capture).
# The colour at client pixel $1,$2 of the window now.
pixel() {
  xwd -silent -id "$win" -out "$tmp/shot.xwd" || fail "no capture"
  ask pixel "$tmp/shot.xwd" "$1" "$2"
}

# Waits until the lamp whose image centre is at $1,$2 shows colour $3.
lamp_shows() {
  n=50
  while seen=$(pixel "$1" "$2"); [ "$seen" != "$3" ]; do
    n=$((n - 1)); [ "$n" -gt 0 ] || fail "lamp at $1,$2 shows $seen, expected $3"
    sleep 0.1
  done
}

yellow_lit=ffff00 yellow_unlit=808000 green_lit=00ff00 green_unlit=008000
# Centres of the images: 229 + 7 and 253 + 7 across, 65 + 7 down.
yellow_x=236 green_x=260 lamp_y=72
