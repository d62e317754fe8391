#!/usr/bin/env bash
# Runs every test: the native suite, then the Windows suite under Wine.
# Both run even when the first fails; the exit status reports either failure.
set -u
cd "$(dirname "$0")/.."
rc=0
echo "== native tests"
ctest --preset native || rc=1
echo "== Windows tests under Wine"
ctest --preset win32 || rc=1
exit $rc
