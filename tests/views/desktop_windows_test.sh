#!/bin/sh
# Runs the desktop windows test on a private Xvfb with a window manager of its own.
# Usage: desktop_windows_test.sh <desktop_windows_test> [gtest arguments...]
set -eu
here=$(dirname "$0")
if [ -z "${TESS_DESKTOP_ON_XVFB:-}" ]; then
  TESS_DESKTOP_ON_XVFB=1 exec sh "$here/../support/with_xvfb.sh" sh "$0" "$@"
fi
openbox --sm-disable >/dev/null 2>&1 &
wm=$!
trap 'kill "$wm" 2>/dev/null || true' EXIT
export TESS_TEST_ON_X=1
"$@"
