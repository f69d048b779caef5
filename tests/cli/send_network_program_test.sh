#!/bin/sh
# The real program's --send aimed at the wrong kind of network server,
# through Debian's ser2net on 127.0.0.1 to a pseudo-terminal. A socket://
# name for ser2net's RFC 2217 (telnet) accepter, which would eat the frame's
# closing 0xFF: exit 1 with the hint to write rfc2217://, in English and in
# Slovak, nothing said to be sent and nothing on the line. An rfc2217:// name
# for its raw TCP accepter: no byte on the device's line, whether the device
# says nothing (a time-out) or talks (no RFC 2217). And a talking device
# under socket:// still gets its frame.
#   send_network_program_test.sh KALIMBOR DEVICE_HELPER PRELOAD_LIBRARY SER2NET
set -eu
exe=$1
device=$2
preload=$3
ser2net=$4
# Only the pretend device and the shared clean-up: no X server is started.
. "$(dirname "$0")/../support/xvfb_common.sh"
unset DISPLAY WAYLAND_DISPLAY LC_ALL LC_MESSAGES LANGUAGE
LANG=C.UTF-8
export LANG
allow_preload

start_device "$device"

accepter=
serve_on() {
  # ser2net removes its PID file as it ends: one of the test's own.
  env LD_PRELOAD="$preload" KALIMBOR_MODEM_LINES="$state" ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0 \
    "$ser2net" -n -u -P "$tmp/ser2net.pid" -Y "connection: &display#  accepter: $accepter,127.0.0.1,$1#  connector: serialdev,$slave,9600n81,local#  options:#    kickolduser: false" \
    >"$tmp/ser2net.log" 2>&1 &
}
stop_server() {
  kill "$server_pid"
  wait_for 100 sh -c "! kill -0 $server_pid" || fail "ser2net did not end"
}

fail_with_output() {
  echo "FAIL: $*" >&2
  for f in out err; do [ -s "$tmp/prog.$f" ] && sed "s/^/  $f: /" "$tmp/prog.$f" >&2; done
  exit 1
}
# --send Text to $1, with --verbose so that a send that went out says so;
# sets status and took (whole seconds).
send() {
  status=0
  started=$(date +%s)
  "$exe" --verbose --send Text --port "$1" </dev/null >"$tmp/prog.out" 2>"$tmp/prog.err" || status=$?
  took=$(($(date +%s) - started))
}
# Exit 1, nothing on standard output, and on standard error one of the
# failure lines $2 and $3 (the open's or the write's: a server may speak
# after the open's short look), then the hint $4. $1 names the case.
expect_failure() {
  [ "$status" -eq 1 ] || fail_with_output "$1: exit code $status, expected 1"
  [ ! -s "$tmp/prog.out" ] || fail_with_output "$1: said something was sent"
  first=$(head -n 1 "$tmp/prog.err")
  [ "$first" = "$2" ] || [ "$first" = "$3" ] || fail_with_output "$1: not the failure expected"
  [ "$(sed -n 2p "$tmp/prog.err")" = "$4" ] || fail_with_output "$1: not the hint expected"
  [ "$(wc -l <"$tmp/prog.err")" -eq 2 ] || fail_with_output "$1: more than the failure and its hint"
}
expect_line() {
  seen=$(ask read)
  [ "$seen" = "$1" ] || fail_with_output "$2: the line carried $seen, expected $1"
}

# socket:// to ser2net's telnet accepter: it opens with telnet's requests.
accepter="telnet(rfc2217),tcp"
start_server "ser2net's telnet accepter" "$tmp/ser2net.log"
name="socket://127.0.0.1:$port"
send "$name"
expect_failure "socket:// to RFC 2217" \
  "kalimbor: $name: Unable to open com port (win error code: 71)" \
  "kalimbor: $name: WriteFile function failed (win error code: 71)" \
  "The server speaks telnet, as an RFC 2217 server does: use an rfc2217:// name for this port."
expect_line none "socket:// to RFC 2217"
echo "socket:// to ser2net's RFC 2217 accepter: exit 1, $(head -n 1 "$tmp/prog.err" | sed "s/^kalimbor: [^ ]*: //"), the hint, nothing on the line"

LANG=sk_SK.UTF-8
send "$name"
LANG=C.UTF-8
expect_failure "socket:// to RFC 2217, in Slovak" \
  "kalimbor: $name: Nepodarilo sa otvoriť sériový port (kód chyby: 71)" \
  "kalimbor: $name: Nepodarilo sa odoslať údaje na port (kód chyby: 71)" \
  "Server komunikuje cez telnet ako server RFC 2217: pre tento port použite názov rfc2217://."
expect_line none "socket:// to RFC 2217, in Slovak"
echo "the same in Slovak with LANG=sk_SK.UTF-8"

# The right name for it still sends.
send "rfc2217://127.0.0.1:$port"
[ "$status" -eq 0 ] || fail_with_output "rfc2217:// to RFC 2217: exit code $status"
expect_line 0054657874ff "rfc2217:// to RFC 2217"
stop_server
echo "rfc2217:// to the same accepter: exit 0, the frame exact"

# rfc2217:// to ser2net's raw accepter, whose device says nothing: the
# program waits for the server's first words, which never come.
accepter=tcp
start_server "ser2net's raw accepter" "$tmp/ser2net.log"
name="rfc2217://127.0.0.1:$port"
send "$name"
expect_failure "rfc2217:// to raw TCP" \
  "kalimbor: $name: Unable to open com port (win error code: 110)" \
  "kalimbor: $name: Unable to open com port (win error code: 110)" \
  "The server does not answer: it may still be serving another client, or be switched off or out of reach."
expect_line none "rfc2217:// to raw TCP"
[ "$took" -ge 4 ] && [ "$took" -le 30 ] || fail_with_output "rfc2217:// to raw TCP took $took s"
echo "rfc2217:// to ser2net's raw accepter: exit 1 after $took s with a time-out, no byte on the line"

# The device talks: its bytes are no telnet.
[ "$(ask chatter on)" = ok ]
send "$name"
expect_failure "rfc2217:// to raw TCP, a talking device" \
  "kalimbor: $name: Unable to open com port (win error code: 93)" \
  "kalimbor: $name: Unable to open com port (win error code: 93)" \
  "The server does not speak RFC 2217: use a socket:// name for a raw TCP port."
expect_line none "rfc2217:// to raw TCP, a talking device"
echo "the same to a device that talks: exit 1, no RFC 2217, no byte on the line"

# What the talking device sends is never taken for telnet under socket://.
send "socket://127.0.0.1:$port"
[ "$status" -eq 0 ] || fail_with_output "socket:// to raw TCP, a talking device: exit code $status"
grep -qxF "kalimbor: sent \"Text\" to socket://127.0.0.1:$port" "$tmp/prog.out" ||
  fail_with_output "socket:// to raw TCP, a talking device: not said to be sent"
[ "$(ask chatter off)" = ok ]
expect_line 0054657874ff "socket:// to raw TCP, a talking device"
echo "socket:// to the same accepter, the device talking: exit 0, the frame exact"

stop_server
stop_device
