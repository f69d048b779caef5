#!/bin/sh
# The real program in its own X server with a window manager: the window
# maps at its declared place with its declared outer size and title, and
# closing it, while another program's window has the focus, ends the
# program with exit code 0. The port is never touched.
set -eu
exe=$1
. "$(dirname "$0")/../support/xvfb_common.sh"
start_x

"$exe" >"$tmp/app.log" 2>&1 &
app_pid=$!
await_window

# The outer rectangle: the client's place and size widened by the frame.
outer() {
  extents=$(xprop -id "$win" _NET_FRAME_EXTENTS | sed -n 's/.*= //p' | tr -d ' ')
  [ -n "$extents" ] || return 1
  left=${extents%%,*}; rest=${extents#*,}; right=${rest%%,*}; rest=${rest#*,}
  top=${rest%%,*}; bottom=${rest#*,}
  info=$(xwininfo -id "$win")
  x=$(echo "$info" | sed -n 's/.*Absolute upper-left X: *//p')
  y=$(echo "$info" | sed -n 's/.*Absolute upper-left Y: *//p')
  w=$(echo "$info" | sed -n 's/.*Width: *//p')
  h=$(echo "$info" | sed -n 's/.*Height: *//p')
  echo "$((x - left)),$((y - top)) $((w + left + right))x$((h + top + bottom))"
}
expected="311,83 870x136"
# The frame and the window's correction for it arrive shortly after mapping.
tries=100
while seen=$(outer 2>/dev/null || echo "no frame"); [ "$seen" != "$expected" ] && [ "$tries" -gt 0 ]; do
  tries=$((tries - 1)); sleep 0.1
done
[ "$seen" = "$expected" ] || fail "outer geometry $seen, expected $expected"
echo "outer geometry $seen"

title=$(xprop -id "$win" _NET_WM_NAME | sed -n 's/.*= "\(.*\)"/\1/p')
[ "$title" = "Kalimbor" ] || fail "title '$title'"

# Another program's window has the focus: the close still reaches ours,
# and only ours.
xlogo >/dev/null 2>&1 &
other_pid=$!
extra_pids="$extra_pids $other_pid"
wait_for 100 sh -c "xdotool search --onlyvisible --name '^xlogo\$' | grep -q ." || fail "no xlogo window"
other=$(xdotool search --onlyvisible --name '^xlogo$' | head -n 1)
xdotool windowactivate --sync "$other"
close_window "$win"
await_end 600 "the close"
kill -0 "$other_pid" 2>/dev/null || fail "the close ended the window that had the focus"
[ "$status" -eq 0 ] || fail "exit code $status: $(cat "$tmp/app.log")"
echo "closed with exit code 0"
