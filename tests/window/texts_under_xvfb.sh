#!/bin/sh
# The edit box's texts at hand in the real program, in its own X server, on
# a port given with --port (a link to a pseudo-terminal): "A" and then "B"
# sent, the program started again with the same configuration, and Up
# gives "B", Up again "A", Down twice the text typed before; typing "Zat"
# offers "Zatvorené" from messages.txt, and that choice sent puts its frame
# on the line; the context menu's "Uložiť správu" adds the box's text to
# the file. The edit box is read through AT-SPI, on a session bus of the
# test's own.
#   texts_under_xvfb.sh KALIMBOR DEVICE_HELPER PRELOAD_LIBRARY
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
ln -s "$slave" "$tmp/till-display"
mkdir -p "$tmp/config/kalimbor"
messages=$tmp/config/kalimbor/messages.txt
printf '# Texts for every till\nOtvorené\nZatvorené\n' >"$messages"

# Starts the program (KALIMBOR_TTYS0 unset: COM1 and COM2 open nothing)
# and connects.
start_program() {
  env LD_PRELOAD="$preload" KALIMBOR_MODEM_LINES="$state" "$exe" --port "$tmp/till-display" >"$tmp/app.log" 2>&1 &
  app_pid=$!
  await_window
  require_preloaded "$preload"
  xdotool windowactivate --sync "$win"
  # The connect button at 296,60, 75 x 25.
  xdotool mousemove --window "$win" 333 72 click 1
  lamp_shows $yellow_x $lamp_y $yellow_lit
}
close_program() {
  close_window "$win"
  await_end 600 "the close"
  [ "$status" -eq 0 ] || fail "exit code $status"
}
box_holds() {
  /usr/bin/python3 "$here/edit_box_text.py" "$app_pid" "$1" >"$tmp/box" || fail "$2: the box holds $(cat "$tmp/box"), not $1"
}
# The edit box at 144,24, 689 x 21; the send button at 760,60.
into_box() { xdotool mousemove --window "$win" 480 34 click 1; }
send() { xdotool mousemove --window "$win" 797 72 click 1; }
expect_frame() {
  seen=$(ask read)
  n=50
  while [ "$seen" = none ] && [ "$n" -gt 0 ]; do
    sleep 0.1
    n=$((n - 1))
    seen=$(ask read)
  done
  [ "$seen" = "$1" ] || fail "$2: the line carried $seen, expected $1"
}

start_program
for text in A B; do
  into_box
  xdotool key --clearmodifiers ctrl+a
  xdotool type "$text"
  box_holds "$text" "typed $text"
  # The drop-down, should anything be offered, takes a click for itself.
  xdotool key Escape
  send
  expect_frame "00$(printf '%s' "$text" | od -An -tx1 | tr -d ' \n')ff" "sent $text"
done
close_program
[ "$(cat "$tmp/config/kalimbor/history.txt")" = "$(printf 'B\nA')" ] ||
  fail "the history file holds: $(cat "$tmp/config/kalimbor/history.txt")"
echo "sent A and B: kept newest first"

start_program
into_box
xdotool key --clearmodifiers ctrl+a
xdotool type "moj text"
box_holds "moj text" "typed"
xdotool key Up
box_holds B "Up"
xdotool key Up
box_holds A "Up again"
xdotool key Down
box_holds B "Down"
xdotool key Down
box_holds "moj text" "Down again"
echo "after a restart: Up gives B, Up again A, Down twice the typed text"

xdotool key --clearmodifiers ctrl+a
xdotool type "Zat"
box_holds Zat "typed Zat"
# The first offer, and the choice.
xdotool key Down
box_holds "Zatvorené" "the first offer"
xdotool key Return
send
expect_frame 005a6174766f72656ee9ff "the offer chosen and sent"
echo "typing Zat offers Zatvorené from the file; chosen and sent, its frame is on the line"

into_box
xdotool key --clearmodifiers ctrl+a
xdotool type "Kasa 2 nefunguje"
box_holds "Kasa 2 nefunguje" "typed a new message"
windows=$(xdotool search --onlyvisible --pid "$app_pid" | wc -l)
xdotool mousemove --window "$win" 480 34 click 3
wait_for 100 sh -c "[ \$(xdotool search --onlyvisible --pid $app_pid | wc -l) -gt $windows ]" || fail "no context menu"
xdotool key s
wait_for 100 sh -c "tail -n 1 '$messages' | grep -qxF 'Kasa 2 nefunguje'" || fail "not saved: $(cat "$messages")"
[ "$(cat "$messages")" = "$(printf '# Texts for every till\nOtvorené\nZatvorené\nKasa 2 nefunguje')" ] ||
  fail "messages.txt holds: $(cat "$messages")"
echo "Uložiť správu: the box's text is the file's last line, the rest as it was"

close_program
stop_device
