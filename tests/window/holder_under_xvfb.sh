#!/bin/sh
# The window as the holder of its port, in its own X server: connected on a
# pseudo-terminal (through a link given with --port), it takes a script's
# --send and a request a program writes to its socket; both frames reach
# the line, the text the user is typing stays in the edit box, and the
# status label and its description (read through AT-SPI) say what went out.
#   holder_under_xvfb.sh KALIMBOR DEVICE_HELPER PRELOAD_LIBRARY
set -eu
exe=$1
device=$2
preload=$3
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../support/xvfb_common.sh"
start_x
start_accessibility_bus
allow_preload

start_device "$device"
ln -s "$slave" "$tmp/till-display"
env LD_PRELOAD="$preload" KALIMBOR_MODEM_LINES="$state" "$exe" --port "$tmp/till-display" >"$tmp/app.log" 2>&1 &
app_pid=$!
await_window
require_preloaded "$preload"

# Connect (the button at 296,60, 75 x 25); the user starts typing a text of
# their own in the edit box (144,24, 689 x 21), which Tab selects whole.
xdotool windowactivate --sync "$win"
xdotool mousemove --window "$win" 333 72 click 1
wait_for 100 lines_are 'rts=1 dtr=0' ||
  fail "the connect did not raise RTS"
socket_dir=$XDG_RUNTIME_DIR/kalimbor
wait_for 100 sh -c "ls '$socket_dir' | grep -q ." || fail "the window listens nowhere"
socket=$socket_dir/$(ls "$socket_dir")
xdotool mousemove --window "$win" 400 34 click 1
xdotool key --clearmodifiers ctrl+a
xdotool type --delay 20 "rozpisane"

# A script's --send goes through the window.
status=0
LANG=C.UTF-8 "$exe" --send "Zatvorené" --port "$tmp/till-display" >"$tmp/send.out" 2>&1 || status=$?
[ "$status" -eq 0 ] || fail "--send through the window: exit code $status: $(cat "$tmp/send.out")"
[ "$(ask read)" = 005a6174766f72656ee9ff ] || fail "the --send's frame did not arrive"
[ "$(ask lines)" = "rts=1 dtr=0" ] || fail "the window's RTS was disturbed: $(ask lines)"
echo "a script's --send went out through the window, RTS untouched"

# A program writes to the socket, as a till program or socat would.
answer=$(/usr/bin/python3 - "$socket" <<'PY'
import socket, sys
client = socket.socket(socket.AF_UNIX)
client.settimeout(10)
client.connect(sys.argv[1])
client.sendall("Otvorené\n".encode())
print(client.makefile().readline().strip())
PY
)
[ "$answer" = ok ] || fail "the socket answered '$answer'"
[ "$(ask read)" = 004f74766f72656ee9ff ] || fail "the socket's frame did not arrive"
echo "a request on the socket went out, answered ok"

/usr/bin/python3 "$here/../support/atspi_tree.py" --pid "$app_pid" >"$tmp/tree" 2>"$tmp/tree.err" ||
  fail "no accessible tree: $(cat "$tmp/tree.err")"
grep -q "	rozpisane$" "$tmp/tree" || fail "the edit box lost what was typed: $(grep -i text "$tmp/tree")"
grep -q "label	odoslané	Na displeji: Otvorené ([0-2][0-9]:[0-5][0-9])	" "$tmp/tree" ||
  fail "the status label does not say what went out: $(grep -i label "$tmp/tree")"
echo "the edit box kept the typed text; the label says \"odoslané\" and what is on the display"

close_window "$win"
await_end 600 "the close"
[ "$status" -eq 0 ] || fail "exit code $status"
[ ! -e "$socket" ] || fail "the socket stayed after the window closed"
stop_device
