#!/bin/sh
# Fuzzes the readers of outside bytes with libFuzzer under the address and
# undefined-behaviour sanitizers, each for a bounded time: the MO reader,
# from seeds made by msgfmt out of the test fixtures and broken by hand, for
# SECONDS; the cleaning of sysfs values (a USB device's own strings), the
# telnet client fed what a network server sends, the UTF-8 check, the
# remembered port's INI file, the status JSON sent to an MQTT broker, the payloads a broker sends (plain
# text or JSON with its time) and the command line's arguments (what the
# parse gives back is what went in; any list of them is read into one line
# of error or into ports of UTF-8), each for a third of that. They run
# side by side, so the whole run takes SECONDS. A crash, a sanitizer
# report or a leak fails it.
#   tests/fuzz/run.sh [BUILD_DIR [SECONDS]]
set -eu
root=$(cd "$(dirname "$0")/../.." && pwd)
out=${1:-build-fuzz}
seconds=${2:-60}
mkdir -p "$out/seeds" "$out/corpus"

# Starts fuzzer $1 with the options after it in the background, its output
# to $out/$1.log; finish waits for every one and fails for any that failed.
# Each has twice its time and two minutes more: a fuzzer that hangs past
# its -max_total_time is ended (exit code 124), not waited for.
running=
start() {
  name=$1
  shift
  timeout -k 10 $((seconds * 2 + 120)) "$out/$name" "$@" >"$out/$name.log" 2>&1 &
  running="$running $name:$!"
}
finish() {
  failed=
  for job in $running; do
    name=${job%%:*}
    if wait "${job#*:}"; then
      echo "$name: $(grep -E '^stat::number_of_executed_units' "$out/$name.log" | sed 's/.*: *//') runs, no finding"
    else
      echo "$name FAILED:" >&2
      tail -n 60 "$out/$name.log" >&2
      failed="$failed $name"
    fi
  done
  [ -z "$failed" ] || { echo "fuzzing found something in:$failed" >&2; exit 1; }
}

clang++-14 -std=c++20 -O1 -g -Wall -Wextra -Werror -fsanitize=fuzzer,address,undefined \
  -fno-sanitize-recover=undefined -I "$root/src" \
  "$root/tests/fuzz/mo_catalog_fuzz.cpp" "$root/src/catalogue/mo_catalog.cpp" "$root/src/catalogue/catalogue.cpp" \
  "$root/src/catalogue/environment_posix.cpp" "$root/src/base/own_directory_linux.cpp" \
  "$root/src/base/regular_file_linux.cpp" "$root/src/base/unique_fd_posix.cpp" "$root/src/base/error_text_posix.cpp" \
  "$root/src/base/thread_check.cpp" "$root/src/base/utf8.cpp" -DKALIMBOR_THREAD_CHECKS=1 \
  -o "$out/mo_catalog_fuzz"

seeds=$out/seeds
for po in "$root"/tests/fixtures/catalogue/*.po; do
  name=$(basename "$po" .po)
  msgfmt -o "$seeds/$name.mo" "$po"
  msgfmt --endianness=big -o "$seeds/$name-big.mo" "$po"
  msgfmt --no-hash -o "$seeds/$name-nohash.mo" "$po"
done
good=$seeds/sk_default.mo
# Overwrites the 32-bit word at byte $3 of a copy of the good file, named $1,
# with the four bytes $2 (printf escapes).
broken() {
  cp "$good" "$seeds/$1.mo"
  printf "$2" | dd of="$seeds/$1.mo" bs=1 seek="$3" conv=notrunc status=none
}
head -c 27 "$good" >"$seeds/short-header.mo"
head -c 100 "$good" >"$seeds/truncated.mo"
broken bad-magic 'XXXX' 0
broken revision-1 '\000\000\001\000' 4
broken many-strings '\377\377\377\377' 8
broken table-past-end '\360\377\377\177' 16
broken hash-past-end '\360\377\377\177' 24
broken string-past-end '\360\377\377\177' 32
broken length-past-end '\377\377\377\377' 28

start mo_catalog_fuzz -max_total_time="$seconds" -max_len=8192 -timeout=10 -rss_limit_mb=2048 \
  -dict="$root/tests/fuzz/mo.dict" -print_final_stats=1 "$out/corpus" "$seeds"

clang++-14 -std=c++20 -O1 -g -Wall -Wextra -Werror -fsanitize=fuzzer,address,undefined \
  -fno-sanitize-recover=undefined -I "$root/src" \
  "$root/tests/fuzz/printable_fuzz.cpp" "$root/src/comm/posix/printable.cpp" "$root/src/base/utf8.cpp" -o "$out/printable_fuzz"
mkdir -p "$out/printable-corpus"
start printable_fuzz -max_total_time="$((seconds / 3))" -max_len=300 -timeout=10 -rss_limit_mb=2048 \
  -print_final_stats=1 "$out/printable-corpus"

clang++-14 -std=c++20 -O1 -g -Wall -Wextra -Werror -fsanitize=fuzzer,address,undefined \
  -fno-sanitize-recover=undefined -I "$root/src" \
  "$root/tests/fuzz/telnet_fuzz.cpp" "$root/src/comm/net/telnet.cpp" -o "$out/telnet_fuzz"
mkdir -p "$out/telnet-seeds" "$out/telnet-corpus"
# ser2net's greeting, answers and notices, and a subnegotiation left open.
printf '\000\377\373\003\377\375\003\377\373\001\377\376\001\377\375\000\377\373\000\377\375\054' \
  >"$out/telnet-seeds/greeting"
printf '\003\001\002\003\377\372\054\145\000\000\045\200\377\360\377\372\054\153\042\377\360' \
  >"$out/telnet-seeds/answers"
printf '\000\377\372\054\145AAAAAAAA\377\377\377' >"$out/telnet-seeds/open"
start telnet_fuzz -max_total_time="$((seconds / 3))" -max_len=4096 -timeout=10 -rss_limit_mb=2048 \
  -dict="$root/tests/fuzz/telnet.dict" -print_final_stats=1 "$out/telnet-corpus" "$out/telnet-seeds"

clang++-14 -std=c++20 -O1 -g -Wall -Wextra -Werror -fsanitize=fuzzer,address,undefined \
  -fno-sanitize-recover=undefined -I "$root/src" \
  "$root/tests/fuzz/utf8_fuzz.cpp" "$root/src/base/utf8.cpp" -o "$out/utf8_fuzz"
mkdir -p "$out/utf8-seeds" "$out/utf8-corpus"
# Each boundary: the last of each length, a surrogate, past U+10FFFF, an
# overlong form, a cut sequence.
printf 'A\177\302\200\337\277\340\240\200\357\277\277\360\220\200\200\364\217\277\277' >"$out/utf8-seeds/edges"
printf '\355\240\200' >"$out/utf8-seeds/surrogate"
printf '\364\220\200\200' >"$out/utf8-seeds/past-max"
printf '\300\257\340\200\257' >"$out/utf8-seeds/overlong"
printf 'Dobr\303' >"$out/utf8-seeds/cut"
start utf8_fuzz -max_total_time="$((seconds / 3))" -max_len=64 -timeout=10 -rss_limit_mb=2048 \
  -print_final_stats=1 "$out/utf8-corpus" "$out/utf8-seeds"

clang++-14 -std=c++20 -O1 -g -Wall -Wextra -Werror -fsanitize=fuzzer,address,undefined \
  -fno-sanitize-recover=undefined -I "$root/src" \
  "$root/tests/fuzz/status_json_fuzz.cpp" "$root/src/mqtt/status.cpp" "$root/src/base/utf8.cpp" -o "$out/status_json_fuzz"
mkdir -p "$out/status-seeds" "$out/status-corpus"
# Every field there, with a quote, a backslash, a control character, a
# character outside the BMP and a broken sequence among them.
printf '\077\014/dev/ttyUSB0\012Zatvoren\303\251\0242026-12-19T14:05:00Z"\\\001\360\237\230\200\377x' >"$out/status-seeds/all"
start status_json_fuzz -max_total_time="$((seconds / 3))" -max_len=600 -timeout=10 -rss_limit_mb=2048 \
  -print_final_stats=1 "$out/status-corpus" "$out/status-seeds"

clang++-14 -std=c++20 -O1 -g -Wall -Wextra -Werror -fsanitize=fuzzer,address,undefined \
  -fno-sanitize-recover=undefined -I "$root/src" \
  "$root/tests/fuzz/payload_fuzz.cpp" "$root/src/mqtt/payload.cpp" -o "$out/payload_fuzz"
mkdir -p "$out/payload-seeds" "$out/payload-corpus"
# Plain, the JSON form with every escape and an offset, and a time alone.
printf 'Vitajte\r\n' >"$out/payload-seeds/plain"
printf '{"text": "\\u0160\\ud83d\\ude00 \\"\\\\\\/\\b\\f\\n\\r\\t", "at": "2026-12-19T13:00:00.250+01:00"}' \
  >"$out/payload-seeds/json"
printf '2026-02-28T23:59:59.999-23:59' >"$out/payload-seeds/time"
start payload_fuzz -max_total_time="$((seconds / 3))" -max_len=4096 -timeout=10 -rss_limit_mb=2048 \
  -dict="$root/tests/fuzz/payload.dict" -print_final_stats=1 "$out/payload-corpus" "$out/payload-seeds"

clang++-14 -std=c++20 -O1 -g -Wall -Wextra -Werror -fsanitize=fuzzer,address,undefined \
  -fno-sanitize-recover=undefined -I "$root/src" \
  "$root/tests/fuzz/ini_fuzz.cpp" "$root/src/config/ini_file.cpp" "$root/src/base/utf16.cpp" \
  "$root/src/base/utf8.cpp" -o "$out/ini_fuzz"
mkdir -p "$out/ini-seeds" "$out/ini-corpus"
# As Qt's settings write the file, with other sections and types; a line
# joined by quotes and by a backslash; a section's line without its "]".
printf '[General]\nx=1\n\n[port]\nbefore="a, b"\nlast=\\"q\\" @@x \\x41\\101\n\n[s%%20w]\nk=@Variant(\\0)\n' \
  >"$out/ini-seeds/qt"
printf '\357\273\277; comment\r\n[port]\r\nlast="two\nlines" ; more\r\nx=a\\\r\nb\r\n' >"$out/ini-seeds/joined"
printf '[port\nlast=COM1\n[a]\n' >"$out/ini-seeds/unclosed"
start ini_fuzz -max_total_time="$((seconds / 3))" -max_len=2048 -timeout=10 -rss_limit_mb=2048 \
  -print_final_stats=1 "$out/ini-corpus" "$out/ini-seeds"

# The command line's arguments, plain C++ as the program builds it.
clang++-14 -std=c++20 -O1 -g -Wall -Wextra -Werror -fsanitize=fuzzer,address,undefined \
  -fno-sanitize-recover=undefined -I "$root/src" -DKALIMBOR_VERSION='"fuzz"' \
  "$root/tests/fuzz/command_line_fuzz.cpp" "$root/src/cli/command_line.cpp" "$root/src/comm/net_name.cpp" \
  "$root/src/cli/command_line_posix.cpp" "$root/src/mqtt/settings.cpp" "$root/src/base/regular_file_linux.cpp" \
  "$root/src/base/unique_fd_posix.cpp" \
  "$root/src/base/utf8.cpp" "$root/src/base/utf16.cpp" -o "$out/command_line_fuzz"
mkdir -p "$out/command-line-seeds" "$out/command-line-corpus"
# A character past the BMP whose low surrogate is U+DC80, one followed by a
# byte that is not UTF-8, and a name that is not UTF-8 at all.
printf '/tmp/\360\237\222\200' >"$out/command-line-seeds/astral"
printf 'shop/\360\237\222\200\200' >"$out/command-line-seeds/astral-then-byte"
printf 'till\377x' >"$out/command-line-seeds/not-utf8"
# An argument list, split at its NULs: short options run together, a value
# after "=", "--" and what follows it.
printf -- '-hv\000--port=COM1\000--send\000-x\000--\000--bogus' >"$out/command-line-seeds/list"
start command_line_fuzz -max_total_time="$((seconds / 3))" -max_len=64 -timeout=10 -rss_limit_mb=2048 \
  -print_final_stats=1 "$out/command-line-corpus" "$out/command-line-seeds"

finish
