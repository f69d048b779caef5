#!/bin/bash
# kalimbor.exe --send under Wine, on a pseudo-terminal mapped as COM1 and
# lent modem lines by the preloaded library (wine-run --device): the frames
# on the line byte for byte, RTS during the write and dropped after it, DTR
# never; a stalled reader and the write's time-out; refused texts; the
# remembered port under %APPDATA%\Kalimbor, and COM1 without one; a port
# that is not there; the failures in Slovak from the catalogues beside the
# program; a broken catalogue. A held port cannot be made here (Wine does
# not open COM ports exclusively): send_command_win32_test has it on the
# fake.
#   send_wine_test.sh KALIMBOR.EXE
set -u
. "$(dirname "$0")/../support/wine/wine_common.sh"
exe=$1
device_open

expect_ok() {
  [ "$status" -eq 0 ] || fail_with_output "$1: exit code $status, expected 0"
  [ ! -s "$tmp/prog.out" ] && [ ! -s "$tmp/prog.err" ] || fail_with_output "$1: printed something on success"
}

run_exe "$exe" --send "Dobrý deň"
expect_ok "Dobrý deň"
expect_frame 00446f6272fd206465f2ff "Dobrý deň"
[ "$(ask lines)" = "rts=0 dtr=0" ] || fail "after a send: $(ask lines), expected RTS dropped and DTR off"
[ "$(ask termios)" = "9600 8N1 raw" ] || fail "the line was set to $(ask termios)"
slovak=008e6c74fd206bf4f220ffff  # 0x00, "Žltý kôň ˙" in windows-1250, 0xFF
run_exe "$exe" --send "Žltý kôň ˙" --port COM1
expect_ok "an argument"
expect_frame $slovak "an argument"
echo "an argument: the frame in windows-1250 on COM1 at 9600 8N1, RTS dropped after it, DTR off, exit code 0"

printf 'Žltý kôň ˙\n' >"$tmp/in.txt"
run_exe "$exe" --send - --port COM1
expect_ok "the text on standard input"
expect_frame $slovak "the text on standard input"
# A DOS line end, and letters decomposed as some programs write them.
printf 'Dobry\314\201 den\314\214\r\n' >"$tmp/in.txt"
run_exe "$exe" --port COM1 --send=-
expect_ok "a decomposed line"
expect_frame 00446f6272fd206465f2ff "a decomposed line"
# Ctrl+Z is a byte of the text on a pipe, not its end.
printf 'a\032b\n' >"$tmp/in.txt"
run_exe "$exe" --send - --port COM1
expect_ok "a line with Ctrl+Z"
expect_frame 00611a62ff "a line with Ctrl+Z"
echo "standard input: the line without its end (\\r\\n too), normalized like the edit box"

run_exe "$exe" --send "Žltý kôň ˙" --port COM1 --verbose
[ "$status" -eq 0 ] || fail_with_output "--verbose: exit code $status"
[ "$(cat "$tmp/prog.out")" = 'kalimbor: sent "Žltý kôň ˙" to COM1' ] || fail_with_output "--verbose: not the one line"
[ ! -s "$tmp/prog.err" ] || fail_with_output "--verbose: something on standard error"
expect_frame $slovak "--verbose"
echo "--verbose: one line of what went where, in UTF-8"

# RTS while the write is under way: the device stops reading, so the write
# waits (100 ms a byte and 1 s, 5.2 s here) until the device reads.
[ "$(ask fill)" = ok ] || fail "the device cannot stop reading"
text=$(printf 'x%.0s' $(seq 40))
wine "$exe" --send "$text" --port COM1 </dev/null >"$tmp/bg.out" 2>"$tmp/bg.err" &
pid=$!
for _ in $(seq 100); do
  [ "$(ask lines)" = "rts=1 dtr=0" ] && break
  kill -0 "$pid" 2>/dev/null || fail "a stalled write: the program ended: $(cat "$tmp/bg.err")"
  sleep 0.1
done
[ "$(ask lines)" = "rts=1 dtr=0" ] || fail "during the write: $(ask lines), expected RTS on and DTR off"
sleep 0.5
kill -0 "$pid" 2>/dev/null || fail "the write did not wait for the device: $(cat "$tmp/bg.err")"
seen=$(device_read)
status=0
wait "$pid" || status=$?
[ "$status" -eq 0 ] || fail "the write the device read late: exit code $status: $(cat "$tmp/bg.err")"
case $seen in
  *00$(printf '78%.0s' $(seq 40))ff) ;;
  *) fail "after the device read again the line ended in $(printf '%s' "$seen" | tail -c 100)" ;;
esac
[ "$(ask lines)" = "rts=0 dtr=0" ] || fail "after a late write: $(ask lines)"
echo "during the write RTS is on and DTR off; once it is done, RTS goes off"

# A reader that never reads: the write's time-out, Win32's number, exit 1.
[ "$(ask fill)" = ok ] || fail "the device cannot stop reading"
run_exe "$exe" --send "$text" --port COM1
[ "$status" -eq 1 ] || fail_with_output "a stalled reader: exit code $status, expected 1"
[ "$(cat "$tmp/prog.err")" = "kalimbor: COM1: WriteFile function failed (win error code: 1460)" ] ||
  fail_with_output "a stalled reader: not the write's time-out"
[ "$(ask lines)" = "rts=0 dtr=0" ] || fail "after the time-out: $(ask lines)"
device_read >/dev/null
run_exe "$exe" --send "again" --port COM1
expect_ok "a send after the time-out"
expect_frame 00616761696eff "a send after the time-out"
echo "a stalled reader: the write's time-out (1460), exit code 1, RTS dropped; the port released for the next send"

# Refused before anything opens: exit code 2, one line, no byte on the line.
refused() {
  local what=$1 expected=$2
  shift 2
  run_exe "$exe" "$@" --port COM1
  [ "$status" -eq 2 ] || fail_with_output "$what: exit code $status, expected 2"
  [ "$(cat "$tmp/prog.err")" = "$expected" ] || fail_with_output "$what: not the one line"
  [ ! -s "$tmp/prog.out" ] || fail_with_output "$what: something on standard output"
  expect_frame none "$what"
}
refused "129 characters" "kalimbor: the text has 129 characters, more than the 128 allowed" \
  --send "$(printf 'a%.0s' $(seq 129))"
printf 's\314\214%.0s' $(seq 129) >"$tmp/in.txt"
refused "129 decomposed letters on standard input" \
  "kalimbor: the text has 129 characters, more than the 128 allowed" --send -
printf 'Dobr\375\n' >"$tmp/in.txt"
refused "a line that is not UTF-8" "kalimbor: the text is not valid UTF-8" --send -
printf 'one\ntwo\n' >"$tmp/in.txt"
refused "two lines" "kalimbor: standard input has more than one line" --send -
refused "no line" "kalimbor: standard input has no line" --send -
printf 'a\000b' >"$tmp/in.txt"
refused "a NUL" "kalimbor: the text has a NUL character" --send -
# A usage error of the command line: the usage follows its line.
run_exe "$exe" --send "" --port COM1
[ "$status" -eq 2 ] && [ "$(head -n 2 "$tmp/prog.err")" = "$(printf 'kalimbor: --send needs a text\nUsage: kalimbor [options]')" ] ||
  fail_with_output "an empty text: exit code $status"
expect_frame none "an empty text"
printf 's\314\214%.0s' $(seq 128) >"$tmp/in.txt"
run_exe "$exe" --send - --port COM1
expect_ok "128 decomposed letters"
expect_frame "00$(printf '9a%.0s' $(seq 128))ff" "128 decomposed letters"
echo "too long, not UTF-8, two lines, no line, a NUL, empty: exit code 2 and nothing sent; 128 decomposed letters are sent"

# Without --port: the remembered port in %APPDATA%\Kalimbor\kalimbor.conf,
# never COM1 in its place; COM1 when none is remembered.
config=$(unix_path "$(windows_variable APPDATA)\\Kalimbor")
[ -n "$config" ] || fail "no %APPDATA% under this Wine"
mkdir -p "$config"
printf '[port]\r\nlast=COM7\r\n' >"$config/kalimbor.conf"
run_exe "$exe" --send "remembered"
[ "$status" -eq 1 ] || fail_with_output "a remembered port not there: exit code $status, expected 1"
printf 'kalimbor: COM7: Unable to open com port (win error code: 2)\nThe adapter is not plugged in, or the port'"'"'s name is wrong.\n' \
  >"$tmp/expected"
cmp -s "$tmp/prog.err" "$tmp/expected" || fail_with_output "a remembered port not there: not the failure and its hint"
expect_frame none "a remembered port not there, with COM1 on the pty"
printf '[port]\nlast=COM1\n' >"$config/kalimbor.conf"
run_exe "$exe" --send "remembered"
expect_ok "the remembered port"
expect_frame 0072656d656d6265726564ff "the remembered port"
rm "$config/kalimbor.conf"
run_exe "$exe" --send "COM1"
expect_ok "COM1"
expect_frame 00434f4d31ff "COM1"
echo "without --port: the remembered port of %APPDATA%\\Kalimbor, never COM1 in its place; COM1 when none is remembered"

# A port that is not there, in English and, from the catalogues in the
# locale folder beside the program, in Slovak.
run_exe "$exe" --send x --port COM9
[ "$status" -eq 1 ] || fail_with_output "no such port: exit code $status"
printf 'kalimbor: COM9: Unable to open com port (win error code: 2)\nThe adapter is not plugged in, or the port'"'"'s name is wrong.\n' \
  >"$tmp/expected"
cmp -s "$tmp/prog.err" "$tmp/expected" || fail_with_output "no such port: not the failure and its hint"
LANG=sk_SK.UTF-8 run_exe "$exe" --send x --port COM9
[ "$status" -eq 1 ] || fail_with_output "in Slovak: exit code $status"
printf 'kalimbor: COM9: Nepodarilo sa otvoriť sériový port (kód chyby: 2)\nAdaptér nie je pripojený alebo je názov portu nesprávny.\n' \
  >"$tmp/expected"
cmp -s "$tmp/prog.err" "$tmp/expected" || fail_with_output "in Slovak: not the translated text and hint"
echo "a port that is not there: exit code 1, the failure and its hint, in Slovak with LANG=sk_SK.UTF-8"

# A broken catalogue beside a copy of the program: the run-time error on
# standard error, exit code 217, before the port is looked at.
mkdir -p "$tmp/copy/locale/sk/LC_MESSAGES"
cp "$exe" "$tmp/copy/kalimbor.exe"
printf 'XXXX, no catalogue' >"$tmp/copy/locale/sk/LC_MESSAGES/default.mo"
LANG=sk_SK.UTF-8 run_exe "$tmp/copy/kalimbor.exe" --send x --port COM1
[ "$status" -eq 217 ] || fail_with_output "a broken catalogue: exit code $status, expected 217"
catalogue='Z:'$(printf '%s' "$tmp/copy/locale/sk/LC_MESSAGES/default.mo" | tr / '\\')
grep -q -F "Runtime error 217: the message catalogue $catalogue is not valid" "$tmp/prog.err" ||
  fail_with_output "a broken catalogue: not the run-time error"
expect_frame none "a broken catalogue"
echo "a broken catalogue: the run-time error on standard error, exit code 217, nothing sent"
