#!/bin/sh
# Runs the screenshot program on a private Xvfb. Usage: screenshots.sh <ui_screenshots> <output folder>
set -eu
here=$(dirname "$0")
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
sh "$here/../support/with_xvfb.sh" "$1" "$2" "$scratch/tree"
