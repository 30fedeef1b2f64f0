#!/bin/sh
# Starts a private Xvfb on a display number it picks itself, runs the end-to-end driver of the
# program on it and stops the server again.
# Usage: app_e2e.sh <app_e2e> <tessaryn> <output folder> <LSan suppressions>
set -eu
driver=$1
program=$2
out=$3
work=$(mktemp -d)
trap 'kill "$xvfb" 2>/dev/null || true; rm -rf "$work"' EXIT
mkfifo "$work/display"
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
xvfb=$!
read -r display <"$work/display"
DISPLAY=":$display" TESS_LSAN_SUPPRESSIONS="$4" HOME="$work" "$driver" "$program" "$out"
