#!/bin/bash
# kalimbor.exe --serve under Wine, holding the pretend device's COM1 (wine-run
# --device), and kalimbor.exe --send handed over to it on the holder's named
# pipe: the frame byte for byte on the line, RTS kept up by the holder (a
# send of its own would drop it), the holder's lines on standard error; a
# refused text never reaches the holder; a second holder of the same port
# is refused; Ctrl+C (SIGINT, which Wine turns into the console's Ctrl+C)
# stops it with exit code 0, RTS dropped and the pipe gone, so that the next
# --send opens the port itself.
#   serve_wine_test.sh KALIMBOR.EXE
set -u
. "$(dirname "$0")/../support/wine/wine_common.sh"
exe=$1
device_open

serve_pid=
stop_serve() {
  [ -n "$serve_pid" ] && kill -KILL "$serve_pid" 2>/dev/null
  serve_pid=
}
trap 'stop_serve; rm -rf "$tmp"' EXIT
# Polls up to 30 s for a line of the holder's standard error.
wait_for_serve() {
  for _ in $(seq 300); do
    grep -q -F -- "$1" "$tmp/serve.err" && return 0
    kill -0 "$serve_pid" 2>/dev/null || fail "--serve ended: $(cat "$tmp/serve.err")"
    sleep 0.1
  done
  fail "--serve never said '$1': $(cat "$tmp/serve.err")"
}

wine "$exe" --serve --port COM1 </dev/null >"$tmp/serve.out" 2>"$tmp/serve.err" &
serve_pid=$!
wait_for_serve "kalimbor: COM1: open"
grep -q -F 'kalimbor: started on COM1, texts taken at \\.\pipe\kalimbor-' "$tmp/serve.err" ||
  fail "--serve did not say where it takes texts: $(cat "$tmp/serve.err")"
[ "$(ask lines)" = "rts=1 dtr=0" ] || fail "the holder's lines: $(ask lines), expected RTS on and DTR off"
[ "$(ask termios)" = "9600 8N1 raw" ] || fail "the holder set the line to $(ask termios)"
device_read >/dev/null
echo "--serve holds COM1: RTS on, DTR off, 9600 8N1, texts taken on a named pipe"

run_exe "$exe" --send "Dobrý deň" --port COM1 --verbose
[ "$status" -eq 0 ] || fail_with_output "a handed send: exit code $status, expected 0"
[ "$(cat "$tmp/prog.out")" = 'kalimbor: sent "Dobrý deň" to COM1' ] || fail_with_output "a handed send: not the one line"
[ ! -s "$tmp/prog.err" ] || fail_with_output "a handed send: something on standard error"
expect_frame 00446f6272fd206465f2ff "a handed send"
wait_for_serve 'kalimbor: sent "Dobrý deň" to COM1'
[ "$(ask lines)" = "rts=1 dtr=0" ] || fail "after a handed send: $(ask lines), expected the holder's RTS still up"
# Without --port, the port the window would take (none remembered: COM1).
run_exe "$exe" --send "Žltý kôň ˙"
[ "$status" -eq 0 ] || fail_with_output "a handed send without --port: exit code $status"
expect_frame 008e6c74fd206bf4f220ffff "a handed send without --port"
wait_for_serve 'kalimbor: sent "Žltý kôň ˙" to COM1'
echo "--send hands its text to the holder: the frame byte for byte, RTS kept up, the holder says what it sent"

# Refused by --send itself: nothing reaches the holder or the line.
run_exe "$exe" --send "$(printf 'a%.0s' $(seq 129))" --port COM1
[ "$status" -eq 2 ] || fail_with_output "129 characters: exit code $status, expected 2"
expect_frame none "129 characters"
[ "$(grep -c 'kalimbor: sent' "$tmp/serve.err")" -eq 2 ] || fail "the holder sent more: $(cat "$tmp/serve.err")"

# A second holder of the same port: the pipe is taken, exit code 1.
run_exe "$exe" --serve --port COM1
[ "$status" -eq 1 ] || fail_with_output "a second holder: exit code $status, expected 1"
kill -0 "$serve_pid" 2>/dev/null || fail "the first holder ended: $(cat "$tmp/serve.err")"
echo "a too long text never reaches the holder; a second holder of COM1 is refused (exit code 1: $(head -n 1 "$tmp/prog.err"))"

# Ctrl+C: the loop stops, RTS goes down, the pipe goes with it.
kill -INT "$serve_pid"
status=
for _ in $(seq 200); do
  kill -0 "$serve_pid" 2>/dev/null || break
  sleep 0.1
done
kill -0 "$serve_pid" 2>/dev/null && fail "Ctrl+C did not stop --serve within 20 s: $(cat "$tmp/serve.err")"
status=0
wait "$serve_pid" || status=$?
serve_pid=
[ "$status" -eq 0 ] || fail "--serve after Ctrl+C: exit code $status, expected 0: $(cat "$tmp/serve.err")"
[ "$(tail -n 1 "$tmp/serve.err")" = "kalimbor: stopped" ] || fail "--serve's last line: $(tail -n 1 "$tmp/serve.err")"
[ ! -s "$tmp/serve.out" ] || fail "--serve wrote on standard output: $(cat "$tmp/serve.out")"
[ "$(ask lines)" = "rts=0 dtr=0" ] || fail "after Ctrl+C: $(ask lines), expected RTS dropped"
run_exe "$exe" --send "alone" --port COM1
[ "$status" -eq 0 ] || fail_with_output "a send after the holder: exit code $status"
expect_frame 00616c6f6e65ff "a send after the holder"
[ "$(ask lines)" = "rts=0 dtr=0" ] || fail "after a send of its own: $(ask lines), expected RTS dropped"
[ "$(grep -c 'kalimbor: sent' "$tmp/serve.err")" -eq 2 ] || fail "a stopped holder sent: $(cat "$tmp/serve.err")"
echo "Ctrl+C stops --serve: exit code 0, RTS dropped, the pipe gone; the next --send opens COM1 itself"
