#!/bin/bash
# A script's send on Windows beside Linux's, in one run: kalimbor.exe --send
# under Wine to the pretend device's COM1 (a pseudo-terminal lent modem
# lines), and the Linux kalimbor --send to the same pseudo-terminal, rounds
# interleaved; each beside the start and exit of the same program with
# --version (under Wine: a Windows process's start). Every run goes through
# tests/support/wine/wine-run. Prints the medians, the fastest and the
# slowest of the time from the start to the exit, and how many frames never
# reached the device; it judges nothing.
#
#   bench/wine_send.sh BUILD_DIR WINDOWS_BUILD_DIR [ROUNDS]    (ROUNDS: default 15)
set -u
if [[ ${1:-} != --inside ]]; then
  if (($# < 2 || $# > 3)); then
    echo "usage: $0 BUILD_DIR WINDOWS_BUILD_DIR [ROUNDS]" >&2
    exit 2
  fi
  rounds=${3:-15}
  [[ $rounds =~ ^[1-9][0-9]*$ ]] || { echo "$0: ROUNDS is no number: $rounds" >&2; exit 2; }
  linux=$(realpath "$1/kalimbor")
  windows=$(realpath "$2/kalimbor.exe")
  host=$(realpath "$2/tests/support/wine/host")
  for file in "$linux" "$windows" "$host/wine_com_device" "$host/libkalimbor_modem_lines.so"; do
    [[ -x $file || -f $file ]] || { echo "$0: $file is missing: build both first" >&2; exit 2; }
  done
  here=$(cd "$(dirname "$0")" && pwd)
  exec "$here/../tests/support/wine/wine-run" --limit $((60 + rounds * 20)) \
    --device "$host/wine_com_device" --preload "$host/libkalimbor_modem_lines.so" \
    -- "$here/wine_send.sh" --inside "$linux" "$windows" "$rounds"
fi

# Inside wine-run.
linux=$2
windows=$3
rounds=$4
. "$(dirname "$0")/../tests/support/wine/wine_common.sh"
device_open
# COM1's pseudo-terminal, as wine-run mapped it.
pty=$(wine reg query 'HKLM\Software\Wine\Ports' /v COM1 2>/dev/null | tr -d '\r' | awk '$1 == "COM1" { print $3 }')
[[ $pty == /dev/pts/* ]] || fail "COM1 is mapped to no pseudo-terminal: '$pty'"
# The Linux program's places of its own, no holder among them.
export XDG_CONFIG_HOME=$tmp/config XDG_RUNTIME_DIR=$tmp/run
mkdir -p "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
unset DISPLAY WAYLAND_DISPLAY
frame=00446f6272fd206465f2ff

# Milliseconds of one run of "$@", in `took`; its exit code in `status`.
timed() {
  local start=$EPOCHREALTIME
  status=0
  timeout -k 5 60 "$@" </dev/null >/dev/null 2>"$tmp/err" || status=$?
  local end=$EPOCHREALTIME
  took=$(((${end/./} - ${start/./}) / 1000))
}
declare -A times=() lost=()
measure() {
  local what=$1 expect=$2
  shift 2
  timed "$@"
  [ "$status" -eq 0 ] || fail "$what: exit code $status: $(cat "$tmp/err")"
  times[$what]+="$took "
  if [ -n "$expect" ]; then
    [ "$(device_read)" = "$expect" ] || lost[$what]=$((${lost[$what]:-0} + 1))
  fi
}

# One round of each first, unmeasured: the files in the page cache.
wine "$windows" --send "Dobrý deň" --port COM1 </dev/null >/dev/null 2>&1
"$linux" --send "Dobrý deň" --port "$pty" </dev/null >/dev/null 2>&1
device_read >/dev/null
for _ in $(seq "$rounds"); do
  measure "Windows --send" $frame wine "$windows" --send "Dobrý deň" --port COM1
  measure "Linux --send" $frame "$linux" --send "Dobrý deň" --port "$pty"
  measure "Windows --version" "" wine "$windows" --version
  measure "Linux --version" "" "$linux" --version
done

figures() {
  printf '%s\n' $1 | sort -n | awk '{ v[NR] = $1 } END { printf "median %5d ms   fastest %5d ms   slowest %5d ms", v[int((NR + 1) / 2)], v[1], v[NR] }'
}
echo "A script's send of \"Dobrý deň\" (11 bytes, 11.5 ms at 9600 baud after the 50 ms pause), $rounds rounds, interleaved:"
for what in "Windows --send" "Linux --send" "Windows --version" "Linux --version"; do
  printf '  %-18s %s' "$what" "$(figures "${times[$what]}")"
  case $what in
    *--send) printf '   frames lost %d of %d' "${lost[$what]:-0}" "$rounds" ;;
  esac
  printf '\n'
done
echo "(under Wine: kalimbor.exe to COM1 on the pseudo-terminal $pty, with the wineserver running; Linux: build's kalimbor to the same pseudo-terminal)"
