# Sourced first by every script that runs wine itself: it goes on only
# inside tests/support/wine/wine-run's namespace, whose /dev holds no serial
# device (Wine links com1 to /dev/ttyS0 again at every start) and whose
# prefix and home are the run's own. Exit status 90, as wine-run's refusal.
#   . tests/support/wine/inside_wine_run.sh
if [ -z "${KALIMBOR_WINE_RUN:-}" ] || [ "${WINEPREFIX:-}" != "$KALIMBOR_WINE_RUN/prefix" ] ||
  [ "${HOME:-}" != "$KALIMBOR_WINE_RUN/home" ]; then
  echo "$0: refused: this runs Wine only inside tests/support/wine/wine-run" >&2
  exit 90
fi
for device in /dev/ttyS0 /dev/ttyS* /dev/ttyUSB* /dev/ttyACM* /dev/ttyAMA* /dev/serial*; do
  if [ -e "$device" ]; then
    echo "$0: refused: a serial device is visible: $device" >&2
    exit 90
  fi
done
