#!/bin/sh
# The window taking texts from Debian's mosquitto, in its own X server: a
# text retained while the port is closed goes out once the user connects,
# a text published while connected goes out too, the status label's
# description (read through AT-SPI) says what is on the display, and the
# broker holds the display's status, offline once the window is closed.
#   mqtt_under_xvfb.sh KALIMBOR DEVICE_HELPER PRELOAD_LIBRARY MOSQUITTO
set -eu
exe=$1
device=$2
preload=$3
mosquitto=$4
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../support/xvfb_common.sh"
start_x
start_accessibility_bus
allow_preload

# The broker on a free port of 127.0.0.1, with a configuration of our own.
port=$(/usr/bin/python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
printf 'listener %s 127.0.0.1\nallow_anonymous true\npersistence false\nuser root\nlog_type all\n' "$port" >"$tmp/mosquitto.conf"
"$mosquitto" -c "$tmp/mosquitto.conf" >"$tmp/broker.log" 2>&1 &
extra_pids="$extra_pids $!"
wait_for 100 mosquitto_sub -h 127.0.0.1 -p "$port" -t probe -W 1 -C 1 -E || fail "no broker: $(cat "$tmp/broker.log")"
# Waits for the frame $1 (hex) to reach the device, and nothing else.
frame_arrives() {
  got= n=30
  while [ "$n" -gt 0 ]; do
    r=$(ask read)
    [ "$r" = none ] || got=$got$r
    [ "$got" = "$1" ] && return 0
    case $1 in "$got"*) ;; *) echo "the device got $got" >&2; return 1 ;; esac
    n=$((n - 1))
  done
  return 1
}
status() { mosquitto_sub -h 127.0.0.1 -p "$port" -t shops/ba-1/till-2/status -C 1 -W 5; }
mosquitto_pub -h 127.0.0.1 -p "$port" -t shops/all/display -r -m "Vitajte"

start_device "$device"
ln -s "$slave" "$tmp/till-display"
env LD_PRELOAD="$preload" KALIMBOR_MODEM_LINES="$state" "$exe" --port "$tmp/till-display" \
  --mqtt "mqtt://127.0.0.1:$port" --topic shops/all/display --topic shops/ba-1/till-2/display \
  --status-topic shops/ba-1/till-2/status >"$tmp/app.log" 2>&1 &
app_pid=$!
await_window
require_preloaded "$preload"
wait_for 100 sh -c "mosquitto_sub -h 127.0.0.1 -p $port -t shops/ba-1/till-2/status -C 1 -W 2 | grep -q '\"open\": false'" ||
  fail "no status at the broker: $(status)"
echo "the window is up, the broker has its status: $(status)"

# Connect (the button at 296,60, 75 x 25): the retained text goes out.
xdotool windowactivate --sync "$win"
xdotool mousemove --window "$win" 333 72 click 1
wait_for 100 lines_are 'rts=1 dtr=0' ||
  fail "the connect did not raise RTS"
frame_arrives 00566974616a7465ff || fail "the retained text did not arrive"
echo "the text retained while the port was closed went out at the connect"

mosquitto_pub -h 127.0.0.1 -p "$port" -t shops/ba-1/till-2/display -m "Otvorené"
frame_arrives 004f74766f72656ee9ff || fail "the published text did not arrive; status: $(status); broker: $(tail -5 "$tmp/broker.log")"
wait_for 100 sh -c "mosquitto_sub -h 127.0.0.1 -p $port -t shops/ba-1/till-2/status -C 1 -W 2 | grep -q '\"text\": \"Otvorené\"'" ||
  fail "the status does not name the text: $(status)"
echo "a published text went out; the status says so: $(status)"

/usr/bin/python3 "$here/../support/atspi_tree.py" --pid "$app_pid" >"$tmp/tree" 2>"$tmp/tree.err" ||
  fail "no accessible tree: $(cat "$tmp/tree.err")"
grep -q "label	odoslané	Na displeji: Otvorené ([0-2][0-9]:[0-5][0-9])	" "$tmp/tree" ||
  fail "the status label does not say what went out: $(grep -i label "$tmp/tree")"
echo "the label says \"odoslané\" and what is on the display"

close_window "$win"
await_end 600 "the close"
[ "$status" -eq 0 ] || fail "exit code $status"
status | grep -q '"online": false' || fail "the broker does not say offline: $(status)"
echo "closed: the broker says offline"
stop_device
