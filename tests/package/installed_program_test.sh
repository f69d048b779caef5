#!/bin/sh
# The program as `cmake --install` lays it out: installed with the prefix
# /usr into a staging directory, the file list is exactly the one that
# ships, nothing refers back to the build or source tree, and the installed
# program, started from there in its own X server, finds its Slovak
# catalogues under share/kalimbor/locale. Its failure box, read through
# AT-SPI, says in Slovak that COM1 cannot be opened; with LANG=C.UTF-8 it
# stays English. COM1 is /dev/ttyS0, which must never be opened: the
# preloaded modem-line library, with KALIMBOR_TTYS0 unset, fails its open
# with ENOENT without touching the device.
#   installed_program_test.sh BUILD_DIR SOURCE_DIR PRELOAD_LIBRARY
set -eu
build=$(cd "$1" && pwd)
source_dir=$(cd "$2" && pwd)
preload=$3
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../support/xvfb_common.sh"

stage=$tmp/stage
DESTDIR=$stage cmake --install "$build" --prefix /usr >"$tmp/install.log" 2>&1 ||
  fail "cmake --install: $(cat "$tmp/install.log")"

id=sk.kalimbor.kalimbor
expected=$(
  {
    echo usr/bin/kalimbor
    echo usr/lib/kalimbor/kalimbor-mqtt.so
    echo usr/lib/kalimbor/kalimbor-window.so
    echo usr/lib/systemd/system/kalimbor@.service
    echo usr/share/applications/$id.desktop
    echo usr/share/doc/kalimbor/changelog
    echo usr/share/doc/kalimbor/copyright
    for size in 16 24 32 48 64 128 256; do echo usr/share/icons/hicolor/${size}x$size/apps/$id.png; done
    echo usr/share/icons/hicolor/scalable/apps/$id.svg
    echo usr/share/kalimbor/locale/sk/LC_MESSAGES/cport.mo
    echo usr/share/kalimbor/locale/sk/LC_MESSAGES/default.mo
    echo usr/share/man/man1/kalimbor.1
    echo usr/share/metainfo/$id.metainfo.xml
  } | LC_ALL=C sort
)
installed=$(cd "$stage" && find . ! -type d | sed 's|^\./||' | LC_ALL=C sort)
[ "$installed" = "$expected" ] || {
  echo "installed:" >&2; echo "$installed" >&2
  fail "the installed files differ from the list above"
}
echo "installed: the $(echo "$installed" | wc -l) files that ship"

# Each PNG is as large as the directory it is in says.
for size in 16 24 32 48 64 128 256; do
  png=$stage/usr/share/icons/hicolor/${size}x$size/apps/$id.png
  dims=$(od -An -tu1 -j16 -N8 "$png" | awk '{ print $1 * 16777216 + $2 * 65536 + $3 * 256 + $4 "x" $5 * 16777216 + $6 * 65536 + $7 * 256 + $8 }')
  [ "$dims" = "${size}x$size" ] || fail "$png is $dims"
done

# No run-time search path at all (Qt is a system library), and no text file
# that names the build or source tree.
exe=$stage/usr/bin/kalimbor
for binary in "$exe" "$stage"/usr/lib/kalimbor/kalimbor-*.so; do
  if readelf -d "$binary" | grep -E 'R(UN)?PATH'; then fail "$binary has a search path"; fi
done
if grep -rIl -e "$build" -e "$source_dir" "$stage"; then fail "installed files name the build or source tree"; fi
echo "installed: no search path, no reference to the build or source tree"

start_x
start_accessibility_bus

allow_preload
unset LC_ALL LC_MESSAGES LANGUAGE KALIMBOR_TTYS0 KALIMBOR_MODEM_LINES

# Starts the installed program with LANG=$1, connects to COM1 and checks
# that the failure box says $2, read through AT-SPI. (xdotool's names are
# matched regardless of case: the box "kalimbor" is any such window but the
# main window "Kalimbor".)
connect_fails_with() {
  env LANG="$1" LD_PRELOAD="$preload" "$exe" >"$tmp/app.log" 2>&1 &
  app_pid=$!
  await_window
  require_preloaded "$preload"
  class=$(xprop -id "$win" WM_CLASS)
  [ "$class" = 'WM_CLASS(STRING) = "kalimbor", "kalimbor"' ] || fail "$1: window class: $class"

  # The connect button, in the middle of its 75 x 25 at 296,60.
  xdotool windowactivate --sync "$win"
  xdotool mousemove --window "$win" 333 72 click 1
  wait_for 300 sh -c "xdotool search --onlyvisible --name '^kalimbor\$' | grep -vqx $win" || fail "$1: no failure box"

  # The box's label, once the tree has it: an alert captioned "kalimbor"
  # holding the text and the button.
  n=50
  while :; do
    /usr/bin/python3 "$here/../support/atspi_tree.py" --pid "$app_pid" >"$tmp/tree" 2>"$tmp/tree.err" || true
    box=$(awk -F '\t' '$1 ~ /^  alert$/ && $2 == "kalimbor" { inside = 1; next }
                       /^  [^ ]/ { inside = 0 }
                       inside && $1 ~ /^ *label$/ { print $2 }' "$tmp/tree")
    [ -n "$box" ] && break
    n=$((n - 1))
    [ "$n" -gt 0 ] || { cat "$tmp/tree" "$tmp/tree.err" >&2; fail "$1: no failure box on the accessibility bus"; }
    sleep 0.2
  done
  [ "$box" = "$2" ] || { cat "$tmp/tree" >&2; fail "$1: the box says \"$box\", expected \"$2\""; }
  awk -F '\t' '$1 ~ /push button$/ && $2 == "OK" { found = 1 } END { exit !found }' "$tmp/tree" ||
    { cat "$tmp/tree" >&2; fail "$1: no OK button"; }
  echo "$1: the box says \"$box\""

  box_win=$(xdotool search --onlyvisible --name '^kalimbor$' | grep -vx "$win" | head -n 1)
  close_window "$box_win"
  wait_for 100 sh -c "! xdotool search --onlyvisible --name '^kalimbor\$' | grep -vqx $win" || fail "$1: the box stays"
  close_window "$win"
  await_end 600 "the close"
  [ "$status" -eq 0 ] || fail "$1: exit code $status"
}

[ ! -e "$stage/usr/bin/locale" ] || fail "a catalogue directory beside the installed program"
# The message, then one label of two lines (the dump writes its line break
# as \n): the port, and how to fix it.
connect_fails_with sk_SK.UTF-8 "Nepodarilo sa otvoriť sériový port (kód chyby: 2)
Port: COM1\\nAdaptér nie je pripojený alebo je názov portu nesprávny."
connect_fails_with C.UTF-8 "Unable to open com port (win error code: 2)
Port: COM1\\nThe adapter is not plugged in, or the port's name is wrong."
