#!/bin/sh
# Every start-up, memory and send figure in one run, each beside its
# reference: the window against a bare Qt window (bench/startup.sh), the
# memory of the program without its window (memory_bench), and a script's
# send to a pseudo-terminal, over RFC 2217 and over raw TCP (send_bench).
# Given another build (the one before a change, built in a directory of its
# own), its memory and its sends are measured in the same rounds and
# printed beside this one's. Prints figures and judges nothing.
#
#   bench/figures.sh BUILD_DIR [ROUNDS [OTHER_BUILD_DIR]]    (builds with -DKALIMBOR_BENCH=ON)
set -eu
if [ $# -lt 1 ] || [ $# -gt 3 ]; then
  echo "usage: $0 BUILD_DIR [ROUNDS [OTHER_BUILD_DIR]]" >&2
  exit 2
fi
here=$(dirname "$0")
rounds=${2:-15}
other=${3:+$3/kalimbor}
if [ -n "$other" ] && [ ! -x "$other" ]; then
  echo "$other is missing" >&2
  exit 2
fi
echo "== the window's start-up and memory"
"$here/startup.sh" "$1" ${2:+"$2"}
echo
echo "== the memory of the program without its window"
"$1/bench/memory_bench" "$1/kalimbor" "${other:--}" "$(((rounds + 2) / 3))"
echo
echo "== a script's send"
"$1/bench/send_bench" "$1/kalimbor" "$rounds" ${other:+"$other"}
