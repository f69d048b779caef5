#!/bin/bash
# Form C the Windows way (the system's NormalizeString, Wine's here) beside
# the Linux way (Debian's libutf8proc): the two tables of nfc_table, every
# code point of the Basic Multilingual Plane and every decomposed form of a
# windows-1250 letter, must be the same line for line. Run by wine-run,
# with the Linux build's table in KALIMBOR_WINE_HOST.
#   nfc_differential_test.sh NFC_TABLE.EXE
set -u
. "$(dirname "$0")/../support/wine/inside_wine_run.sh"
windows_table=$1
linux_table=$KALIMBOR_WINE_HOST/nfc_table
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

status=0
wine "$windows_table" >"$tmp/windows.crlf" 2>"$tmp/windows.err" || status=$?
[ "$status" -eq 0 ] || fail "the Windows table's program ended with $status: $(head -c 500 "$tmp/windows.err")"
# Its standard output is in text mode: each line ends in "\r\n" there.
tr -d '\r' <"$tmp/windows.crlf" >"$tmp/windows"
"$linux_table" >"$tmp/linux" || fail "the Linux table's program failed"
lines=$(wc -l <"$tmp/linux")
[ "$lines" -gt 65000 ] || fail "the Linux table has only $lines lines"
if ! cmp -s "$tmp/linux" "$tmp/windows"; then
  diff "$tmp/linux" "$tmp/windows" >"$tmp/diff"
  echo "FAIL: $(grep -c '^<' "$tmp/diff") of $lines lines differ (< Linux, > Windows); the first:" >&2
  head -n 20 "$tmp/diff" >&2
  exit 1
fi
echo "form C: the Windows way and the Linux way agree on each of the $lines texts"
