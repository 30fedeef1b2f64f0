#!/bin/sh
# Starts a private Xvfb on a display number it picks itself, runs the screenshot program on it
# and stops the server again. Usage: screenshots.sh <ui_screenshots> <output folder>
set -eu
program=$1
out=$2
work=$(mktemp -d)
trap 'kill "$xvfb" 2>/dev/null || true; rm -rf "$work"' EXIT
mkfifo "$work/display"
# Xvfb writes the display number to the fifo once it accepts clients.
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
xvfb=$!
read -r display <"$work/display"
mkdir -p "$work/home"
DISPLAY=":$display" HOME="$work/home" XDG_RUNTIME_DIR="$work" "$program" "$out" "$work/tree"
