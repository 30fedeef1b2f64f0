#!/bin/sh
# Runs the end-to-end driver of the program on a private Xvfb.
# Usage: app_e2e.sh <app_e2e> <tessaryn> <output folder> <LSan suppressions>
set -eu
here=$(dirname "$0")
TESS_LSAN_SUPPRESSIONS="$4" sh "$here/../support/with_xvfb.sh" "$1" "$2" "$3"
