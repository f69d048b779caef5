#!/bin/sh
# Back-to-back sends over raw TCP lose nothing: the real program's --send,
# SENDS times in a row (200 unless given) over socket:// through Debian's
# ser2net's raw accepter on 127.0.0.1, to a pseudo-terminal. ser2net drops
# what it has not yet written to its device when a client's connection
# closes under it; every send must exit 0 and its frame must be on the
# device, in order.
#   raw_tcp_sends_test.sh KALIMBOR DEVICE_HELPER PRELOAD_LIBRARY SER2NET [SENDS]
set -eu
exe=$1
device=$2
preload=$3
ser2net=$4
sends=${5:-200}
# Only the pretend device and the shared clean-up: no X server is started.
. "$(dirname "$0")/../../support/xvfb_common.sh"
unset DISPLAY WAYLAND_DISPLAY
LANG=C.UTF-8
export LANG
allow_preload

start_device "$device"

serve_on() {
  # ser2net removes its PID file as it ends: one of the test's own.
  env LD_PRELOAD="$preload" KALIMBOR_MODEM_LINES="$state" ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0 \
    "$ser2net" -n -u -P "$tmp/ser2net.pid" -Y "connection: &display#  accepter: tcp,127.0.0.1,$1#  connector: serialdev,$slave,9600n81,local#  options:#    kickolduser: false" \
    >"$tmp/ser2net.log" 2>&1 &
}
start_server "ser2net" "$tmp/ser2net.log"

# A device that talks while it is written to: what ser2net passes on to a
# client that does not read it must not make the client's close a reset,
# which would drop what ser2net has not yet read.
[ "$(ask chatter on)" = ok ]

# Each text its own number, so a lost frame is named: "007" is 00 303037 ff.
expected=
i=1
started=$(date +%s)
while [ "$i" -le "$sends" ]; do
  text=$(printf '%03d' "$i")
  status=0
  timeout -k 5 60 "$exe" --send "$text" --port "socket://127.0.0.1:$port" >"$tmp/send.out" 2>"$tmp/send.err" ||
    status=$?
  [ "$status" -eq 0 ] || fail "send $i exited with $status: $(cat "$tmp/send.err")"
  expected="$expected"00$(printf '%s' "$text" | od -An -tx1 | tr -d ' \n')ff
  i=$((i + 1))
done
echo "$sends sends exited 0 in $(($(date +%s) - started)) s"

[ "$(ask chatter off)" = ok ]
seen=$(ask read)
if [ "$seen" != "$expected" ]; then
  # Which frames came: each is 00, three digits, ff.
  arrived=$(printf '%s\n' "$seen" | grep -o '003[0-9]3[0-9]3[0-9]ff' | wc -l)
  fail "$arrived of $sends frames reached the device; the line carried $seen"
fi
echo "all $sends frames reached the device, in order"
# ser2net holds the device helper's input open too.
kill "$server_pid"
wait_for 100 sh -c "! kill -0 $server_pid" || fail "ser2net did not end"
stop_device
