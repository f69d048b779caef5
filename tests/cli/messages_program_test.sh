#!/bin/sh
# The real program's saved messages, with no display at all: --list-messages
# prints messages.txt of the program's configuration numbered, --message N
# puts message N on a pseudo-terminal reached through --port by a link, as
# --send would put its text, and an N that is not there, or no number, is a
# usage error with nothing on the line. The modem-line library, preloaded,
# keeps every /dev/ttyS device out of reach.
#   messages_program_test.sh KALIMBOR DEVICE_HELPER PRELOAD_LIBRARY
set -eu
exe=$1
device=$2
preload=$3
# Only the pretend device and the shared clean-up: no X server is started.
. "$(dirname "$0")/../support/xvfb_common.sh"
unset DISPLAY WAYLAND_DISPLAY LC_ALL LC_MESSAGES LANGUAGE
QT_QPA_PLATFORM=xcb
export QT_QPA_PLATFORM
LANG=C.UTF-8
export LANG
allow_preload

start_device "$device"
port=$tmp/display
ln -s "$slave" "$port"
messages=$tmp/config/kalimbor/messages.txt
mkdir -p "$tmp/config/kalimbor"

fail_with_output() {
  echo "FAIL: $*" >&2
  for f in out err; do [ -s "$tmp/prog.$f" ] && sed "s/^/  $f: /" "$tmp/prog.$f" >&2; done
  exit 1
}
run() {
  status=0
  timeout -k 5 60 env LD_PRELOAD="$preload" KALIMBOR_MODEM_LINES="$state" "$exe" "$@" </dev/null \
    >"$tmp/prog.out" 2>"$tmp/prog.err" ||
    status=$?
}
expect_frame() {
  seen=$(ask read)
  [ "$seen" = "$1" ] || fail_with_output "$2: the line carried $seen, expected $1"
}

printf '# Texts for every till\nOtvorené\n\nPrestávka 10 min\r\nKava \342\230\225\n' >"$messages"
printf '%s\n' "$(printf 'x%.0s' $(seq 140))" >>"$messages"
run --list-messages
[ "$status" -eq 0 ] || fail_with_output "--list-messages: exit code $status"
printf '1\tOtvorené\n2\tPrestávka 10 min\n3\tKava ?\n4\t%s\n' "$(printf 'x%.0s' $(seq 128))" >"$tmp/expected"
cmp -s "$tmp/prog.out" "$tmp/expected" || fail_with_output "--list-messages printed something else"
[ ! -s "$tmp/prog.err" ] || fail_with_output "--list-messages: something on standard error"
status=0
timeout -k 5 60 env LD_PRELOAD="$preload" "$exe" --list-messages >/dev/full 2>/dev/null || status=$?
[ "$status" -eq 1 ] || fail "--list-messages into a full disk: exit code $status, expected 1"
echo "--list-messages: number, tab, the text as it is sent; exit code 1 when it cannot be written"

run --message 2 --port "$port"
[ "$status" -eq 0 ] && [ ! -s "$tmp/prog.out" ] && [ ! -s "$tmp/prog.err" ] ||
  fail_with_output "--message 2: exit code $status"
expect_frame 005072657374e1766b61203130206d696eff "--message 2"  # "Prestávka 10 min", á is 0xE1
run --message 3 --port "$port" --verbose
[ "$(cat "$tmp/prog.out")" = "kalimbor: sent \"Kava ?\" to $port" ] || fail_with_output "--message 3 --verbose"
expect_frame 004b617661203fff "--message 3"
run --message 4 --port "$port"
[ "$status" -eq 0 ] || fail_with_output "--message 4: exit code $status"
expect_frame "00$(printf '78%.0s' $(seq 128))ff" "--message 4, cut as the edit box cuts it"
echo "--message N: the frame of message N as the edit box sends it, nothing printed"

refused() {
  what=$1 expected=$2; shift 2
  run "$@" --port "$port"
  [ "$status" -eq 2 ] || fail_with_output "$what: exit code $status, expected 2"
  [ "$(head -n 1 "$tmp/prog.err")" = "$expected" ] || fail_with_output "$what: not the error line"
  [ ! -s "$tmp/prog.out" ] || fail_with_output "$what: something on standard output"
  expect_frame none "$what"
}
refused "--message past the last" "kalimbor: there is no saved message 5 ($messages holds 4)" --message 5
# A configuration directory whose name holds what a format would take:
# said as it is.
odd=$tmp/odd%1%2
mkdir -p "$odd/kalimbor"
printf 'Otvorené\nZatvorené\n' >"$odd/kalimbor/messages.txt"
XDG_CONFIG_HOME=$odd
refused "a directory with %1 in its name" "kalimbor: there is no saved message 3 ($odd/kalimbor/messages.txt holds 2)" \
  --message 3
XDG_CONFIG_HOME=$tmp/config
refused "--message that is no number" "kalimbor: --message needs the number of a saved message, not 'Otvorené'" \
  --message Otvorené
refused "--message with --send" "kalimbor: --send and --message cannot go together" --message 1 --send x
printf 'Otvoren\351\n' >"$messages"
refused "--message from a broken file" "kalimbor: there is no saved message 1 ($messages is not valid UTF-8)" --message 1
run --list-messages
[ "$status" -eq 0 ] && [ ! -s "$tmp/prog.out" ] || fail_with_output "--list-messages of a broken file"
[ "$(cat "$tmp/prog.err")" = "kalimbor: $messages is not valid UTF-8, so there are no saved messages" ] ||
  fail_with_output "--list-messages of a broken file: no note"
echo "no message N, no number, --send beside it, a broken file: exit code 2 and nothing on the line"
stop_device
