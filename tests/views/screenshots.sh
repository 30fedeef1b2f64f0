#!/bin/sh
# Runs a screenshot program on a private Xvfb with a window manager of its own, so that the
# windows are placed, framed and focused as on a desktop.
# Usage: screenshots.sh <screenshot program> <output folder>
set -eu
here=$(dirname "$0")
if [ -z "${TESS_SHOTS_ON_XVFB:-}" ]; then
  TESS_SHOTS_ON_XVFB=1 exec sh "$here/../support/with_xvfb.sh" sh "$0" "$@"
fi
scratch=$(mktemp -d)
openbox --sm-disable >/dev/null 2>&1 &
wm=$!
trap 'kill "$wm" 2>/dev/null || true; rm -rf "$scratch"' EXIT
"$1" "$2" "$scratch/tree"
