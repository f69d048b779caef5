#!/bin/sh
# The real program as a screen reader meets it, through AT-SPI on a session
# bus of its own, in its own X server: the controls with their texts, the
# edit box named by its label, the lamps' names and states before and after
# a connect, and the announcements of their changes and of the status
# label's. The device is a pseudo-terminal that the preloaded modem-line
# library lends DSR (on) and puts in place of /dev/ttyS0.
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

xdotool windowactivate --sync "$win" key --clearmodifiers alt+F4
status=0
wait "$app_pid" || status=$?
app_pid=
[ "$status" -eq 0 ] || fail "exit code $status"
stop_device
