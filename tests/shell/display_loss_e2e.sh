#!/bin/sh
# Runs the display-loss driver in a D-Bus session of its own (whose accessibility bus the
# session starts on the first request for it); the driver starts an Xvfb for each trial itself.
# Nothing of the caller's desktop session is used.
# Usage: display_loss_e2e.sh <display_loss_e2e> <tessaryn> <LSan suppressions> [gtest options]
set -eu
unset DISPLAY WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS AT_SPI_BUS_ADDRESS
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export XDG_RUNTIME_DIR="$work" TESS_LSAN_SUPPRESSIONS="$3"
driver=$1 program=$2
shift 3
dbus-run-session -- "$driver" "$@" "$program"
