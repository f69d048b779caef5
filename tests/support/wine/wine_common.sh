# What the script tests under Wine share, sourced inside wine-run (which
# makes the prefix, the namespace and the pretend device): a folder of the
# test's own, the pretend device's commands, a run of a Windows program with
# its outputs kept, and the places Windows names.
#   . tests/support/wine/wine_common.sh
. "$(dirname "${BASH_SOURCE:-$0}")/inside_wine_run.sh"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
trap 'exit 1' INT TERM HUP

fail() {
  echo "FAIL: $*" >&2
  exit 1
}
# The failure with what the last run printed.
fail_with_output() {
  echo "FAIL: $*" >&2
  for f in out err; do [ -s "$tmp/prog.$f" ] && sed "s/^/  $f: /" "$tmp/prog.$f" >&2; done
  exit 1
}

# The pretend device (tests/support/wine/com_device.cpp), one connection
# for the whole test; each command gets its one line back.
device_open() {
  [ -n "${KALIMBOR_COM_DEVICE:-}" ] || fail "no pretend device (wine-run --device)"
  exec 3<>"/dev/tcp/${KALIMBOR_COM_DEVICE%:*}/${KALIMBOR_COM_DEVICE#*:}" || fail "the pretend device does not answer"
}
ask() {
  local answer
  printf '%s\n' "$*" >&3
  IFS= read -r -t 30 answer <&3 || fail "the pretend device did not answer '$*'"
  printf '%s\n' "$answer"
}
# What the port sent since the last read, once nothing more comes for 300
# ms, as hex; "none" for nothing.
device_read() { ask read 1000000 300; }
expect_frame() {
  local seen
  seen=$(device_read)
  [ "$seen" = "$1" ] || fail_with_output "$2: the line carried $seen, expected $1"
}

# Runs a Windows program under this Wine, bounded, its standard input from
# $tmp/in.txt (empty unless a case wrote it, and removed after), its
# outputs in $tmp/prog.out and $tmp/prog.err; sets status.
run_exe() {
  status=0
  [ -e "$tmp/in.txt" ] || : >"$tmp/in.txt"
  timeout -k 5 60 wine "$@" <"$tmp/in.txt" >"$tmp/prog.out" 2>"$tmp/prog.err" || status=$?
  rm -f "$tmp/in.txt"
}

# A Windows path as a path of this machine.
unix_path() { winepath -u "$1" 2>/dev/null; }
# What the Windows variable NAME holds, as Windows programs see it.
windows_variable() { wine cmd /c "echo %$1%" 2>/dev/null | tr -d '\r'; }
