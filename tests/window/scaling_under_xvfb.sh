#!/bin/sh
# The real program on a screen of the given size (1920x1080 unless given) at
# the densities a user sets, one start each: QT_FONT_DPI 120, 144 and 192,
# Xft.dpi 144 and 192 in the X resources, QT_SCALE_FACTOR 2, and 96 dpi.
# Each control, read through AT-SPI, lies whole inside the client area
# with no scroll bar, and the window, frame included, lies whole on the
# screen: on a screen too small for the scaled window (1024x768 at 144 dpi)
# it is scaled down to fit. At 96 dpi it has its declared outer size, at
# its declared place where that fits. Last, without a window manager. The
# port is never touched.
#   scaling_under_xvfb.sh KALIMBOR [WIDTHxHEIGHT]
set -eu
exe=$1
screen=${2:-1920x1080}
screen_w=${screen%x*} screen_h=${screen#*x}
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../support/xvfb_common.sh"
start_x "$screen"
start_accessibility_bus
unset LC_ALL LC_MESSAGES LANGUAGE QT_FONT_DPI QT_SCALE_FACTOR QT_ENABLE_HIGHDPI_SCALING
export LANG=C.UTF-8

# The frame's extents, left,right,top,bottom, once the window manager set them.
extents() {
  e=$(xprop -id "$win" _NET_FRAME_EXTENTS 2>/dev/null | sed -n 's/.*= //p' | tr -d ' ')
  [ -n "$e" ] && echo "$e"
}
# The client area as x y width height on the screen.
client() {
  info=$(xwininfo -id "$win")
  echo "$(echo "$info" | sed -n 's/.*Absolute upper-left X: *//p') \
$(echo "$info" | sed -n 's/.*Absolute upper-left Y: *//p') \
$(echo "$info" | sed -n 's/.*Width: *//p') $(echo "$info" | sed -n 's/.*Height: *//p')"
}

# check NAME EXPECTED [VARIABLE=VALUE ...]: one start in that environment;
# EXPECTED is the outer geometry "x,y wxh" it must have, or "-".
check() {
  name=$1; expected=$2; shift 2
  env "$@" "$exe" >"$tmp/app.log" 2>&1 &
  app_pid=$!
  await_window
  # The window fits itself once the frame is known: wait until it holds still.
  wait_for 100 extents || fail "$name: no frame extents"
  last= tries=50
  while now="$(extents) $(client)"; [ "$now" != "$last" ] && [ "$tries" -gt 0 ]; do
    last=$now; tries=$((tries - 1)); sleep 0.3
  done
  # shellcheck disable=SC2046
  /usr/bin/python3 "$here/scaling_check.py" "$app_pid" "$name" "$screen_w" "$screen_h" $(extents | tr ',' ' ') $(client) ||
    fail "$name: not every control shows whole"
  if [ "$expected" != - ]; then
    set -- $(extents | tr ',' ' ') $(client)
    seen="$(($5 - $1)),$(($6 - $3)) $(($7 + $1 + $2))x$(($8 + $3 + $4))"
    [ "$seen" = "$expected" ] || fail "$name: outer geometry $seen, expected $expected"
  fi
  end_child "$app_pid"
  app_pid=
}

# Xft.dpi as a desktop sets it, in the root window's resources.
resources() {
  if [ -n "$1" ]; then
    xprop -root -f RESOURCE_MANAGER 8s -set RESOURCE_MANAGER "$(printf 'Xft.dpi:\t%s\n' "$1")"
  else
    xprop -root -remove RESOURCE_MANAGER
  fi
}

resources ""
# The declared place 311,83, moved left just as far as the screen needs.
left=311
[ $((left + 870)) -le "$screen_w" ] || left=$((screen_w - 870))
check "96 dpi" "$left,83 870x136"
for dpi in 120 144 192; do check "QT_FONT_DPI=$dpi" - QT_FONT_DPI=$dpi; done
for dpi in 144 192; do
  resources "$dpi"
  check "Xft.dpi $dpi" -
done
resources ""
check "QT_SCALE_FACTOR=2" - QT_SCALE_FACTOR=2

# Without a window manager (a kiosk's X server) no frame is ever told: the
# window is placed whole on the screen all the same.
end_child "$wm_pid"
wm_pid=
QT_FONT_DPI=192 "$exe" >"$tmp/app.log" 2>&1 &
app_pid=$!
await_window
sleep 1
# shellcheck disable=SC2046
/usr/bin/python3 "$here/scaling_check.py" "$app_pid" "no window manager, QT_FONT_DPI=192" "$screen_w" "$screen_h" 0 0 0 0 $(client) ||
  fail "no window manager: not every control shows whole"
echo "every control whole at every density"
