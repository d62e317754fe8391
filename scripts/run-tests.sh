#!/usr/bin/env bash
# Runs every test: the native suite, then the Windows suite under Wine.
# Both run even when the first fails; the exit status reports either failure.
set -u
cd "$(dirname "$0")/.."
export WINEPREFIX=${PALPATCH_WINEPREFIX:-$HOME/.cache/palpatch/wineprefix}
rc=0
echo "== native tests"
ctest --preset native || rc=1
echo "== Windows tests under Wine"
# One wineserver for the whole suite: without it every Wine process starts
# its own server or races one that is shutting down after the last process.
wineserver -p 2>/dev/null || true
ctest --preset win32 || rc=1
wineserver -k 2>/dev/null || true
exit $rc
