#!/bin/sh
# The real program in its own X server with a window manager: the window
# maps at its declared place with its declared outer size and title, and
# closing it ends the program with exit code 0. The port is never touched.
set -eu
exe=$1
tmp=$(mktemp -d)
xvfb_pid= wm_pid= app_pid=
cleanup() {
  for pid in $app_pid $wm_pid $xvfb_pid; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$tmp"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*" >&2
  [ -s "$tmp/app.log" ] && sed 's/^/  program: /' "$tmp/app.log" >&2
  exit 1
}

# Waits up to $1 tenths of a second for the command in the rest to succeed.
wait_for() {
  n=$1; shift
  while ! "$@" >/dev/null 2>&1; do
    n=$((n - 1)); [ "$n" -gt 0 ] || return 1
    sleep 0.1
  done
}

# Xvfb picks a free display number itself and writes it to fd 3.
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$tmp/display" 2>"$tmp/xvfb.log" &
xvfb_pid=$!
wait_for 100 test -s "$tmp/display" || fail "Xvfb did not start: $(cat "$tmp/xvfb.log")"
DISPLAY=:$(cat "$tmp/display")
export DISPLAY
unset QT_QPA_PLATFORM
echo "display $DISPLAY"

openbox >"$tmp/wm.log" 2>&1 &
wm_pid=$!
wait_for 300 sh -c 'xprop -root _NET_SUPPORTING_WM_CHECK | grep -q "window id"' || fail "no window manager"

"$exe" >"$tmp/app.log" 2>&1 &
app_pid=$!
# Generous: a sanitizer build on a busy machine starts slowly.
wait_for 600 sh -c "kill -0 $app_pid || exit 0; xdotool search --onlyvisible --name '^Kalimbor\$' | grep -q ." ||
  fail "no window titled Kalimbor"
kill -0 "$app_pid" 2>/dev/null || fail "the program ended before its window showed"
win=$(xdotool search --onlyvisible --name '^Kalimbor$' | head -n 1)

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

xdotool windowactivate --sync "$win"
xdotool key alt+F4
status=0
wait "$app_pid" || status=$?
app_pid=
[ "$status" -eq 0 ] || fail "exit code $status: $(cat "$tmp/app.log")"
echo "closed with exit code 0"
