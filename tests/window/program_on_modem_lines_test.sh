#!/bin/sh
# The real program on a device with modem lines: a pseudo-terminal that the
# modem-line library, preloaded, lends DSR, and that it puts in place of
# /dev/ttyS0 (no real port is reached). In its own X server: connecting
# lights both lamps when DSR is already on, the green lamp follows DSR, and
# with the port closed or open and nothing happening the program does not
# wake up.
# The same for a device without modem lines, where only the yellow lamp lights.
#   program_on_modem_lines_test.sh KALIMBOR DEVICE_HELPER PRELOAD_LIBRARY
set -eu
exe=$1
device=$2
preload=$3
. "$(dirname "$0")/../support/xvfb_common.sh"
start_x

allow_preload

# The sum of the program's threads' context switches: every wake-up counts.
switches() {
  cat /proc/"$app_pid"/task/*/status 2>/dev/null |
    awk '/^(non)?voluntary_ctxt_switches:/ { n += $2 } END { print n + 0 }'
}

# With the mouse out of the window and nothing changing, the program's
# threads wake up (almost) never in 5 s; $1 says when.
stays_idle() {
  xdotool mousemove 1200 1000
  sleep 1
  before=$(switches)
  sleep 5
  after=$(switches)
  echo "$mode: $((after - before)) wake-ups of the program's threads in 5 s $1"
  [ $((after - before)) -le 25 ] || fail "the program keeps waking up $1 ($((after - before)) times in 5 s)"
}

run_once() {
  mode=$1
  if [ "$mode" = lines ]; then start_device "$device"; else start_device "$device" --no-lines; fi

  [ "$mode" = lines ] && [ "$(ask dsr on)" = ok ]
  env LD_PRELOAD="$preload" KALIMBOR_MODEM_LINES="$state" KALIMBOR_TTYS0="$slave" "$exe" >"$tmp/app.log" 2>&1 &
  app_pid=$!
  await_window
  require_preloaded "$preload"
  lamp_shows $yellow_x $lamp_y $yellow_unlit
  lamp_shows $green_x $lamp_y $green_unlit

  # Idle with the port closed: the port list's watch on /dev sleeps too.
  [ "$mode" = lines ] && stays_idle "with the port closed"

  # The connect button, in the middle of its 75 x 25 at 296,60.
  xdotool windowactivate --sync "$win"
  xdotool mousemove --window "$win" 333 72 click 1
  lamp_shows $yellow_x $lamp_y $yellow_lit
  if [ "$mode" = lines ]; then
    lamp_shows $green_x $lamp_y $green_lit
    [ "$(ask lines)" = "rts=1 dtr=0" ] || fail "lines after the connect: $(ask lines)"
    wait_for 100 test "$(ask blocked)" = 1 || fail "the event thread does not wait for the line"
  else
    lamp_shows $green_x $lamp_y $green_unlit
  fi

  stays_idle "with the port open and the line quiet"

  if [ "$mode" = lines ]; then
    ask dsr off >/dev/null
    lamp_shows $green_x $lamp_y $green_unlit
    ask dsr on >/dev/null
    lamp_shows $green_x $lamp_y $green_lit
    lamp_shows $yellow_x $lamp_y $yellow_lit
  fi

  close_window "$win"
  await_end 600 "the close"
  [ "$status" -eq 0 ] || fail "exit code $status"
  stop_device
  echo "$mode: lamps followed the device; closed with exit code 0"
}

run_once lines
run_once no-lines
