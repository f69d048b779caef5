#!/bin/sh
# The real program as a screen reader meets it, through AT-SPI on a session
# bus of its own, in its own X server: the controls with their texts, the
# edit box named by its label, the lamps' names and states before and after
# a connect, and the announcements of their changes and of the status
# label's. The device is a pseudo-terminal that the preloaded modem-line
# library lends DSR (on) and puts in place of /dev/ttyS0. Then, started on
# a USB-named link to the pseudo-terminal and on a network name, what the
# port box and the note beside the connect button say of the port.
#   accessibility_test.sh KALIMBOR DEVICE_HELPER PRELOAD_LIBRARY
set -eu
exe=$1
device=$2
preload=$3
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../support/xvfb_common.sh"
start_x
start_accessibility_bus

allow_preload
unset LC_ALL LC_MESSAGES LANGUAGE
export LANG=C.UTF-8

start_device "$device"
[ "$(ask dsr on)" = ok ] || fail "the device helper does not take DSR"

env LD_PRELOAD="$preload" KALIMBOR_MODEM_LINES="$state" KALIMBOR_TTYS0="$slave" "$exe" >"$tmp/app.log" 2>&1 &
app_pid=$!
await_window
require_preloaded "$preload"
/usr/bin/python3 "$here/accessibility_check.py" "$app_pid" || fail "as assistive technology sees it"

close_window "$win"
await_end 600 "the close"
[ "$status" -eq 0 ] || fail "exit code $status"

mkdir "$tmp/usb"
ln -s "$slave" "$tmp/usb/ttyUSB0"
# port_note PORT SHORT NOTE: started on PORT, nothing opened.
port_note() {
  env LD_PRELOAD="$preload" KALIMBOR_MODEM_LINES="$state" KALIMBOR_TTYS0="$slave" "$exe" --port "$1" \
    >"$tmp/app.log" 2>&1 &
  app_pid=$!
  await_window
  /usr/bin/python3 "$here/port_note_check.py" "$app_pid" "$2" "$3" || fail "what is said of $1"
  end_child "$app_pid"
  app_pid=
}
# A pseudo-terminal is no serial port the search finds.
port_note "$tmp/usb/ttyUSB0" ttyUSB0 "port sa nenašiel, $tmp/usb/ttyUSB0"
port_note rfc2217://till-display:4001 till-display:4001 "sieťový port RFC 2217, rfc2217://till-display:4001"
stop_device
