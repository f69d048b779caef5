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
# A helper gone from the far end of a pipe is a failure too.
trap 'exit 1' INT TERM HUP PIPE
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

# Every wait below is bounded: a process that never answers fails the test
# with a message, never holds it until ctest's time-out.

# xdotool, bounded: its --sync waits for a window that may never become
# active or visible. Its own exit code otherwise (search finds nothing: 1).
xdotool() {
  timeout 20 xdotool "$@" && return 0
  code=$?
  [ "$code" -ne 124 ] || echo "xdotool $*: no answer within 20 s" >&2
  return "$code"
}

# Asks the X client owning window $1 to close it, as a window manager does
# for Alt+F4 (WM_DELETE_WINDOW sent to the window itself), whichever window
# has the focus. The program decides what a close does.
close_window() {
  [ -x "${KALIMBOR_CLOSE_WINDOW:-}" ] || fail "no close_window helper (KALIMBOR_CLOSE_WINDOW)"
  timeout 20 "$KALIMBOR_CLOSE_WINDOW" "$1" || fail "could not ask window $1 to close"
}

# Waits up to $1 tenths of a second for the program $app_pid to end; sets
# status to its exit code and clears app_pid. A program that does not end
# fails the test ($2 says after what), and is killed on the way out.
await_end() {
  wait_for "$1" sh -c "! kill -0 $app_pid 2>/dev/null" ||
    fail "the program did not end${2:+ after $2} within $(($1 / 10)) s"
  status=0
  wait "$app_pid" || status=$?
  app_pid=
}

# Ends process $1 (a child of ours) with SIGTERM, and with SIGKILL if it is
# still there after 10 s; waits for it either way.
end_child() {
  kill "$1" 2>/dev/null || true
  wait_for 100 sh -c "! kill -0 $1 2>/dev/null" || kill -9 "$1" 2>/dev/null || true
  wait "$1" 2>/dev/null || true
}

# start_x [WIDTHxHEIGHT]: the screen 1280x1024 unless given. Xvfb and the
# window manager are each checked before the test goes on, and the pair is
# started again (three tries) when either did not come up: on a busy
# machine a start may fail that succeeds a moment later.
start_x() {
  for attempt in 1 2 3; do
    start_x_once "${1:-1280x1024}" && return 0
    echo "X start $attempt failed: $why" >&2
    for pid in $wm_pid $xvfb_pid; do end_child "$pid"; done
    wm_pid= xvfb_pid=
    sleep 1
  done
  fail "no X server with a window manager: $why"
}

# One try of start_x; sets why when it fails.
start_x_once() {
  why=
  rm -f "$tmp/display"
  # Xvfb picks a free display number itself and writes it to fd 3 once it
  # takes clients.
  Xvfb -displayfd 3 -screen 0 "${1}x24" -nolisten tcp 3>"$tmp/display" 2>"$tmp/xvfb.log" &
  xvfb_pid=$!
  if ! wait_for 200 sh -c "! kill -0 $xvfb_pid 2>/dev/null || test -s '$tmp/display'" ||
    ! kill -0 "$xvfb_pid" 2>/dev/null || ! test -s "$tmp/display"; then
    why="Xvfb did not start: $(cat "$tmp/xvfb.log")"
    return 1
  fi
  DISPLAY=:$(cat "$tmp/display")
  export DISPLAY
  unset QT_QPA_PLATFORM
  if ! wait_for 100 timeout 5 xprop -root WM_NAME; then
    why="Xvfb on $DISPLAY takes no client: $(cat "$tmp/xvfb.log")"
    return 1
  fi
  echo "display $DISPLAY"
  # A home of its own: window managers started at the same moment by tests
  # running side by side must not share their files.
  mkdir -p "$tmp/wm-home"
  HOME=$tmp/wm-home XDG_CONFIG_HOME=$tmp/wm-home/config XDG_CACHE_HOME=$tmp/wm-home/cache \
    XDG_DATA_HOME=$tmp/wm-home/data openbox --sm-disable >"$tmp/wm.log" 2>&1 &
  wm_pid=$!
  # Up once it names itself on the root window and the window it names is
  # there: a window manager that died leaves a stale id behind.
  if ! wait_for 400 wm_up_or_gone || ! kill -0 "$wm_pid" 2>/dev/null; then
    why="no window manager on $DISPLAY: $(cat "$tmp/wm.log")"
    return 1
  fi
}

# Whether the window manager $wm_pid has ended, or runs on $DISPLAY.
wm_up_or_gone() {
  kill -0 "$wm_pid" 2>/dev/null || return 0
  check=$(timeout 5 xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | sed -n 's/.*window id # //p')
  [ -n "$check" ] && timeout 5 xprop -id "$check" _NET_WM_NAME 2>/dev/null | grep -q '='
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
  # Its first two lines name the pty and the state file.
  first=$(timeout 20 sh -c 'read -r a && read -r b && echo "$a" && echo "$b"' <&5) ||
    fail "the device helper did not start"
  slave=$(echo "$first" | sed -n '1s/^[^ ]* //p')
  state=$(echo "$first" | sed -n '2s/^[^ ]* //p')
}

# Asks the device started by start_device and prints its one-line answer,
# read within 20 s (dash's read has no time-out of its own: a shell of its
# own reads the one line, one byte at a time from the pipe).
ask() {
  echo "$*" >&4
  reply=$(timeout 20 sh -c 'read -r line && echo "$line"' <&5) || fail "the device helper does not answer $*"
  echo "$reply"
}

# Ends the device started by start_device: it ends at the end of its input.
stop_device() {
  exec 4>&- 5<&-
  wait_for 100 sh -c "! kill -0 $device_pid 2>/dev/null" || kill -9 "$device_pid" 2>/dev/null || true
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

# Whether the device's modem lines read $1 now ("rts=1 dtr=0").
lines_are() { [ "$(ask lines)" = "$1" ]; }
