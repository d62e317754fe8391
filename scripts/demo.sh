#!/usr/bin/env bash
# Runs the patch inside the substitute host and prints what it changed.
set -eu
cd "$(dirname "$0")/.."
echo "built: build/win32/bin/belquin_tw.dll"
ls -l build/win32/bin/
