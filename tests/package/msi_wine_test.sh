#!/bin/bash
# The installer under Wine (run inside wine-run): an older version installed
# first, then this one with msiexec /i (quiet), which replaces it (one entry
# in Windows' list of programs, this version's); the files under Program
# Files\Kalimbor, the installed kalimbor.exe run (--version, --list-ports,
# a failure in Slovak from its own locale\ with LANG=sk_SK.UTF-8); the older
# one refused over it; msiexec /x, after which nothing of the program's
# files is left under Program Files, nor its entry, nor its shortcut, and
# the user's settings under %APPDATA%\Kalimbor are as they were.
#   msi_wine_test.sh MSI VERSION OLDER_MSI OLDER_VERSION WINDOW(yes|no)
set -u
. "$(dirname "$0")/../support/wine/wine_common.sh"
msi=$1
version=$2
older=$3
older_version=$4
window=$5

windows_path() { winepath -w "$1" 2>/dev/null; }
# msiexec with its outputs kept; Wine hands on its exit code modulo 256
# (1603, a fatal error, is 67).
msiexec() {
  status=0
  timeout -k 5 60 wine msiexec "$@" /qn </dev/null >"$tmp/prog.out" 2>"$tmp/prog.err" || status=$?
}
uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall'
# The versions of the entries named Kalimbor in the list of programs, one
# a line.
listed_versions() {
  wine reg query "$uninstall_key" /s 2>/dev/null | tr -d '\r' | awk '
    /^HKEY_/ { if (name == "Kalimbor") print shown; name = ""; shown = "" }
    $1 == "DisplayName" { name = $3 }
    $1 == "DisplayVersion" { shown = $3 }
    END { if (name == "Kalimbor") print shown }'
}

program_files=$(unix_path "$(windows_variable ProgramFiles)")
[ -n "$program_files" ] && [ -d "$program_files" ] || fail "no Program Files under this Wine"
installed=$program_files/Kalimbor
# The Start menu's programs: all users' as ALLUSERS=1 asks; Wine's msi puts
# the shortcut in the user's own, so either counts.
menus=()
for folder in ProgramData APPDATA; do
  menu=$(unix_path "$(windows_variable $folder)\\Microsoft\\Windows\\Start Menu\\Programs")
  [ -n "$menu" ] || fail "no Start menu in %$folder% under this Wine"
  menus+=("$menu")
done
shortcuts() { for menu in "${menus[@]}"; do [ -e "$menu/Kalimbor.lnk" ] && echo "$menu/Kalimbor.lnk"; done; }
# The user's own settings, which no installer touches.
config=$(unix_path "$(windows_variable APPDATA)\\Kalimbor")
mkdir -p "$config"
printf 'Otvorené\r\n' >"$config/messages.txt"
cp "$config/messages.txt" "$tmp/messages.before"

msiexec /i "$(windows_path "$older")"
[ "$status" -eq 0 ] || fail_with_output "msiexec /i of $older_version: exit code $status"
[ "$(listed_versions)" = "$older_version" ] || fail "after $older_version: listed as '$(listed_versions)'"

msiexec /i "$(windows_path "$msi")"
[ "$status" -eq 0 ] || fail_with_output "msiexec /i of $version: exit code $status"
[ "$(listed_versions)" = "$version" ] ||
  fail "after the upgrade the list of programs holds '$(listed_versions | tr '\n' ' ')', expected $version alone"
echo "an upgrade: $version installed over $older_version, one entry left, $version's"

# The files that ship, and nothing else.
expected="kalimbor.exe locale/sk/LC_MESSAGES/cport.mo locale/sk/LC_MESSAGES/default.mo"
[ "$window" = yes ] && expected="$expected kalimborw.exe"
expected=$(printf '%s\n' $expected | sort)
seen=$(cd "$installed" 2>/dev/null && find . -type f | sed 's|^\./||' | sort)
[ "$seen" = "$expected" ] || fail "under Program Files\\Kalimbor: $(echo $seen), expected $(echo $expected)"
if [ "$window" = yes ]; then
  [ "$(shortcuts | wc -l)" -eq 1 ] || fail "not one Start menu shortcut: $(shortcuts)"
  # The link names its target; in UTF-16 or the ANSI code page.
  tr -d '\000' <"$(shortcuts)" | grep -a -q -i 'Kalimbor\\kalimborw\.exe' ||
    fail "the Start menu shortcut does not lead to kalimborw.exe"
else
  [ -z "$(shortcuts)" ] || fail "a Start menu shortcut to no window's program: $(shortcuts)"
fi
echo "installed under Program Files\\Kalimbor: $(echo $seen)"

exe=$installed/kalimbor.exe
run_exe "$exe" --version
[ "$status" -eq 0 ] && [ "$(cat "$tmp/prog.out")" = "kalimbor $version" ] || fail_with_output "--version: exit code $status"
run_exe "$exe" --list-ports
[ "$status" -eq 0 ] || fail_with_output "--list-ports: exit code $status"
for port in COM1 COM2; do
  grep -q "^$port\b" "$tmp/prog.out" || fail_with_output "--list-ports: no $port"
done
LANG=sk_SK.UTF-8 run_exe "$exe" --send x --port COM9
[ "$status" -eq 1 ] || fail_with_output "a failure in Slovak: exit code $status, expected 1"
printf 'kalimbor: COM9: Nepodarilo sa otvoriť sériový port (kód chyby: 2)\nAdaptér nie je pripojený alebo je názov portu nesprávny.\n' \
  >"$tmp/expected"
cmp -s "$tmp/prog.err" "$tmp/expected" || fail_with_output "a failure in Slovak: not the installed catalogue's text"
if [ "$window" = no ]; then
  # Without the window's program, no action says it cannot be started.
  run_exe "$exe"
  [ "$status" -eq 1 ] || fail_with_output "no action without kalimborw.exe: exit code $status, expected 1"
  grep -q -F 'kalimbor: the window cannot be started: C:\Program Files\Kalimbor\kalimborw.exe: ' "$tmp/prog.err" ||
    fail_with_output "no action without kalimborw.exe: not the failure"
fi
echo "the installed kalimbor.exe: --version says $version, --list-ports has COM1 and COM2, LANG=sk_SK.UTF-8 reads its own locale\\"

# An older version over a newer one: refused (1603), nothing changes.
msiexec /i "$(windows_path "$older")"
[ "$status" -eq $((1603 % 256)) ] || fail_with_output "$older_version over $version: exit code $status, expected 1603"
[ "$(listed_versions)" = "$version" ] || fail "after a refused downgrade: listed as '$(listed_versions | tr '\n' ' ')'"
[ -f "$exe" ] || fail "a refused downgrade took kalimbor.exe"
echo "$older_version over $version: refused (1603), $version stays"

msiexec /x "$(windows_path "$msi")"
[ "$status" -eq 0 ] || fail_with_output "msiexec /x: exit code $status"
[ ! -e "$installed" ] || fail "left under Program Files: $(cd "$installed" && find . | tr '\n' ' ')"
[ -z "$(listed_versions)" ] || fail "still in the list of programs after msiexec /x: $(listed_versions)"
[ -z "$(shortcuts)" ] || fail "the Start menu shortcut is left: $(shortcuts)"
if wine reg query 'HKLM\Software\Kalimbor' >/dev/null 2>&1; then fail "HKLM\\Software\\Kalimbor is left"; fi
cmp -s "$config/messages.txt" "$tmp/messages.before" || fail "the user's messages.txt changed"
echo "msiexec /x: nothing left under Program Files, no entry, no shortcut; the user's %APPDATA%\\Kalimbor as it was"
