#!/usr/bin/env bash
# Regenerates platform/windows/closest_equivalents.inc, the closest
# equivalents of the characters Windows-1252 and ISO-8859-1 lack, from this
# Debian computer's C library (see platform/tools/make_closest_equivalents.cc).
# Run by hand on Debian when the C library's tables change; commit the result.
set -euo pipefail
cd "$(dirname "$0")/.."
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
g++ -std=c++20 -O2 -I. -o "$work/make_closest_equivalents" platform/tools/make_closest_equivalents.cc \
  platform/codepage.cc
"$work/make_closest_equivalents" >"$work/closest_equivalents.inc"
mv "$work/closest_equivalents.inc" platform/windows/closest_equivalents.inc
echo "wrote platform/windows/closest_equivalents.inc" >&2
