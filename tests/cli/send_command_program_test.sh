#!/bin/sh
# The real program's --send, with no display at all (a window, or any Qt
# GUI object, would fail without one), on a pseudo-terminal reached through
# --port by a link. The modem-line library, preloaded, lends the pty RTS and
# DTR and refuses every /dev/ttyS device, so COM1 reaches the pty only where
# KALIMBOR_TTYS0 names it: the frames on the line, RTS during the write and
# dropped after it, DTR never; the port released; a held port, a stalled
# reader, refused texts; the remembered port and COM1.
#   send_command_program_test.sh KALIMBOR DEVICE_HELPER PRELOAD_LIBRARY
set -eu
exe=$1
device=$2
preload=$3
# Only the pretend device and the shared clean-up: no X server is started.
. "$(dirname "$0")/../support/xvfb_common.sh"
unset DISPLAY WAYLAND_DISPLAY LC_ALL LC_MESSAGES LANGUAGE
# A QGuiApplication would try X and end the program at once.
QT_QPA_PLATFORM=xcb
export QT_QPA_PLATFORM
LANG=C.UTF-8
export LANG
allow_preload

start_device "$device"
port=$tmp/display
ln -s "$slave" "$port"

fail_with_output() {
  echo "FAIL: $*" >&2
  for f in out err; do [ -s "$tmp/prog.$f" ] && sed "s/^/  $f: /" "$tmp/prog.$f" >&2; done
  exit 1
}

# Runs the program, standard input from $tmp/in.txt (empty unless a case
# writes it); sets status. KALIMBOR_TTYS0 is unset unless a case sets com1.
com1=
run() {
  status=0
  [ -e "$tmp/in.txt" ] || : >"$tmp/in.txt"
  # Bounded: a send that never ends is exit code 124.
  timeout -k 5 120 env LD_PRELOAD="$preload" KALIMBOR_MODEM_LINES="$state" ${com1:+KALIMBOR_TTYS0="$com1"} \
    "$exe" "$@" <"$tmp/in.txt" >"$tmp/prog.out" 2>"$tmp/prog.err" || status=$?
  rm -f "$tmp/in.txt"
}
# The same in the background, as app_pid, which the clean-up ends.
start() {
  env LD_PRELOAD="$preload" KALIMBOR_MODEM_LINES="$state" "$exe" "$@" </dev/null >"$tmp/bg.out" 2>"$tmp/bg.err" &
  app_pid=$!
}
finish() {
  await_end 600 "its send"
  bg_status=$status
}
expect_frame() {
  seen=$(ask read)
  [ "$seen" = "$1" ] || fail_with_output "$2: the line carried $seen, expected $1"
}
expect_ok() {
  [ "$status" -eq 0 ] || fail_with_output "$1: exit code $status, expected 0"
  [ ! -s "$tmp/prog.out" ] && [ ! -s "$tmp/prog.err" ] || fail_with_output "$1: printed something on success"
}
# Waits up to 10 s for the program to have raised RTS (it is then past the
# open, the lock and the purge).
await_rts() {
  n=100
  while [ "$(ask lines)" != "rts=1 dtr=0" ]; do
    n=$((n - 1)); [ "$n" -gt 0 ] || fail "$1: RTS never went up: $(ask lines)"
    kill -0 "$app_pid" 2>/dev/null || fail "$1: the program ended: $(cat "$tmp/bg.err")"
    sleep 0.1
  done
}

slovak=008e6c74fd206bf4f220ffff  # 0x00, "Žltý kôň ˙" in windows-1250, 0xFF

run --send "Žltý kôň ˙" --port "$port"
expect_ok "the text as an argument"
expect_frame $slovak "the text as an argument"
[ "$(ask lines)" = "rts=0 dtr=0" ] || fail "after a send: $(ask lines), expected RTS dropped and DTR off"
echo "an argument: the frame in windows-1250, RTS dropped after it, nothing printed, exit code 0"

printf 'Žltý kôň ˙\n' >"$tmp/in.txt"
run --send - --port "$port"
expect_ok "the text on standard input"
expect_frame $slovak "the text on standard input"
# A DOS line end; letters decomposed as some programs write them.
printf 'Dobry\314\201 den\314\214\r\n' >"$tmp/in.txt"
run --port "$port" --send=-
expect_ok "a decomposed line"
expect_frame 00446f6272fd206465f2ff "a decomposed line"
echo "standard input: the line without its end, normalized like the edit box"

run --send "Žltý kôň ˙" --port "$port" --verbose
[ "$status" -eq 0 ] || fail_with_output "--verbose: exit code $status"
[ "$(cat "$tmp/prog.out")" = "kalimbor: sent \"Žltý kôň ˙\" to $port" ] || fail_with_output "--verbose: not the one line"
[ ! -s "$tmp/prog.err" ] || fail_with_output "--verbose: something on standard error"
expect_frame $slovak "--verbose"
echo "--verbose: one line of what went where"

# RTS while the write is under way: the device stops reading, so the write
# waits (up to 100 ms a byte and 1 s, 5.2 s here) until the device reads.
[ "$(ask fill)" = ok ] || fail "the device cannot stop reading"
text=$(printf 'x%.0s' $(seq 40))
start --send "$text" --port "$port"
require_preloaded "$preload"
await_rts "a stalled write"
# A send needs no window: while it waits on the device it holds none of the
# GUI's libraries, and no Qt and no ICU at all (the preload check above saw
# this process's own maps).
maps=$(cat "/proc/$app_pid/maps")
case $maps in *"$(readlink -f "$exe")"*) ;; *) fail "a stalled write: the program is not in its maps, not the program's" ;; esac
gui=$(printf '%s\n' "$maps" | grep -oE 'lib(Qt6(Gui|Widgets|DBus|XcbQpa|OpenGL)|X11|xcb|fontconfig|freetype|GL|EGL)[^/ ]*|kalimbor-window[^/ ]*' | sort -u | tr '\n' ' ')
[ -z "$gui" ] || fail "a send on a stalled device maps the window's libraries: $gui"
qt=$(printf '%s\n' "$maps" | grep -oE '/lib(Qt|icu)[^/ ]*$' | sort -u | tr '\n' ' ')
[ -z "$qt" ] || fail "a send on a stalled device maps Qt or ICU: $qt"
sleep 0.5
kill -0 "$app_pid" 2>/dev/null || fail "the write did not wait for the device: $(cat "$tmp/bg.err")"
[ "$(ask lines)" = "rts=1 dtr=0" ] || fail "during the write: $(ask lines), expected RTS on and DTR off"
seen=$(ask read)
finish
[ "$bg_status" -eq 0 ] || fail "the write the device read late: exit code $bg_status: $(cat "$tmp/bg.err")"
case $seen in
  *00$(printf '78%.0s' $(seq 40))ff) ;;
  *) fail "after the device read again the line ended in $(printf '%s' "$seen" | tail -c 100)" ;;
esac
[ "$(ask lines)" = "rts=0 dtr=0" ] || fail "after a late write: $(ask lines)"
echo "during the write RTS is on and DTR off; once it is done, RTS goes off"

# A held port and a stalled reader: the first send holds the port while its
# write waits in vain (2.8 s), the second is refused by the lock.
[ "$(ask fill)" = ok ] || fail "the device cannot stop reading"
start --send "held for a while" --port "$port"
await_rts "the holder"
run --send "second" --port "$port"
# Root passes the tty's exclusive mode and meets the lock (11); another
# user meets the exclusive mode (16).
[ "$(id -u)" -eq 0 ] && held=11 || held=16
[ "$status" -eq 1 ] || fail_with_output "a held port: exit code $status, expected 1"
# The holder, seen in /proc/locks, is the first send, by its number.
printf 'kalimbor: %s: Unable to open com port (win error code: %s)\nThe port is used by the program kalimbor (PID %s). Disconnect it in that window, or wait until its send is over.\n' \
  "$port" "$held" "$app_pid" >"$tmp/expected"
cmp -s "$tmp/prog.err" "$tmp/expected" || fail_with_output "a held port: not the port, the failure box's text and the holder"
[ ! -s "$tmp/prog.out" ] || fail_with_output "a held port: something on standard output"
finish
[ "$bg_status" -eq 1 ] || fail "a stalled reader: exit code $bg_status, expected 1: $(cat "$tmp/bg.err")"
[ "$(cat "$tmp/bg.err")" = "kalimbor: $port: WriteFile function failed (win error code: 110)" ] ||
  fail "a stalled reader: $(cat "$tmp/bg.err")"
[ "$(ask lines)" = "rts=0 dtr=0" ] || fail "after the time-out: $(ask lines)"
ask read >/dev/null
echo "a held port: exit code 1, the port, the box's text and its holder; a stalled reader: the write's time-out, exit code 1"

# Released: the port opens again at once.
run --send "again" --port "$port"
expect_ok "a send after the time-out"
expect_frame 00616761696eff "a send after the time-out"
echo "the port is released after a failure: the next send goes out"

# Refused before anything opens: exit code 2, one line, no byte on the line.
refused() {
  what=$1 expected=$2; shift 2
  run "$@" --port "$port"
  [ "$status" -eq 2 ] || fail_with_output "$what: exit code $status, expected 2"
  [ "$(cat "$tmp/prog.err")" = "$expected" ] || fail_with_output "$what: not the one line"
  [ ! -s "$tmp/prog.out" ] || fail_with_output "$what: something on standard output"
  expect_frame none "$what"
}
long=$(printf 'a%.0s' $(seq 129))
refused "129 characters" "kalimbor: the text has 129 characters, more than the 128 allowed" --send "$long"
printf 's\314\214%.0s' $(seq 129) >"$tmp/in.txt"
refused "129 decomposed letters on standard input" \
  "kalimbor: the text has 129 characters, more than the 128 allowed" --send -
refused "a text that is not UTF-8" "kalimbor: the text is not valid UTF-8" --send "$(printf 'Dobr\375')"
printf 'Dobr\375\n' >"$tmp/in.txt"
refused "a line that is not UTF-8" "kalimbor: the text is not valid UTF-8" --send -
printf 'one\ntwo\n' >"$tmp/in.txt"
refused "two lines" "kalimbor: standard input has more than one line" --send -
refused "no line" "kalimbor: standard input has no line" --send -
# The limit counts characters as the box holds them: 128 decomposed ones go.
printf 's\314\214%.0s' $(seq 128) >"$tmp/in.txt"
run --send - --port "$port"
expect_ok "128 decomposed letters"
expect_frame "00$(printf '9a%.0s' $(seq 128))ff" "128 decomposed letters"
echo "too long, not UTF-8, two lines, no line: exit code 2 and nothing sent; 128 decomposed letters are sent"

# Without --port: the remembered port, else COM1. The library is known to
# be in the program (above), so /dev/ttyS0 is the pty or nothing.
mkdir -p "$tmp/config/kalimbor"
printf '[port]\nlast=%s\n' "$port" >"$tmp/config/kalimbor/kalimbor.conf"
run --send "remembered"
expect_ok "the remembered port"
expect_frame 0072656d656d6265726564ff "the remembered port"
printf '[port]\nlast=%s\n' "$tmp/unplugged" >"$tmp/config/kalimbor/kalimbor.conf"
com1=$slave
run --send "remembered"
[ "$status" -eq 1 ] || fail_with_output "a remembered port not there: exit code $status, expected 1"
[ "$(head -n 1 "$tmp/prog.err")" = "kalimbor: $tmp/unplugged: Unable to open com port (win error code: 2)" ] ||
  fail_with_output "a remembered port not there: not the failure"
expect_frame none "a remembered port not there, with COM1 on the pty"
rm "$tmp/config/kalimbor/kalimbor.conf"
run --send "COM1"
com1=
expect_ok "COM1"
expect_frame 00434f4d31ff "COM1"
echo "without --port: the remembered port, never COM1 in its place; COM1 when none is remembered"

# The failure in the language of the boxes, from the catalogues beside the
# program.
LANG=sk_SK.UTF-8
run --send "x" --port "$tmp/unplugged"
LANG=C.UTF-8
[ "$status" -eq 1 ] || fail_with_output "in Slovak: exit code $status"
printf 'kalimbor: %s: Nepodarilo sa otvoriť sériový port (kód chyby: 2)\nAdaptér nie je pripojený alebo je názov portu nesprávny.\n' \
  "$tmp/unplugged" >"$tmp/expected"
cmp -s "$tmp/prog.err" "$tmp/expected" || fail_with_output "in Slovak: not the translated text and hint"
echo "a failure on standard error in Slovak with LANG=sk_SK.UTF-8, like the box"

# A broken catalogue beside a copy of the program: the run-time error goes
# to standard error, exit code 217, before the port is looked at.
mkdir -p "$tmp/copy/locale/sk/LC_MESSAGES"
cp "$exe" "$tmp/copy/kalimbor"
printf 'XXXX, no catalogue' >"$tmp/copy/locale/sk/LC_MESSAGES/default.mo"
status=0
env LANG=sk_SK.UTF-8 LD_PRELOAD="$preload" KALIMBOR_MODEM_LINES="$state" "$tmp/copy/kalimbor" --send x --port "$port" \
  </dev/null >"$tmp/prog.out" 2>"$tmp/prog.err" || status=$?
[ "$status" -eq 217 ] || fail_with_output "a broken catalogue: exit code $status, expected 217"
grep -q "^Runtime error 217: the message catalogue $tmp/copy/locale/sk/LC_MESSAGES/default.mo is not valid" \
  "$tmp/prog.err" || fail_with_output "a broken catalogue: not the run-time error"
expect_frame none "a broken catalogue"
echo "a broken catalogue: the run-time error on standard error, exit code 217, nothing sent"

stop_device
