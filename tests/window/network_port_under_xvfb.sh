#!/bin/sh
# The real program on a display behind Debian's ser2net: --port
# rfc2217://127.0.0.1:N, ser2net serving a pseudo-terminal that the
# modem-line library, preloaded into ser2net, lends its lines. In its own X
# server: the connect lights the yellow lamp and raises RTS on the device,
# the device's DSR lights the green one, the send puts the frame on the
# line, the disconnect drops RTS. Then a script's --send through the same
# server, and one to the server after it is gone.
#   network_port_under_xvfb.sh KALIMBOR DEVICE_HELPER PRELOAD_LIBRARY SER2NET
set -eu
exe=$1
device=$2
preload=$3
ser2net=$4
. "$(dirname "$0")/../support/xvfb_common.sh"
start_x
allow_preload

start_device "$device"

serve_on() {
  # ser2net removes its PID file as it ends: one of the test's own.
  env LD_PRELOAD="$preload" KALIMBOR_MODEM_LINES="$state" ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0 \
    "$ser2net" -n -u -P "$tmp/ser2net.pid" -Y "connection: &display#  accepter: telnet(rfc2217),tcp,127.0.0.1,$1#  connector: serialdev,$slave,9600n81,local#  options:#    kickolduser: false" \
    >"$tmp/ser2net.log" 2>&1 &
}
start_server "ser2net" "$tmp/ser2net.log"

# KALIMBOR_TTYS0 unset: COM1 and COM2 open nothing.
env LD_PRELOAD="$preload" KALIMBOR_MODEM_LINES="$state" "$exe" --port "rfc2217://127.0.0.1:$port" \
  >"$tmp/app.log" 2>&1 &
app_pid=$!
await_window
require_preloaded "$preload"

# Connect (the button at 296,60, 75 x 25), then send (760,60).
xdotool windowactivate --sync "$win"
xdotool mousemove --window "$win" 333 72 click 1
lamp_shows $yellow_x $lamp_y $yellow_lit
lamp_shows $green_x $lamp_y $green_unlit
wait_for 50 lines_are 'rts=1 dtr=0' ||
  fail "lines after the connect: $(ask lines)"
echo "connected over RFC 2217: RTS raised on the device, DTR off"

[ "$(ask dsr on)" = ok ]
lamp_shows $green_x $lamp_y $green_lit
echo "the device's DSR lit the green lamp"

xdotool mousemove --window "$win" 797 72 click 1
frame=$(ask read)
# 0x00, "Text", 0xFF: the edit box's declared text, the 0xFF not doubled.
[ "$frame" = 0054657874ff ] || fail "the line carried $frame"
echo "the frame arrived byte for byte"

[ "$(ask dsr off)" = ok ]
lamp_shows $green_x $lamp_y $green_unlit
xdotool mousemove --window "$win" 333 72 click 1
lamp_shows $yellow_x $lamp_y $yellow_unlit
[ "$(ask lines)" = "rts=0 dtr=0" ] || fail "lines after the disconnect: $(ask lines)"
grep -qxF "last=rfc2217://127.0.0.1:$port" "$tmp/config/kalimbor/kalimbor.conf" ||
  fail "the connect is not remembered: $(cat "$tmp/config/kalimbor/kalimbor.conf" 2>&1)"
echo "disconnected: RTS dropped; the network port is remembered"

close_window "$win"
await_end 600 "the close"
[ "$status" -eq 0 ] || fail "exit code $status"
# A script's send over the same server, with no display: the same frame.
status=0
env -u DISPLAY LD_PRELOAD="$preload" KALIMBOR_MODEM_LINES="$state" \
  "$exe" --send "$(printf '\305\275lt\303\275 \313\231')" --port "rfc2217://127.0.0.1:$port" \
  >"$tmp/send.out" 2>"$tmp/send.err" || status=$?
[ "$status" -eq 0 ] || fail "--send exited with $status: $(cat "$tmp/send.err")"
frame=$(ask read)
[ "$frame" = 008e6c74fd20ffff ] || fail "--send put $frame on the line"
[ "$(ask lines)" = "rts=0 dtr=0" ] || fail "lines after --send: $(ask lines)"
echo "--send over RFC 2217: the frame arrived, RTS dropped again"

kill "$server_pid"
wait_for 100 sh -c "! kill -0 $server_pid" || fail "ser2net did not end"
wait "$server_pid" 2>/dev/null || true
status=0
env -u DISPLAY "$exe" --send x --port "rfc2217://127.0.0.1:$port" >"$tmp/send.out" 2>"$tmp/send.err" || status=$?
[ "$status" -eq 1 ] || fail "--send to a server that is gone exited with $status"
head -n 1 "$tmp/send.err" | grep -qxF "kalimbor: rfc2217://127.0.0.1:$port: Unable to open com port (win error code: 111)" ||
  fail "--send to a server that is gone said: $(cat "$tmp/send.err")"
echo "--send to a server that is gone: exit 1, $(head -n 1 "$tmp/send.err")"
stop_device
