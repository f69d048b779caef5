#!/bin/sh
# The manual page and the README say what the real program does. Every
# option --help prints has its entry in the manual page's OPTIONS and its
# row in the README's table. Every way the program exits with 2 is run
# from the table below, which names for each the manual page's words for
# it; a usage error's message in the sources that no row brings out fails
# the test, so a new one needs its row here and its words there. Nothing is
# opened: every port named is nowhere. With "windows" after the sources it
# checks kalimbor.exe under Wine (run inside wine-run): the rows of both
# platforms and Windows' own, against the sources Windows builds.
#   manual_page_program_test.sh KALIMBOR SOURCE_DIR [windows]
set -eu
exe=$1
src=$(cd "$2" && pwd)
platform=${3:-linux}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
trap 'exit 1' INT TERM HUP
unset DISPLAY WAYLAND_DISPLAY QT_QPA_PLATFORM LANG LC_ALL LC_MESSAGES
if [ "$platform" = windows ]; then
  . "$src/tests/support/wine/inside_wine_run.sh"
  # The program's folder in %APPDATA%, as it names it and as this machine
  # reaches it.
  shown_config=$(wine cmd /c 'echo %APPDATA%' 2>/dev/null | tr -d '\r')\\Kalimbor
  config=$(winepath -u "$shown_config")
  program() { wine "$exe" "$@"; }
else
  XDG_CONFIG_HOME=$tmp/config
  XDG_RUNTIME_DIR=$tmp/run
  export XDG_CONFIG_HOME XDG_RUNTIME_DIR
  mkdir -p "$XDG_RUNTIME_DIR"
  config=$XDG_CONFIG_HOME/kalimbor
  shown_config=$config
  program() { "$exe" "$@"; }
fi
messages=$config/messages.txt
shown_messages=$shown_config/messages.txt
[ "$platform" = windows ] && shown_messages=$shown_config\\messages.txt
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# The manual page as a reader sees it, a paragraph a line, single spaces.
MANWIDTH=10000 man --no-hyphenation --no-justification -l "$src/doc/kalimbor.1" 2>/dev/null |
  sed 's/^ *//; s/  */ /g' >"$tmp/manual"
[ -s "$tmp/manual" ] || fail "man cannot render doc/kalimbor.1"
sed -n '/^OPTIONS$/,/^SENDING FROM SCRIPTS$/p' "$tmp/manual" >"$tmp/options"

# Each option of --help: an entry of its own in OPTIONS ("--port name",
# "-h, --help"), and a row of the README's table.
program --help >"$tmp/help"
options=$(grep -o -- '--[a-z][a-z-]*' "$tmp/help" | sort -u)
[ -n "$options" ] || fail "--help names no option"
for option in $options; do
  grep -q -E -- "^(-[a-z], )?$option( |,|$)" "$tmp/options" || fail "the manual page's OPTIONS has no entry for $option"
  grep -q -E -- "^\| .*\`$option( [A-Z]+)?\`" "$src/README.md" || fail "the README's table of options has no $option"
done
echo "options: each of the $(echo "$options" | wc -l) that --help names is in the manual page and the README"

nowhere=$tmp/no-port
mkdir -p "$config"
# row EXPECTED WORDS ARGUMENTS...: the program exits with 2, its standard
# error holds EXPECTED, and the manual page holds WORDS. Standard input is
# $input (a file) when set. linux_row and windows_row: a row of that
# platform alone.
input=
row() {
  expected=$1
  words=$2
  shift 2
  status=0
  program "$@" <"${input:-/dev/null}" >"$tmp/out" 2>"$tmp/err" || status=$?
  # The program says why whenever it exits with 1; 1 and nothing at all is
  # Wine failing to start it on a loaded machine (seen once in a while on
  # two cores): that start is tried once more.
  if [ "$platform" = windows ] && [ "$status" -eq 1 ] && [ ! -s "$tmp/err" ] && [ ! -s "$tmp/out" ]; then
    echo "note: $*: Wine gave exit code 1 and no word; started once more" >&2
    status=0
    program "$@" <"${input:-/dev/null}" >"$tmp/out" 2>"$tmp/err" || status=$?
  fi
  [ "$status" -eq 2 ] || fail "$*: exit code $status, expected 2: $(cat "$tmp/err")"
  grep -q -F -- "$expected" "$tmp/err" || fail "$*: standard error lacks '$expected': $(head -n 1 "$tmp/err")"
  [ ! -s "$tmp/out" ] || fail "$*: something on standard output"
  grep -q -F -- "$words" "$tmp/manual" || fail "$*: the manual page does not say '$words'"
  cat "$tmp/err" >>"$tmp/all-errors"
}
linux_row() { [ "$platform" != linux ] || row "$@"; }
windows_row() { [ "$platform" != windows ] || row "$@"; }

# The command line.
row "unknown option '--bogus'" "an unknown option" --bogus
row "missing value after '--port'" "an option without its value" --port
row "unexpected value after '--list-ports'" "with a value it does not take" --list-ports=yes
row "unexpected argument 'COM1'" "an argument that is no option" COM1
row "--port needs a port name" "--port with an empty name" --port ""
row "has a control character" "with one that holds a control character" --port "$(printf 'a\tb')"
row "names no port: for a port on the network write rfc2217://127.0.0.1:4001 (telnet, RFC 2217) or socket://127.0.0.1:4001" \
  "with host:port and no scheme" --port 127.0.0.1:4001 --send x
row "--send given more than once" "--send with an empty text, given twice" --port "$nowhere" --send a --send b
row "--send needs a text" "--send with an empty text" --port "$nowhere" --send ""
row "--send takes one --port" "given twice, with two different --port names" --port "$nowhere" --port "$nowhere-2" --send x
row "--send and --list-ports cannot go together" "or together with --message or a list" --send x --list-ports
row "--send and --message cannot go together" "or together with --message or a list" --send x --message 1
row "--send and --list-messages cannot go together" "or together with --message or a list" --send x --list-messages
row "--message given more than once" "that is no number from 1, given twice" --port "$nowhere" --message 1 --message 2
row "--message needs the number of a saved message, not '0'" "that is no number from 1" --message 0
row "--message takes one --port" "with two different --port names, or together with a list" \
  --port "$nowhere" --port "$nowhere-2" --message 1
row "--message and --list-ports cannot go together" "or together with a list" --message 1 --list-ports
row "--message and --list-messages cannot go together" "or together with a list" --message 1 --list-messages
row "--list-ports and --list-messages cannot go together" "--list-ports with --list-messages" --list-ports --list-messages
row "--serve and --send cannot go together" "--serve with --send, --message, a list" --serve --send x
row "--serve and --message cannot go together" "--serve with --send, --message, a list" --serve --message 1
row "--serve and --list-ports cannot go together" "--serve with --send, --message, a list" --serve --list-ports
row "--serve and --list-messages cannot go together" "--serve with --send, --message, a list" --serve --list-messages
row "--serve takes one --port" "a list or two --port names" --serve --port "$nowhere" --port "$nowhere-2"
linux_row "--socket-group goes with --serve" "--socket-group without --serve" --socket-group dialout
linux_row "--socket-group given more than once" "--socket-group without --serve, given twice" \
  --serve --socket-group a --socket-group b
linux_row "--socket-group needs a group's name" "or with an empty name" --serve --socket-group ""
# An MQTT broker's options.
linux_row "--topic goes with --mqtt" "any of the MQTT options without --mqtt" --topic t
linux_row "--mqtt given more than once" "--mqtt given twice" --mqtt mqtt://broker --topic t --mqtt mqtt://other
for url in "broker:1883|a broker is written" "mqtt://till:secret@broker|a password is never taken" \
  "mqtt://@broker|the broker's user name is empty" "mqtt://[fd00::7|an IPv6 address needs its closing bracket" \
  "mqtt://[zz]|the address in brackets is no IPv6 address" "mqtt://|the broker's host is missing" \
  "mqtt://bro*ker|the broker's host has a character" "mqtt://broker:|the broker's port is missing" \
  "mqtt://broker:0|the broker's port is no number"; do
  linux_row "--mqtt: ${url#*|}" "with a URL that is not well formed" --mqtt "${url%%|*}" --topic t
done
linux_row "'a/b+/c' is no MQTT topic to subscribe to" "a --topic that is no MQTT topic" --mqtt mqtt://broker --topic a/b+/c
linux_row "--status-topic given more than once" "any of them but --topic given twice or empty" \
  --mqtt mqtt://broker --status-topic a --status-topic b
linux_row "--status-topic needs a value" "any of them but --topic given twice or empty" --mqtt mqtt://broker --status-topic ""
linux_row "'a/+' is no MQTT topic to publish to (no wildcards)" "a --status-topic with a wildcard" --mqtt mqtt://broker --status-topic a/+
linux_row "--mqtt needs a --topic to take texts from or a --status-topic" "with neither a --topic nor a --status-topic" --mqtt mqtt://broker
linux_row "--mqtt-cafile goes with mqtts://" "the certificate options with an mqtt:// URL" --mqtt mqtt://broker --topic t --mqtt-cafile ca.pem
linux_row "--mqtt-cert and --mqtt-key go together" "--mqtt-cert without --mqtt-key or the other way round" \
  --mqtt mqtts://broker --topic t --mqtt-cert till.pem
linux_row "--mqtt-password-file needs a user: mqtt://USER@HOST" "--mqtt-password-file with a URL that names no user" \
  --mqtt mqtt://broker --topic t --mqtt-password-file password
linux_row "--mqtt goes with --serve or the window" "or with --send, --message or a list" --mqtt mqtt://broker --topic t --send x
# What Windows lacks: MQTT (no libmosquitto for MinGW) and a socket's group.
for option in "--mqtt mqtt://broker" "--topic t" "--status-topic t" "--mqtt-password-file f" "--mqtt-cafile ca.pem" \
  "--mqtt-cert c.pem" "--mqtt-key k.pem"; do
  # shellcheck disable=SC2086
  windows_row "${option%% *}: MQTT is not available on Windows" "MQTT is not available on Windows" $option --serve
done
windows_row "--socket-group: no group is admitted on Windows: the holder's pipe is open to its own user alone" \
  "no group is admitted on Windows" --serve --socket-group dialout
# The text of --send and standard input, refused before anything opens.
# Windows hands a program its arguments as UTF-16, which holds no such
# bytes; standard input can.
linux_row "the text is not valid UTF-8" "a text that is not UTF-8" --port "$nowhere" --send "$(printf 'a\377')"
printf 'a\377\n' >"$tmp/latin"
input=$tmp/latin row "the text is not valid UTF-8" "a text that is not UTF-8" --port "$nowhere" --send -
row "the text has more than one line" "or a line feed" --port "$nowhere" --send "$(printf 'a\nb')"
row "the text has 129 characters, more than the 128 allowed" "that has more than 128 characters" \
  --port "$nowhere" --send "$(printf '%129s' '' | tr ' ' x)"
printf 'a\000b' >"$tmp/nul"
input=$tmp/nul row "the text has a NUL character" "that holds a zero character" --port "$nowhere" --send -
printf 'a\nb\n' >"$tmp/two"
input=$tmp/two row "standard input has more than one line" "with more than one" --port "$nowhere" --send -
head -c 70000 /dev/zero | tr '\0' x >"$tmp/long"
input=$tmp/long row "the text has more than the 128 characters allowed" "that has more than 128 characters" \
  --port "$nowhere" --send -
input=/dev/null row "standard input has no line" "standard input with no line" --port "$nowhere" --send -
# A folder as standard input: Linux says EISDIR; Windows' C library maps
# the failed read of a folder to EINVAL.
input=/ linux_row "standard input cannot be read: Is a directory" "or that cannot be read" --port "$nowhere" --send -
input=/ windows_row "standard input cannot be read: Invalid argument" "or that cannot be read" --port "$nowhere" --send -
# A saved message that is not there; a group that is no group.
row "there is no saved message 5 (there is no $shown_messages)" \
  "a saved message that is not there" --port "$nowhere" --message 5
printf 'Otvorené\nZatvorené\n' >"$messages"
row "there is no saved message 5 ($shown_messages holds 2)" \
  "a saved message that is not there" --port "$nowhere" --message 5
linux_row "kalimbor: no group 'kalimbor-no-such-group'" "a --socket-group that names no group" \
  --serve --port "$nowhere" --socket-group kalimbor-no-such-group

# Every message of the sources that ends a run with 2 came out above: the
# longest piece of each literal there that holds a space, comments left out.
# On Windows, what the platform refuses first (MQTT, a socket's group)
# stands for the messages of those options.
/usr/bin/python3 - "$src" "$platform" >"$tmp/messages" <<'EOF'
import re, sys
src, platform = sys.argv[1], sys.argv[2]
windows = platform == "windows"
# (file, functions, what a message starts with)
places = [
    ("src/cli/command_line.cpp",
     ["ParseCommandLine", "PortMeant", "ReadShortOptions", "ReadLongOption", "UnknownOption"]
     + ([] if windows else ["ParseMqtt"]), ""),
    ("src/cli/send_command.cpp", ["ReadOneLine"], ""),
    ("src/display/display_text.cpp", ["ProblemText"], ""),
    ("src/cli/messages_command.cpp", ["RunMessageCommand"], ""),
] + ([("src/cli/command_line_win32.cpp", ["Unavailable"], "")] if windows else [
    ("src/mqtt/settings.cpp", ["ParseBroker"], r"problem = "),
    ("src/cli/serve.cpp", ["RunServe"], r"(?=\"no group)"),
])
refused_first = re.compile(r"socket-group|--mqtt") if windows else None
string = r'"(?:[^"\\\n]|\\.)*"'
literal = r"(?:\s*" + string + ")+"
for file, functions, start in places:
    text = open(f"{src}/{file}", encoding="utf-8").read()
    text = re.sub(string + r"|//[^\n]*", lambda m: m.group(0) if m.group(0).startswith('"') else "", text)
    for function in functions:
        body = re.search(r"^\S[^\n]*\b" + function + r"\(.*?^}", text, re.S | re.M)
        if body is None:
            sys.exit(f"{file} has no {function}")
        for found in re.finditer(start + "(" + literal + ")", body.group(0)):
            message = "".join(re.findall(r'"((?:[^"\\]|\\.)*)"', found.group(1)))
            if " " not in message:
                continue  # a path's piece, not a message
            pieces = re.split(r"%[0-9]+|\\n", message)
            piece = max(pieces, key=len).strip()
            if refused_first and file.endswith("command_line.cpp") and refused_first.search(message):
                continue
            if len(piece) >= 6:
                print(piece)
EOF
count=0
while IFS= read -r message; do
  count=$((count + 1))
  grep -q -F -- "$message" "$tmp/all-errors" || fail "no row above brings out '$message': add one, and its words to the manual page"
done <"$tmp/messages"
[ "$count" -gt 40 ] || fail "only $count messages found in the sources: the look for them is broken"
echo "exit code 2: each of the $count messages of the sources brought out, each cause in the manual page"
