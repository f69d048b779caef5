#!/bin/sh
# RFC 2217 with a second, independent server beside ser2net: the example
# server that Debian's python3-serial ships, from a copy bound to 127.0.0.1,
# on a pseudo-terminal lent modem lines. It serves one client at a time and
# takes up to 3 s after a client leaves to accept the next, silent
# meanwhile: 12 sends of the real program 0.2 s apart all wait for it, and
# every frame arrives exact; under a socket:// name it fails with the hint
# to write rfc2217://. Then a listener that accepts and never speaks:
# the send fails with a time-out and the hint that says so, not with "no
# RFC 2217" and advice to use socket://.
#   pyserial_server_test.sh KALIMBOR DEVICE_HELPER PRELOAD_LIBRARY PYTHON3 EXAMPLE
set -eu
exe=$1
device=$2
preload=$3
python=$4
example=$5
# Only the pretend device and the shared clean-up: no X server is started.
. "$(dirname "$0")/../../support/xvfb_common.sh"
unset DISPLAY WAYLAND_DISPLAY LC_ALL LC_MESSAGES LANGUAGE
LANG=C.UTF-8
export LANG
allow_preload

start_device "$device"

# The example binds to every address; the test's copy to the loopback only.
sed "s/srv.bind(('', args.localport))/srv.bind(('127.0.0.1', args.localport))/" "$example" >"$tmp/rfc2217_server.py"
grep -qF "srv.bind(('127.0.0.1', args.localport))" "$tmp/rfc2217_server.py" || fail "no bind to patch in $example"
serve_on() {
  env LD_PRELOAD="$preload" KALIMBOR_MODEM_LINES="$state" ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0 \
    "$python" "$tmp/rfc2217_server.py" -p "$1" "$slave" >"$tmp/server.log" 2>&1 &
}
start_server "the example server" "$tmp/server.log"

expected=
i=1
started=$(date +%s)
while [ "$i" -le 12 ]; do
  text="Riadok $i"
  status=0
  timeout -k 5 60 "$exe" --send "$text" --port "rfc2217://127.0.0.1:$port" >"$tmp/send.out" 2>"$tmp/send.err" ||
    status=$?
  [ "$status" -eq 0 ] || fail "send $i exited with $status: $(cat "$tmp/send.err")"
  expected="$expected"00$(printf '%s' "$text" | od -An -tx1 | tr -d ' \n')ff
  i=$((i + 1))
  sleep 0.2
done
echo "12 sends 0.2 s apart exited 0 in $(($(date +%s) - started)) s"
seen=$(ask read)
[ "$seen" = "$expected" ] || fail "the line carried $seen, expected $expected"
echo "every frame arrived exact"

# The same server under a socket:// name, once it has ended the last
# client and speaks at once again: its telnet requests fail the send, with
# the hint to write rfc2217://, and no frame goes to a server that would
# eat its closing 0xFF.
sleep 4
status=0
"$exe" --verbose --send x --port "socket://127.0.0.1:$port" >"$tmp/send.out" 2>"$tmp/send.err" || status=$?
[ "$status" -eq 1 ] || fail "socket:// to the example server exited with $status: $(cat "$tmp/send.out" "$tmp/send.err")"
[ ! -s "$tmp/send.out" ] || fail "socket:// to the example server said it sent: $(cat "$tmp/send.out")"
sed -n 2p "$tmp/send.err" | grep -qxF "The server speaks telnet, as an RFC 2217 server does: use an rfc2217:// name for this port." ||
  fail "socket:// to the example server said: $(cat "$tmp/send.err")"
seen=$(ask read)
[ "$seen" = none ] || fail "socket:// to the example server: the line carried $seen"
echo "socket:// to it: exit 1, $(head -n 1 "$tmp/send.err" | sed 's/^kalimbor: [^ ]*: //'), the hint, nothing on the line"
# The server holds the device helper's input open too.
kill "$server_pid"
wait_for 100 sh -c "! kill -0 $server_pid" || fail "the example server did not end"
stop_device

# A listener that accepts and never says a word.
"$python" -c '
import socket, sys, time
s = socket.socket()
s.bind(("127.0.0.1", 0))
s.listen(1)
print(s.getsockname()[1], flush=True)
client, _ = s.accept()
time.sleep(60)
' >"$tmp/silent.port" &
silent_pid=$!
extra_pids="$extra_pids $silent_pid"
wait_for 100 test -s "$tmp/silent.port" || fail "the silent listener did not start"
started=$(date +%s)
status=0
timeout -k 5 60 "$exe" --send x --port "rfc2217://127.0.0.1:$(cat "$tmp/silent.port")" >"$tmp/send.out" \
  2>"$tmp/send.err" || status=$?
took=$(($(date +%s) - started))
[ "$status" -eq 1 ] || fail "a send to a silent server exited with $status: $(cat "$tmp/send.err")"
printf '%s\n' "kalimbor: rfc2217://127.0.0.1:$(cat "$tmp/silent.port"): Unable to open com port (win error code: 110)" \
  "The server does not answer: it may still be serving another client, or be switched off or out of reach." \
  >"$tmp/expected.err"
cmp -s "$tmp/send.err" "$tmp/expected.err" || fail "a send to a silent server said: $(cat "$tmp/send.err")"
# At least the 5 s a server still ending its last client is given, and a
# bounded wait all the same.
[ "$took" -ge 4 ] && [ "$took" -le 30 ] || fail "a send to a silent server took $took s"
echo "a silent server: exit 1 after $took s, $(head -n 1 "$tmp/send.err"), and its hint"
kill "$silent_pid"
