#!/bin/sh
# The real program's command line, with no display at all: what prints and
# exits never starts the window system (a window would need DISPLAY and
# fail). --list-ports runs in a private mount namespace whose /sys and /dev
# are tmpfs of the test's own, holding one made-up USB adapter.
#   command_line_program_test.sh KALIMBOR VERSION USAGE
# (USAGE: the help as it has always been printed, byte for byte)
set -eu
exe=$1
version=$2
usage=$3
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
trap 'exit 1' INT TERM HUP
unset DISPLAY WAYLAND_DISPLAY QT_QPA_PLATFORM
XDG_CONFIG_HOME=$tmp/config
export XDG_CONFIG_HOME
fail() {
  echo "FAIL: $*" >&2
  for f in out err; do [ -s "$tmp/$f" ] && sed "s/^/  $f: /" "$tmp/$f" >&2; done
  exit 1
}

# Runs the program with the arguments given, for 60 s at most (then exit
# code 124); sets status.
run() {
  status=0
  timeout -k 5 60 "$exe" "$@" >"$tmp/out" 2>"$tmp/err" || status=$?
}

# The program without its window is plain C++: it links no Qt and no ICU.
qt=$(ldd "$exe" | grep -oE 'lib(Qt|icu)[^ ]*' | sort -u | tr '\n' ' ')
[ -z "$qt" ] || fail "the program links $qt"

run --help
[ "$status" -eq 0 ] || fail "--help: exit code $status"
[ "$(head -n 1 "$tmp/out")" = "Usage: kalimbor [options]" ] || fail "--help: no usage on standard output"
grep -q -- "--port NAME" "$tmp/out" || fail "--help: no --port"
grep -q -- "--send TEXT" "$tmp/out" || fail "--help: no --send"
cmp -s "$tmp/out" "$usage" || fail "--help: not the help it has always printed: $(diff "$usage" "$tmp/out")"
[ ! -s "$tmp/err" ] || fail "--help: something on standard error"
for help in -h --h -hv -vh; do
  run "$help"
  if [ "$status" -ne 0 ] || ! cmp -s "$tmp/out" "$usage"; then fail "$help: exit code $status, or not the help"; fi
done

run --version
[ "$status" -eq 0 ] && [ "$(cat "$tmp/out")" = "kalimbor $version" ] || fail "--version: exit code $status"

# Nothing printed is no success.
for option in --help --version; do
  status=0
  timeout -k 5 60 "$exe" "$option" >/dev/full 2>/dev/null || status=$?
  [ "$status" -eq 1 ] || fail "$option into a full disk: exit code $status, expected 1"
  # Into a pipe whose reader is gone: a failed write, not a death by SIGPIPE.
  status=$(python3 -c 'import os, subprocess, sys
r, w = os.pipe()
os.close(r)
print(subprocess.run([sys.argv[1], sys.argv[2]], stdout=w, stderr=subprocess.DEVNULL, timeout=60).returncode)' "$exe" "$option")
  [ "$status" -eq 1 ] || fail "$option into a closed pipe: exit code $status, expected 1 (-13 is SIGPIPE)"
done

for bad in "--bogus|kalimbor: unknown option '--bogus'" "--port|kalimbor: missing value after '--port'"; do
  option=${bad%%|*}
  run "$option"
  [ "$status" -eq 2 ] || fail "$option: exit code $status, expected 2"
  [ "$(head -n 1 "$tmp/err")" = "${bad#*|}" ] || fail "$option: the first line of standard error"
  [ "$(sed -n 2p "$tmp/err")" = "Usage: kalimbor [options]" ] || fail "$option: no usage after the error"
  tail -n +2 "$tmp/err" | cmp -s - "$usage" || fail "$option: not the whole usage after the error"
  [ ! -s "$tmp/out" ] || fail "$option: something on standard output"
done
# An argument's bytes as the kernel hands them over: what is not UTF-8
# shows as "?", a letter as itself, a control as "?". Each row: the
# argument and the error line, as printf formats.
for bad in "a\\377b|kalimbor: unexpected argument 'a?b'" \
  "-\\303\\251|kalimbor: unknown option '-\\303\\251'" \
  "--a\\001z|kalimbor: unknown option '--a?z'"; do
  # shellcheck disable=SC2059 # the row's bytes are printf escapes on purpose
  argument=$(printf -- "${bad%%|*}") expected=$(printf -- "${bad#*|}")
  run "$argument"
  [ "$status" -eq 2 ] || fail "${bad%%|*}: exit code $status, expected 2"
  [ "$(head -n 1 "$tmp/err")" = "$expected" ] || fail "${bad%%|*}: the first line of standard error"
done
# --send's usage errors come before any port is looked at; a port is given
# all the same, one that is nowhere, so no run can reach COM1.
nowhere=$tmp/no-port
for bad in "missing value after '--send'|--port $nowhere --send" \
  "--send needs a text|--port $nowhere --send=" \
  "--send and --list-ports cannot go together|--port $nowhere --send x --list-ports" \
  "--send takes one --port|--port $nowhere --port $nowhere-2 --send x" \
  "--send given more than once|--port $nowhere --send x --send y"; do
  # shellcheck disable=SC2086 # the arguments are split on purpose
  run ${bad#*|}
  [ "$status" -eq 2 ] || fail "${bad#*|}: exit code $status, expected 2"
  [ "$(head -n 1 "$tmp/err")" = "kalimbor: ${bad%%|*}" ] || fail "${bad#*|}: the first line of standard error"
  [ "$(sed -n 2p "$tmp/err")" = "Usage: kalimbor [options]" ] || fail "${bad#*|}: no usage after the error"
  [ ! -s "$tmp/out" ] || fail "${bad#*|}: something on standard output"
done
# Help wins over --send: printed, nothing sent.
run --port "$nowhere" --send x --help
[ "$status" -eq 0 ] && [ "$(head -n 1 "$tmp/out")" = "Usage: kalimbor [options]" ] || fail "--send with --help"
echo "help, version and usage errors: printed without a display or Qt, exit codes 0 and 2"

# The window without a display: one line before Qt is asked for anything,
# exit code 1; the time it takes is printed, within a bound that only
# catches a hang.
started=$(date +%s%N)
status=0
timeout 20 "$exe" >"$tmp/out" 2>"$tmp/err" || status=$?
took=$((($(date +%s%N) - started) / 1000000))
[ "$status" -eq 1 ] || fail "no display: exit code $status, expected 1"
[ "$(cat "$tmp/err")" = "kalimbor: no display (DISPLAY and WAYLAND_DISPLAY are unset); to send from a script use --send" ] ||
  fail "no display: not the one line"
[ ! -s "$tmp/out" ] || fail "no display: something on standard output"
# A display named where no X server listens: Qt finds out, the program
# still says it in one line.
status=0
DISPLAY=:4093 timeout 20 "$exe" --port /dev/ttyUSB0 >"$tmp/out" 2>"$tmp/err" || status=$?
[ "$status" -eq 1 ] || fail "a display without a server: exit code $status, expected 1"
[ "$(cat "$tmp/err")" = "kalimbor: the display :4093 cannot be used; to send from a script use --send" ] ||
  fail "a display without a server: not the one line"
echo "no display: exit code 1 and one line, in $took ms"

# --list-ports on a made-up machine. The namespace is checked before any
# mount: never over the machine's own /sys and /dev.
made_up_machine() {
timeout -k 5 60 unshare -m --propagation private sh -eu -c '
  [ "$(readlink /proc/self/ns/mnt)" != "$(readlink /proc/$PPID/ns/mnt)" ] || { echo "not in a namespace of its own" >&2; exit 3; }
  mount -t tmpfs kalimbor-sys /sys
  mount -t tmpfs kalimbor-dev /dev
  usb=/sys/devices/pci0000:00/0000:00:14.0/usb1/1-2
  tty=$usb/1-2:1.0/ttyUSB0
  mkdir -p /sys/class/tty /sys/bus/usb-serial "$tty/tty/ttyUSB0" /dev/serial/by-id
  printf "0403\n" >"$usb/idVendor"; printf "6001\n" >"$usb/idProduct"
  printf "FTDI\n" >"$usb/manufacturer"; printf "FT232R USB UART\n" >"$usb/product"; printf "A5XK3RJT\n" >"$usb/serial"
  ln -s /sys/bus/usb-serial "$tty/subsystem"
  ln -s "$tty" "$tty/tty/ttyUSB0/device"
  ln -s "$tty/tty/ttyUSB0" /sys/class/tty/ttyUSB0
  mknod /dev/ttyUSB0 c 188 0
  ln -s ../../ttyUSB0 /dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A5XK3RJT-if00-port0
  exec "$0" --list-ports' "$exe"
}
made_up_machine >"$tmp/out" 2>"$tmp/err" || fail "--list-ports: exit code $?"
# The window's list, by the names --port takes: COM1 and COM2 first (no
# chip behind either here), then the adapter.
printf 'COM1\t\nCOM2\t\n/dev/ttyUSB0\tFTDI FT232R USB UART (A5XK3RJT), /dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A5XK3RJT-if00-port0\n' >"$tmp/expected"
cmp -s "$tmp/out" "$tmp/expected" || fail "--list-ports printed something else: $(cat -A "$tmp/out")"
status=0
made_up_machine >/dev/full 2>"$tmp/err" || status=$?
[ "$status" -eq 1 ] || fail "--list-ports into a full disk: exit code $status, expected 1"
echo "--list-ports: the window's list, one line a port, the name, a tab, the description; exit code 1 when it cannot be written"
