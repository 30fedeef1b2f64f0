#!/bin/sh
# Runs the end-to-end driver of the program on a private Xvfb, in a D-Bus session of its own
# (whose accessibility bus the session starts on the first request for it), with a window
# manager of its own on that server (the driver waits until it runs). Nothing of the caller's
# desktop session is used.
# Usage: app_e2e.sh <app_e2e> <tessaryn> <output folder> <LSan suppressions>
set -eu
here=$(dirname "$0")
if [ -z "${TESS_E2E_ON_XVFB:-}" ]; then
  unset DBUS_SESSION_BUS_ADDRESS AT_SPI_BUS_ADDRESS
  TESS_E2E_ON_XVFB=1 TESS_LSAN_SUPPRESSIONS="$4" exec sh "$here/../support/with_xvfb.sh" \
    dbus-run-session -- sh "$0" "$@"
fi
mkdir -p "$3"
rm -f "$3"/*.png
openbox --sm-disable >"$3/openbox.log" 2>&1 &
wm=$!
trap 'kill "$wm" 2>/dev/null || true' EXIT
"$1" "$2" "$3"
