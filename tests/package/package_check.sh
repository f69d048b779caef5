#!/bin/sh
# Checks what the Debian package holds (scripts/package has built it and
# run lintian): exactly the files that ship, a stripped program without a
# search path, a desktop entry that desktop-file-validate passes, AppStream
# metainfo that appstreamcli passes even pedantically, with the screenshot
# of doc/ at its size, a manual page that
# man and groff read without a warning, and
# .po files that msgfmt --check passes.
#   package_check.sh DEB SOURCE_DIR
set -eu
deb=$1
source_dir=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

id=sk.kalimbor.kalimbor
expected=$(
  {
    echo usr/bin/kalimbor
    echo usr/lib/kalimbor/kalimbor-mqtt.so
    echo usr/lib/kalimbor/kalimbor-window.so
    echo usr/lib/systemd/system/kalimbor@.service
    echo usr/share/applications/$id.desktop
    echo usr/share/doc/kalimbor/changelog.gz
    echo usr/share/doc/kalimbor/copyright
    for size in 16 24 32 48 64 128 256; do echo usr/share/icons/hicolor/${size}x$size/apps/$id.png; done
    echo usr/share/icons/hicolor/scalable/apps/$id.svg
    echo usr/share/kalimbor/locale/sk/LC_MESSAGES/cport.mo
    echo usr/share/kalimbor/locale/sk/LC_MESSAGES/default.mo
    echo usr/share/man/man1/kalimbor.1.gz
    echo usr/share/metainfo/$id.metainfo.xml
  } | LC_ALL=C sort
)
held=$(dpkg-deb --fsys-tarfile "$deb" | tar -tf - | grep -v '/$' | sed 's|^\./||' | LC_ALL=C sort)
[ "$held" = "$expected" ] || {
  echo "the package holds:" >&2; echo "$held" >&2
  fail "the package's files differ from the list above"
}
echo "package: the $(echo "$held" | wc -l) files that ship"

root=$tmp/root
dpkg-deb -x "$deb" "$root"
# The package's version (debian/changelog, which scripts/package holds to
# the CMake project's) has its release in the metainfo and is the
# manual page's.
version=$(dpkg-deb -f "$deb" Version)
grep -q "<release version=\"$version\"" "$root/usr/share/metainfo/$id.metainfo.xml" ||
  fail "the metainfo has no release $version"
zcat "$root/usr/share/man/man1/kalimbor.1.gz" | grep -q "^\.TH KALIMBOR 1 [0-9-]* \"kalimbor $version\"" ||
  fail "the manual page is not of version $version"
exe=$root/usr/bin/kalimbor
for binary in "$exe" "$root"/usr/lib/kalimbor/kalimbor-*.so; do
  if readelf -d "$binary" | grep -E 'R(UN)?PATH'; then fail "$binary has a search path"; fi
  if readelf -S "$binary" | grep -q '\.debug_'; then fail "$binary is not stripped"; fi
done
echo "package: the program and its modules are stripped and have no search path"
# The MQTT client's library comes with the package's dependencies.
dpkg-deb -f "$deb" Depends | grep -q 'libmosquitto1' || fail "no dependency on libmosquitto1: $(dpkg-deb -f "$deb" Depends)"
# The display service: a template, valid to systemd, started by nobody.
unit=$root/usr/lib/systemd/system/kalimbor@.service
grep -qx "ExecStart=/usr/bin/kalimbor --serve --port /dev/%I --socket-group dialout" "$unit" ||
  fail "the service does not start /usr/bin/kalimbor --serve"
# An instance of it, pointed at the program the package holds, through
# systemd's own check: any complaint fails.
mkdir "$tmp/units"
sed "s|/usr/bin/kalimbor|$root/usr/bin/kalimbor|" "$unit" >"$tmp/units/kalimbor@ttyUSB0.service"
systemd-analyze verify --man=no "$tmp/units/kalimbor@ttyUSB0.service" >"$tmp/verify.log" 2>&1 ||
  { cat "$tmp/verify.log" >&2; fail "systemd-analyze verify"; }
[ ! -s "$tmp/verify.log" ] || { cat "$tmp/verify.log" >&2; fail "systemd-analyze verify"; }
echo "systemd-analyze verify: nothing to report"

desktop=$root/usr/share/applications/$id.desktop
desktop-file-validate "$desktop" >"$tmp/desktop.log" 2>&1 || true
[ ! -s "$tmp/desktop.log" ] || { cat "$tmp/desktop.log" >&2; fail "desktop-file-validate"; }
echo "desktop-file-validate: nothing to report"
# What the entry and the metainfo name is what the package holds.
grep -qx "Icon=$id" "$desktop" || fail "the desktop entry's icon is not $id"
grep -qx "Exec=kalimbor" "$desktop" || fail "the desktop entry does not start usr/bin/kalimbor"
grep -qx "StartupWMClass=kalimbor" "$desktop" || fail "the desktop entry's window class is not the program's"
grep -q "<launchable type=\"desktop-id\">$id.desktop</launchable>" "$root/usr/share/metainfo/$id.metainfo.xml" ||
  fail "the metainfo does not launch $id.desktop"

# Anything appstreamcli notes fails, down to pedantic notes.
metainfo=$root/usr/share/metainfo/$id.metainfo.xml
appstreamcli validate --no-net --pedantic --no-color "$metainfo" >"$tmp/appstream.log" 2>&1 ||
  { cat "$tmp/appstream.log" >&2; fail "appstreamcli validate"; }
issues=$(grep -E '^[EWIP]: ' "$tmp/appstream.log" || true)
[ -z "$issues" ] || { cat "$tmp/appstream.log" >&2; fail "appstreamcli: $issues"; }
echo "appstreamcli validate --pedantic: no notes"
# Its screenshot is the picture scripts/draw-screenshot drew into doc/, at
# that picture's size.
shot=$source_dir/doc/kalimbor-window.png
[ -f "$shot" ] || fail "no $shot"
size=$(od -An -tu1 -j16 -N8 "$shot" | awk '{ printf "%dx%d", (($1 * 256 + $2) * 256 + $3) * 256 + $4, (($5 * 256 + $6) * 256 + $7) * 256 + $8 }')
grep -q "<image type=\"source\" width=\"${size%x*}\" height=\"${size#*x}\">https://[^<]*/doc/kalimbor-window.png</image>" \
  "$metainfo" || fail "the metainfo's screenshot is not doc/kalimbor-window.png at its size, $size"
echo "the metainfo's screenshot: doc/kalimbor-window.png, $size"

page=$root/usr/share/man/man1/kalimbor.1.gz
zcat "$page" >"$tmp/kalimbor.1"
LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l "$tmp/kalimbor.1" 2>"$tmp/man.log" >/dev/null
groff -man -Tutf8 -ww -z "$tmp/kalimbor.1" 2>>"$tmp/man.log"
[ ! -s "$tmp/man.log" ] || { cat "$tmp/man.log" >&2; fail "the manual page has warnings"; }
echo "man --warnings, groff -ww: nothing to report"

for po in "$source_dir"/po/*.po; do
  msgfmt --check --output-file=/dev/null "$po" || fail "msgfmt --check $po"
done
echo "msgfmt --check: every .po passes"
echo "package: all checks passed"
