#!/bin/sh
# `cmake --install` with a prefix other than the one the build was
# configured with: the display service's unit names the program where it
# is installed, whatever prefix the configure step had. Installed into
# staging directories with /usr and with a prefix of the test's own, each
# unit starts that prefix's program, and an instance of each, pointed at
# the staged program, passes systemd's own check without a word.
#   install_prefix_test.sh BUILD_DIR
set -eu
build=$(cd "$1" && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
trap 'exit 1' INT TERM HUP
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

configured=$(sed -n 's/^CMAKE_INSTALL_PREFIX:PATH=//p' "$build/CMakeCache.txt")
for prefix in /usr /opt/kalimbor-test-prefix; do
  stage=$tmp/stage$(echo "$prefix" | tr / _)
  DESTDIR=$stage cmake --install "$build" --prefix "$prefix" >"$tmp/install.log" 2>&1 ||
    fail "cmake --install --prefix $prefix: $(cat "$tmp/install.log")"
  unit=$stage$prefix/lib/systemd/system/kalimbor@.service
  [ -f "$unit" ] || fail "no unit at $unit"
  wanted="ExecStart=$prefix/bin/kalimbor --serve --port /dev/%I --socket-group dialout"
  grep -qx -- "$wanted" "$unit" ||
    fail "configured for $configured, installed into $prefix: the unit says $(grep '^ExecStart=' "$unit")"
  mkdir -p "$tmp/units"
  sed "s|$prefix/bin/kalimbor|$stage$prefix/bin/kalimbor|" "$unit" >"$tmp/units/kalimbor@ttyUSB0.service"
  systemd-analyze verify --man=no "$tmp/units/kalimbor@ttyUSB0.service" >"$tmp/verify.log" 2>&1 ||
    { cat "$tmp/verify.log" >&2; fail "systemd-analyze verify ($prefix)"; }
  [ ! -s "$tmp/verify.log" ] || { cat "$tmp/verify.log" >&2; fail "systemd-analyze verify ($prefix)"; }
  echo "configured for $configured, installed into $prefix: the unit starts $prefix/bin/kalimbor, and systemd-analyze verify says nothing"
done
