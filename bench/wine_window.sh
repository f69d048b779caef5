#!/bin/bash
# The window's start under Wine beside the Linux window's, in one run: the
# same measure as bench/startup.sh (startup_bench: fork to the MapNotify of
# the program's window, on an X server without a window manager), with
# kalimborw.exe under Wine as the program and the Linux kalimbor as the
# other, alternately, on one Xvfb, inside wine-run (its own namespace and
# prefix, the X server its own). Prints the figures; judges nothing.
#
#   bench/wine_window.sh LINUX_BUILD WINDOWS_BUILD [RUNS]   (RUNS of each, default 11)
#
# LINUX_BUILD with -DKALIMBOR_BENCH=ON (startup_bench), WINDOWS_BUILD from
# scripts/windows. Wine's server and desktop are up before the first run,
# as on a till where Windows has started. The targets startup_bench prints
# are those of the program against a bare Qt window, not of this pair.
set -eu
if [[ ${1:-} != --inside ]]; then
  if (($# < 2 || $# > 3)); then
    echo "usage: $0 LINUX_BUILD WINDOWS_BUILD [RUNS]" >&2
    exit 2
  fi
  linux=$(realpath "$1")
  windows=$(realpath "$2")
  for file in "$linux/kalimbor" "$linux/bench/startup_bench" "$windows/kalimborw.exe"; do
    [[ -x $file || -f $file ]] || { echo "$file is missing" >&2; exit 2; }
  done
  here=$(dirname "$(realpath "$0")")
  exec "$here/../tests/support/wine/wine-run" --xvfb --limit 900 -- "$(realpath "$0")" --inside "$linux" "$windows" "${3:-11}"
fi
. "$(dirname "$(realpath "$0")")/../tests/support/wine/inside_wine_run.sh"
linux=$2
windows=$3
runs=$4
# startup_bench starts a program with an environment of its own: the
# Windows program's starter carries Wine's.
starter=$TMPDIR/kalimborw
{
  echo '#!/bin/sh'
  for name in WINEPREFIX TMPDIR WINEDEBUG WINEDLLOVERRIDES WINEARCH PATH; do
    printf 'export %s=%q\n' "$name" "${!name}"
  done
  printf 'exec wine %q\n' "$windows/kalimborw.exe"
} >"$starter"
chmod +x "$starter"
# Wine's desktop up first, as Windows is at a till.
wine cmd /c exit >/dev/null 2>&1
echo "display $DISPLAY, no window manager; the program: kalimborw.exe under $(wine --version); the other: the Linux window"
"$linux/bench/startup_bench" "$starter" "$linux/kalimbor" "$runs"
