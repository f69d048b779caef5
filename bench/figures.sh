#!/bin/sh
# Every start-up and send figure in one run, each beside its reference: the
# window against a bare Qt window (bench/startup.sh), and a script's send to
# a pseudo-terminal, over RFC 2217 and over raw TCP (send_bench). Prints
# figures and judges nothing.
#
#   bench/figures.sh BUILD_DIR [ROUNDS]    (a build with -DKALIMBOR_BENCH=ON)
set -eu
if [ $# -lt 1 ] || [ $# -gt 2 ]; then
  echo "usage: $0 BUILD_DIR [ROUNDS]" >&2
  exit 2
fi
here=$(dirname "$0")
echo "== the window's start-up and memory"
"$here/startup.sh" "$1" ${2:+"$2"}
echo
echo "== a script's send"
"$1/bench/send_bench" "$1/kalimbor" ${2:+"$2"}
