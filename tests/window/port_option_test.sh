#!/bin/sh
# The real program started on a port given with --port: a link to a
# pseudo-terminal that the modem-line library, preloaded, lends DSR. In its
# own X server: the connect opens the device behind the link and lights both
# lamps, the send puts the frame on the line, the connect is remembered in
# the program's own configuration, and pulling the device out darkens the
# green lamp while the yellow one stays lit until the disconnect, which
# reports the dead line and closes all the same.
#   port_option_test.sh KALIMBOR DEVICE_HELPER PRELOAD_LIBRARY
set -eu
exe=$1
device=$2
preload=$3
. "$(dirname "$0")/../support/xvfb_common.sh"
start_x
allow_preload

start_device "$device"
ln -s "$slave" "$tmp/till-display"
[ "$(ask dsr on)" = ok ]
# KALIMBOR_TTYS0 unset: COM1 and COM2 open nothing.
env LD_PRELOAD="$preload" KALIMBOR_MODEM_LINES="$state" "$exe" --port "$tmp/till-display" >"$tmp/app.log" 2>&1 &
app_pid=$!
await_window
require_preloaded "$preload"

# Connect (the button at 296,60, 75 x 25), then send (760,60).
xdotool windowactivate --sync "$win"
xdotool mousemove --window "$win" 333 72 click 1
lamp_shows $yellow_x $lamp_y $yellow_lit
lamp_shows $green_x $lamp_y $green_lit
[ "$(ask lines)" = "rts=1 dtr=0" ] || fail "lines after the connect: $(ask lines)"
xdotool mousemove --window "$win" 797 72 click 1
frame=$(ask read)
# 0x00, "Text", 0xFF: the edit box's declared text.
[ "$frame" = 0054657874ff ] || fail "the line carried $frame"
echo "--port $tmp/till-display: connected through the link, the frame arrived"
grep -qxF "last=$tmp/till-display" "$tmp/config/kalimbor/kalimbor.conf" ||
  fail "the connect is not remembered: $(cat "$tmp/config/kalimbor/kalimbor.conf" 2>&1)"

# Pulled out.
[ "$(ask hangup)" = ok ]
lamp_shows $green_x $lamp_y $green_unlit
lamp_shows $yellow_x $lamp_y $yellow_lit
echo "pulled out: the green lamp went out, the yellow one stays lit"

# The disconnect: its failure box first, then the port closes.
xdotool mousemove --window "$win" 333 72 click 1
wait_for 100 sh -c "xdotool search --onlyvisible --name '^Kalimbor\$' | grep -qv '^$win\$'" ||
  fail "no failure box"
box=$(xdotool search --onlyvisible --name '^Kalimbor$' | grep -v "^$win\$" | head -n 1)
close_window "$box"
lamp_shows $yellow_x $lamp_y $yellow_unlit
lamp_shows $green_x $lamp_y $green_unlit
echo "the disconnect closed the port after its box"

close_window "$win"
await_end 600 "the close"
[ "$status" -eq 0 ] || fail "exit code $status"
stop_device
