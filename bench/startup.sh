#!/bin/sh
# Start-up benchmark: the program against a bare window of plain Qt widgets,
# alternately, in an X server of its own without a window manager (so each
# window is mapped as a child of the root, with nothing in between). Prints
# the median time from fork to the window's map, the memory once it is up
# and the ratios; it judges nothing, so it exits 0 whatever the figures.
#
#   cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKALIMBOR_BENCH=ON
#   cmake --build build-bench
#   bench/startup.sh build-bench [RUNS]      RUNS of each, default 21
#
# Needs Xvfb (scripts/deps test installs it). An idle machine gives the
# steadiest figures.
set -eu
if [ $# -lt 1 ] || [ $# -gt 2 ]; then
  echo "usage: $0 BUILD_DIR [RUNS]" >&2
  exit 2
fi
build=$1
for program in "$build/kalimbor" "$build/bench/bare_window" "$build/bench/startup_bench"; do
  [ -x "$program" ] || { echo "$program is missing: build with -DKALIMBOR_BENCH=ON" >&2; exit 2; }
done

tmp=$(mktemp -d)
xvfb_pid=
cleanup() {
  [ -z "$xvfb_pid" ] || kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP

# Xvfb picks a free display number itself and writes it to fd 3.
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$tmp/display" 2>"$tmp/xvfb.log" &
xvfb_pid=$!
n=100
while [ ! -s "$tmp/display" ]; do
  n=$((n - 1))
  if [ "$n" -le 0 ] || ! kill -0 "$xvfb_pid" 2>/dev/null; then
    echo "Xvfb did not start: $(cat "$tmp/xvfb.log")" >&2
    exit 1
  fi
  sleep 0.1
done
DISPLAY=:$(cat "$tmp/display")
export DISPLAY
echo "display $DISPLAY, no window manager"

"$build/bench/startup_bench" "$build/kalimbor" "$build/bench/bare_window" ${2:+"$2"}
