#!/bin/bash
# The Win32 window under Wine, inside wine-run (--xvfb, the pretend device
# on COM1): kalimborw.exe clicked and typed into with xdotool, read with
# the probe (probe.cpp) as another program sees it, its lamps read from a
# screenshot of the X server, the frame read from the device.
#   window_under_wine.sh KALIMBORW.EXE PROBE.EXE
set -u -o pipefail
. "$(dirname "$0")/../support/wine/inside_wine_run.sh"
window_exe=$1
probe_exe=$2
out=$(mktemp -d "$TMPDIR/window.XXXXXX")
failures=0

fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
probe() { timeout 30 wine "$probe_exe" "$@" | tr -d '\r'; }
# Field N (1-based, tab-separated) of control ID's line in a listing.
field() { awk -F'\t' -v id="$1" -v n="$2" '$1 == id { print $n }' "$3"; }
# The device, one line asked and one answered, on one connection.
exec 3<>"/dev/tcp/${KALIMBOR_COM_DEVICE%:*}/${KALIMBOR_COM_DEVICE##*:}" || {
  echo "no pretend device" >&2
  exit 1
}
device() {
  echo "$*" >&3
  local reply
  IFS= read -r -t 20 reply <&3 || reply="<no answer>"
  echo "$reply"
}
click() { # the centre of control ID as listed in $out/start.txt
  local at
  at=$(field "$1" 7 "$out/start.txt")
  at=${at#screen=}
  xdotool mousemove "${at%,*}" "${at#*,}" click 1
}
# Whether the screen's pixels at control ID's lamp image are the lamp
# image of KIND (yellow, green) lit (1) or not (0), SIDE pixels square (15),
# as the probe prints it; the control's place from LISTING (start.txt).
lamp_shows() {
  local id=$1 kind=$2 lit=$3 shot=$4 side=${5:-15} listing=${6:-$out/start.txt} origin size
  origin=$(field "$id" 8 "$listing")
  origin=${origin#origin=}
  size=$(field "$id" 4 "$listing")
  probe lamp "$kind" "$lit" "$side" >"$out/lamp-$kind-$lit.txt"
  python3 - "$shot" "$out/lamp-$kind-$lit.txt" "${origin%,*}" "${origin#*,}" "$size" <<'PY'
import struct, sys
shot, image, x0, y0, size = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), sys.argv[5]
w, h = (int(v) for v in size.split(',')[2:4])
data = open(shot, 'rb').read()
header = struct.unpack('>25I', data[:100])
header_size, width, height = header[0], header[4], header[5]
byte_order, bpp, stride, ncolors = header[7], header[11], header[12], header[19]
if bpp not in (24, 32):
    sys.exit(f'a screenshot of {bpp} bits a pixel')
step = bpp // 8
pixels = header_size + 12 * ncolors
rows = [line.split() for line in open(image)]
n = len(rows)
left, top = x0 + max(0, (w - n) // 2), y0 + max(0, (h - n) // 2)
wrong = 0
for y, row in enumerate(rows):
    for x, want in enumerate(row):
        if want == '------':
            continue
        at = pixels + (top + y) * stride + (left + x) * step
        value = int.from_bytes(data[at:at + step], 'little' if byte_order == 0 else 'big')
        if f'{value & 0xFFFFFF:06X}' != want:
            wrong += 1
sys.exit(1 if wrong else 0)
PY
}
shot() { xwd -root -silent -display "$DISPLAY" >"$1"; }
# The DPI Wine tells (LogPixels, both places Wine reads it) and the
# caption's height in twips (WindowMetrics), set with one start of regedit.
settings() {
  local dpi=$1 caption=$2 file=$out/settings.reg
  printf 'Windows Registry Editor Version 5.00\r\n\r\n' >"$file"
  printf '[HKEY_CURRENT_USER\\Control Panel\\Desktop]\r\n"LogPixels"=dword:%08x\r\n\r\n' "$dpi" >>"$file"
  printf '[HKEY_CURRENT_CONFIG\\Software\\Fonts]\r\n"LogPixels"=dword:%08x\r\n\r\n' "$dpi" >>"$file"
  printf '[HKEY_CURRENT_USER\\Control Panel\\Desktop\\WindowMetrics]\r\n"CaptionHeight"="%s"\r\n' "$caption" >>"$file"
  timeout 30 wine regedit /S "Z:${file//\//\\}" >/dev/null 2>&1
}

# The start: process start to the window up as another program sees it.
probe screen 1280 1024 || fail "Wine's screen is not the X server's"
started=$(date +%s%N)
wine "$window_exe" >"$out/window.out" 2>&1 &
window=$!
probe controls >"$out/start.txt" || fail "no window: $(cat "$out/start.txt")"
echo "the window up after $((($(date +%s%N) - started) / 1000000)) ms (with the probe's own start)"

# The declared texts and places at 96 dpi, in the client area: ID, class,
# text, left,top,width,height, enabled. An AutoSize label's size is its
# text's.
grep -q $'^form\t311,83,870,136\t.*dpi=96$' "$out/start.txt" || fail "the window: $(head -1 "$out/start.txt")"
while IFS='|' read -r id class text place enabled; do
  line=$(awk -F'\t' -v id="$id" '$1 == id' "$out/start.txt")
  got_place=$(cut -f4 <<<"$line")
  [[ $place == *,*,*,* ]] || got_place=${got_place%,*,*}
  [[ $(cut -f2 <<<"$line") == "$class" && $(cut -f3 <<<"$line") == "$text" && $got_place == "$place" &&
    $(cut -f5 <<<"$line") == "enabled=$enabled" ]] ||
    fail "control $id: wanted $class \"$text\" at $place enabled=$enabled, got: $line"
done <<'TABLE'
1000|TComLed|Port zatvorený|224,60,25,25|1
1001|TComLed|DSR vypnuté|248,64,25,17|1
1002|Static|Editovanie textu:|24,26|1
1003|Static|stav|704,64|1
1004|Button|Pripoj|296,60,75,25|1
1005|Button|Odošli|760,60,75,25|0
1006|Edit|Text|144,24,689,21|1
1007|ComboBox|COM1|144,62,65,21|1
1010|Static||144,46,689,13|1
TABLE
[[ $(field 1009 4 "$out/start.txt") == 384,58,312,28 ]] || fail "Label3's place: $(field 1009 4 "$out/start.txt")"
# The Z order, which the probe lists in: the controls that take the focus
# in their tab order, Label1 just before the edit box it names (assistive
# technology names the box by it), then the rest.
z_order=$(awk -F'\t' '$1 ~ /^[0-9]+$/ { printf "%s ", $1 }' "$out/start.txt")
[[ $z_order == "1004 1005 1002 1006 1007 "* ]] || fail "the Z order: $z_order"

# The declared tab order: Pripoj, (Odošli is disabled), the edit box, the
# port box, round again. The keys go where the pointer is (no window
# manager).
at=$(field 1010 7 "$out/start.txt")
at=${at#screen=}
xdotool mousemove "${at%,*}" "${at#*,}"
focus_order=$(probe focus)
for _ in 1 2 3; do
  xdotool key Tab
  sleep 0.2
  focus_order+=" $(probe focus)"
done
[[ $focus_order == "1004 1006 1007 1004" ]] || fail "the tab order: $focus_order"

shot "$out/unlit.xwd"
lamp_shows 1000 yellow 0 "$out/unlit.xwd" || fail "the port's lamp is not the unlit image before a connect"
lamp_shows 1001 green 0 "$out/unlit.xwd" || fail "the DSR lamp is not the unlit image before a connect"

# Connect with Enter on the focused button: the lamp, the caption, RTS on
# and DTR off; then DSR from the device lights the other lamp.
[[ $(probe focus) == 1004 ]] || fail "the connect button has not the focus before Enter"
xdotool key Return
probe wait-text 1000 "Port otvorený" || fail "the port's lamp after a connect"
probe wait-text 1004 "Odpojiť" || fail "the connect button's caption after a connect"
[[ $(device lines) == "rts=1 dtr=0" ]] || fail "the lines after a connect: $(device lines)"
[[ $(device dsr 1) == ok ]] || fail "the device's DSR"
probe wait-text 1001 "DSR zapnuté" || fail "the DSR lamp after DSR came"
shot "$out/lit.xwd"
lamp_shows 1000 yellow 1 "$out/lit.xwd" || fail "the port's lamp is not the lit image when open"
lamp_shows 1001 green 1 "$out/lit.xwd" || fail "the DSR lamp is not the lit image with DSR on"

# A send: the text typed, the frame on the device byte for byte.
click 1006
xdotool key End shift+Home BackSpace
xdotool type --delay 20 'Dobrý deň'
probe wait-text 1006 'Dobrý deň' || fail "the edit box after typing"
click 1005
probe wait-text 1003 "odoslané" || fail "the status after a send"
frame=$(device read 64 300)
[[ $frame == 00446f6272fd206465f2ff ]] || fail "the frame on the device: $frame"

# The 128-character limit: 130 typed, then 130 pasted, 128 held each time,
# and the note says so.
a130=$(printf 'a%.0s' $(seq 130))
click 1006
xdotool key End shift+Home BackSpace
xdotool type --delay 2 "$a130"
probe wait-text 1006 "${a130:0:128}" || fail "the edit box after 130 typed"
[[ -n $(probe controls | awk -F'\t' '$1 == 1010 { print $3 }') ]] || fail "no note after 130 typed"
probe clip "$a130" || fail "the clipboard"
xdotool key End shift+Home BackSpace ctrl+v
probe wait-text 1006 "${a130:0:128}" || fail "the edit box after 130 pasted"

# History: Up brings the text sent back, Down the text that was there.
xdotool key End shift+Home BackSpace
xdotool type --delay 20 'x'
xdotool key Up
probe wait-text 1006 'Dobrý deň' || fail "Up: the text sent before"
xdotool key Down
probe wait-text 1006 'x' || fail "Down: back to the text typed"

# The offers: typing the start of a text sent before opens the drop-down
# with it; Down and Enter take it into the box.
xdotool key End shift+Home BackSpace
xdotool type --delay 20 'Dob'
sleep 0.3
probe offers >"$out/offers.txt" || fail "no offers after typing Dob"
[[ $(cat "$out/offers.txt") == 'Dobrý deň' || $(cat "$out/offers.txt") == '> Dobrý deň' ]] ||
  fail "the offers: $(cat "$out/offers.txt")"
xdotool key Down Return
probe wait-text 1006 'Dobrý deň' || fail "the offer picked"
sleep 0.3
probe offers >"$out/offers-after.txt" && fail "the offers stay open after a pick: $(cat "$out/offers-after.txt")"

# The context menu: "Uložiť správu" (its key s) saves the text, and the
# saved message is item 1 of the menu next time.
xdotool key End shift+Home BackSpace
xdotool type --delay 20 'Ahoj'
probe wait-text 1006 'Ahoj' || fail "the edit box before saving"
at=$(field 1006 7 "$out/start.txt")
at=${at#screen=}
xdotool mousemove "${at%,*}" "${at#*,}" click 3
sleep 0.5
xdotool key s
sleep 0.3
xdotool key End shift+Home BackSpace
xdotool type --delay 20 'x'
xdotool click 3
sleep 0.5
xdotool key 1
probe wait-text 1006 'Ahoj' || fail "the saved message from the context menu"

# A failure box: a port that is not there. Disconnected first.
click 1004
probe wait-text 1004 "Pripojiť" || fail "the connect button's caption after a disconnect"
# On the way, the port box's type-ahead: "c" completes to the first port
# that begins so, the rest selected, and "com2" picks COM2, which the note
# beside the connect button then names.
click 1007
xdotool key End shift+Home BackSpace
xdotool type --delay 20 'c'
probe wait-text 1007 'cOM1' || fail "the type-ahead after c"
xdotool type --delay 20 'om2'
probe wait-text 1007 'com2' || fail "the type-ahead after com2"
[[ $(probe controls | awk -F'\t' '$1 == 1009 { print $3 }') == *'\nCOM2' ]] || fail "the port note after COM2 was picked"
click 1007
xdotool key End shift+Home BackSpace
xdotool type --delay 20 'COM9'
click 1004
probe box Kalimbor >"$out/box.txt" || fail "no failure box: $(cat "$out/box.txt")"
grep -Fqx $'text\tUnable to open com port (win error code: 2)\\n\\nThe adapter is not plugged in, or the port\'s name is wrong.' "$out/box.txt" ||
  fail "the failure box's text: $(cat "$out/box.txt")"
grep -Fqx $'button\tOK' "$out/box.txt" || fail "the failure box's button: $(cat "$out/box.txt")"
grep -q $'^owner\tTForm1\towner-enabled=0$' "$out/box.txt" || fail "the failure box is not modal to the window"
echo "the failure box:"
sed 's/^/  /' "$out/box.txt"
probe wait-text 1000 "Port zatvorený" || fail "the port's lamp after a failed connect"

# A close during a send: the close is carried out once the send is over,
# the frame whole on the device.
click 1007
xdotool key End shift+Home BackSpace
xdotool type --delay 20 'COM1'
click 1004
probe wait-text 1004 "Odpojiť" || fail "the connect again"
click 1006
xdotool key End shift+Home BackSpace
xdotool type --delay 20 'koniec'
probe wait-text 1006 'koniec' || fail "the edit box before the last send"
wine "$probe_exe" close-on-text 1003 odosielam >"$out/close.txt" 2>&1 &
closer=$!
sleep 0.5
click 1005
timeout 20 tail --pid="$closer" -f /dev/null
wait "$closer" || fail "the close during the send: $(cat "$out/close.txt")"
for _ in $(seq 100); do
  kill -0 "$window" 2>/dev/null || break
  sleep 0.1
done
if kill -0 "$window" 2>/dev/null; then
  fail "the window did not close after the send"
  kill "$window"
fi
wait "$window"
status=$?
[[ $status == 0 ]] || fail "the window's exit code: $status ($(cat "$out/window.out"))"
frame=$(device read 64 300)
[[ $frame == 006b6f6e696563ff ]] || fail "the last frame: $frame"

# A close while a failure box is open: the box stays, and the window
# closes once it is answered, with exit code 0.
wine "$window_exe" >"$out/window-box.out" 2>&1 &
window=$!
probe controls >/dev/null || fail "no window for the close during a box"
click 1007
xdotool key End shift+Home BackSpace
xdotool type --delay 20 'COM9'
click 1004
probe box Kalimbor close >"$out/box-close.txt" || fail "the box during a close: $(cat "$out/box-close.txt")"
timeout 20 tail --pid="$window" -f /dev/null
if kill -0 "$window" 2>/dev/null; then
  fail "the window did not close after the box"
  kill "$window"
fi
wait "$window"
status=$?
[[ $status == 0 ]] || fail "the window's exit code after a close during a box: $status"

# The run-time error box: a broken catalogue beside a copy of the
# program; exit code 217, no window.
mkdir -p "$out/copy/locale/sk/LC_MESSAGES"
cp "$window_exe" "$out/copy/kalimborw.exe"
printf 'XXXX, no catalogue' >"$out/copy/locale/sk/LC_MESSAGES/default.mo"
LANG=sk_SK.UTF-8 wine "$out/copy/kalimborw.exe" >"$out/window-217.out" 2>&1 &
window=$!
probe box Error >"$out/box-217.txt" || fail "no run-time error box: $(cat "$out/box-217.txt")"
# The catalogue's path as the catalogue room writes it on Windows.
grep -q "^text	Runtime error 217: the message catalogue Z:.*copy.locale.sk.LC_MESSAGES.default\.mo is not valid" \
  "$out/box-217.txt" || fail "the run-time error box's text: $(cat "$out/box-217.txt")"
grep -Fqx $'owner\t-\towner-enabled=0' "$out/box-217.txt" || fail "the run-time error box has an owner"
timeout 20 tail --pid="$window" -f /dev/null
wait "$window"
status=$?
[[ $status == 217 ]] || fail "the exit code after the run-time error box: $status"

# The console's program without an action starts the window's program
# beside it and returns at once.
timeout 20 wine "$(dirname "$window_exe")/kalimbor.exe" >"$out/console.out" 2>&1
status=$?
[[ $status == 0 ]] || fail "kalimbor.exe without an action: exit code $status ($(cat "$out/console.out"))"
probe controls >"$out/console.txt" || fail "no window from kalimbor.exe"
probe close || fail "no close of the window kalimbor.exe started"
probe gone || fail "the window kalimbor.exe started did not close"

# A network port (ser2net serving the device over RFC 2217): the connect
# runs on a worker while the window is served without input; then a send
# and its frame, and the close.
if [[ -n ${KALIMBOR_RFC2217:-} ]]; then
  wine "$window_exe" --port "rfc2217://$KALIMBOR_RFC2217" >"$out/window-net.out" 2>&1 &
  window=$!
  probe controls >"$out/net.txt" || fail "no window with a network port"
  [[ $(field 1007 3 "$out/net.txt") == "rfc2217://$KALIMBOR_RFC2217" ]] ||
    fail "the network port is not chosen: $(field 1007 3 "$out/net.txt")"
  [[ $(probe focus) == 1004 ]] || fail "the connect button has not the focus"
  at=$(field 1010 7 "$out/start.txt")
  at=${at#screen=}
  xdotool mousemove "${at%,*}" "${at#*,}"
  xdotool key Return
  probe wait-text 1000 "Port otvorený" || fail "the port's lamp after a network connect"
  click 1006
  xdotool key End shift+Home BackSpace
  xdotool type --delay 20 'sieť'
  probe wait-text 1006 'sieť' || fail "the edit box before the network send"
  click 1005
  probe wait-text 1003 "odoslané" || fail "the status after the network send"
  frame=$(device read 64 500)
  [[ $frame == 007369659dff ]] || fail "the frame through ser2net: $frame"
  probe close || fail "no close of the network window"
  timeout 20 tail --pid="$window" -f /dev/null
  wait "$window" || fail "the network window's exit code"
else
  fail "no ser2net beside the device (KALIMBOR_RFC2217)"
fi

# Scaled by the DPI Wine is told (LogPixels): 120 dpi scales by 1.25 and
# the window moves left to show whole; 144 dpi would make it wider than
# the screen, so it is scaled down to fit (1280 / 870), never moved off.
# DPI | the window's place and size | Button1 | Edit1 | the lamps' side
while IFS='|' read -r dpi form button edit side; do
  settings "$dpi" -270 || fail "the settings for $dpi dpi"
  wine "$window_exe" >"$out/window-$dpi.out" 2>&1 &
  window=$!
  probe controls >"$out/dpi-$dpi.txt" || fail "no window at $dpi dpi"
  [[ $(head -1 "$out/dpi-$dpi.txt" | cut -f2) == "$form" ]] || fail "the window at $dpi dpi: $(head -1 "$out/dpi-$dpi.txt")"
  [[ $(field 1004 4 "$out/dpi-$dpi.txt") == "$button" ]] || fail "Button1 at $dpi dpi: $(field 1004 4 "$out/dpi-$dpi.txt")"
  [[ $(field 1006 4 "$out/dpi-$dpi.txt") == "$edit" ]] || fail "Edit1 at $dpi dpi: $(field 1006 4 "$out/dpi-$dpi.txt")"
  shot "$out/dpi-$dpi.xwd"
  lamp_shows 1000 yellow 0 "$out/dpi-$dpi.xwd" "$side" "$out/dpi-$dpi.txt" ||
    fail "the port's lamp at $dpi dpi is not the unlit image at $side pixels"
  probe close || fail "no close at $dpi dpi"
  timeout 20 tail --pid="$window" -f /dev/null
  wait "$window" || fail "the window's exit code at $dpi dpi"
done <<'TABLE'
120|192,83,1088,170|370,75,94,31|180,30,861,26|19
144|0,83,1280,200|435,88,110,37|212,35,1014,31|22
TABLE

# A frame larger than the one the form was drawn with (a caption of 80
# pixels): the window grows, so that its client area still holds the
# controls (the lowest ends at 86) and a margin of 8.
settings 96 -1200 || fail "the settings for a large frame"
wine "$window_exe" >"$out/window-frame.out" 2>&1 &
window=$!
probe controls >"$out/frame.txt" || fail "no window with a large frame"
[[ $(head -1 "$out/frame.txt" | cut -f3) == client=862,94 ]] ||
  fail "the client area with a large frame: $(head -1 "$out/frame.txt")"
probe close || fail "no close with a large frame"
timeout 20 tail --pid="$window" -f /dev/null
wait "$window" || fail "the window's exit code with a large frame"

((failures == 0)) || exit 1
echo "all well"
