#!/bin/sh
# Runs a command on a private Xvfb started on a display number it picks itself, with a temp
# home and runtime folder, and stops the server again. Usage: with_xvfb.sh <command> [args...]
set -eu
work=$(mktemp -d)
trap 'kill "$xvfb" 2>/dev/null || true; rm -rf "$work"' EXIT
mkfifo "$work/display"
# Xvfb writes the display number to the fifo once it accepts clients.
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
xvfb=$!
read -r display <"$work/display"
mkdir -p "$work/home"
DISPLAY=":$display" HOME="$work/home" XDG_RUNTIME_DIR="$work" "$@"
