#!/bin/sh
# A close of the window asked for while a send runs is not lost. In its own
# X server with a window manager, the real program sends to a device that
# has stopped reading, so the write stalls until it times out; a close
# (WM_DELETE_WINDOW, as Alt+F4 sends it) comes meanwhile. The failure box
# shows; once it is closed the program ends with exit code 0, as any close
# ends it. And a close during a send that succeeds
# ends it once the send is over. The device is a pseudo-terminal that the
# preloaded modem-line library puts in place of /dev/ttyS0.
#   close_during_send_test.sh KALIMBOR DEVICE_HELPER PRELOAD_LIBRARY
set -eu
exe=$1
device=$2
preload=$3
. "$(dirname "$0")/../support/xvfb_common.sh"
start_x

allow_preload
unset LC_ALL LC_MESSAGES LANGUAGE
export LANG=C.UTF-8

# The centres of the connect and send buttons, 75 x 25 at 296,60 and 760,60.
click() { xdotool mousemove --window "$win" "$1" 72 click 1; }
connect_button=333 send_button=797

run_case() {
  case=$1
  start_device "$device" --no-lines

  env LD_PRELOAD="$preload" KALIMBOR_TTYS0="$slave" "$exe" >"$tmp/app.log" 2>&1 &
  app_pid=$!
  await_window
  require_preloaded "$preload"
  xdotool windowactivate --sync "$win"
  click $connect_button
  wait_for 100 sh -c "xdotool getwindowname $win >/dev/null" || fail "$case: the window is gone"
  sleep 0.5
  if [ "$case" = stalled ]; then
    [ "$(ask fill)" = ok ] || fail "$case: the device cannot stop reading"
  fi

  # The send holds the program; the close request waits in its queue.
  click $send_button
  close_window "$win"
  if [ "$case" = stalled ]; then
    # xdotool matches names regardless of case: the box is any window
    # "kalimbor" but the main window "Kalimbor".
    wait_for 300 sh -c "xdotool search --onlyvisible --name '^kalimbor\$' | grep -vqx $win" ||
      fail "$case: no failure box"
    box=$(xdotool search --onlyvisible --name '^kalimbor$' | grep -vx "$win" | head -n 1)
    sleep 0.5
    kill -0 "$app_pid" 2>/dev/null || fail "$case: the program ended while its box was open"
    # Answered as the close of the box, whichever window has the focus.
    close_window "$box"
  fi
  await_end 600 "the close asked for during the $case send (lost?)"
  [ "$status" -eq 0 ] || fail "$case: exit code $status"
  stop_device
  echo "$case: the close asked for during the send ended the program after it, exit code 0"
}

run_case stalled
run_case sent
