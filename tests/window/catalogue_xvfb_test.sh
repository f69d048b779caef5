#!/bin/sh
# The real program, copied into a directory of its own with a catalogue
# beside it, in its own X server with a window manager. A broken catalogue
# ends it with exit code 217 after the run-time error box (closed here),
# before any window of its own shows; the catalogues are
# looked for beside the executable, never in the working directory. The
# port is never touched.
#   catalogue_xvfb_test.sh KALIMBOR FIXTURES_DIR
set -eu
exe=$1
fixtures=$2
. "$(dirname "$0")/../support/xvfb_common.sh"

# Overwrites the 32-bit word at byte $2 of file $1 with 0x7ffffff0 (either
# byte order reads it as far past the end).
put_far_offset() {
  printf '\360\377\377\177' | dd of="$1" bs=1 seek="$2" conv=notrunc status=none
}

good="$tmp/good.mo"
msgfmt -o "$good" "$fixtures/sk_default.po"

start_x
unset LC_ALL LC_MESSAGES

# A program of its own in $tmp/$1, with default.mo made by the command in
# the rest; prints its directory.
install_case() {
  dir="$tmp/$1"; shift
  mkdir -p "$dir/locale/sk/LC_MESSAGES"
  # The program and its window, which it loads from beside itself.
  cp "$exe" "$dir/kalimbor"
  cp "$(dirname "$exe")/kalimbor-window.so" "$dir/"
  "$@" "$dir/locale/sk/LC_MESSAGES/default.mo"
  echo "$dir"
}

visible() { xdotool search --onlyvisible --name "$1" | head -n 1; }

# Starts the program in $1 from the working directory $2; sets app_pid.
start() {
  (cd "$2" && LANG=sk_SK.UTF-8 exec "$1/kalimbor") >"$tmp/app.log" 2>&1 &
  app_pid=$!
}

# Waits for the program's end; sets status.
finish() { await_end 600 "$1"; }

truncated() { head -c 40 "$good" >"$1"; }
bad_magic() { cp "$good" "$1"; printf 'XXXX' | dd of="$1" bs=1 conv=notrunc status=none; }
table_past_end() { cp "$good" "$1"; put_far_offset "$1" 16; }
string_past_end() { cp "$good" "$1"; put_far_offset "$1" 32; }

for case in truncated bad_magic table_past_end string_past_end; do
  dir=$(install_case "$case" "$case")
  start "$dir" "$tmp"
  # Generous: a sanitizer build on a busy machine starts slowly.
  wait_for 600 sh -c "kill -0 $app_pid || exit 0; xdotool search --onlyvisible --name '^Error\$' | grep -q ." ||
    fail "$case: no run-time error box"
  kill -0 "$app_pid" 2>/dev/null || fail "$case: the program ended without its box"
  [ -z "$(visible '^Kalimbor$')" ] || fail "$case: the main window showed"
  box=$(visible '^Error$')
  close_window "$box"
  finish "the box's answer"
  [ "$status" -eq 217 ] || fail "$case: exit code $status"
  echo "$case: box answered, exit code 217"
done

# A good catalogue beside the program and a broken one in the working
# directory: the broken one is never read, the window shows.
dir=$(install_case beside cp "$good")
mkdir -p "$tmp/cwd/locale/sk/LC_MESSAGES"
truncated "$tmp/cwd/locale/sk/LC_MESSAGES/default.mo"
start "$dir" "$tmp/cwd"
await_window
close_window "$win"
finish "the close"
[ "$status" -eq 0 ] || fail "beside: exit code $status"
echo "beside: catalogue in the working directory not read, exit code 0"
