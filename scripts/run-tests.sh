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
# Wine's services start with the first process and stay with the server;
# started here, they hold no test's output open.
wine cmd /c exit < /dev/null > /dev/null 2>&1 || true
# A process killed (137) or dead of a fault (139) after its complete,
# passing output, with no exception in its teardown or in the game's
# modules, is run once more (scripts/wine-run.sh, tests/e2e/hostrun.py);
# each is listed here, since a teardown has been the module's own fault
# before. Nothing else is ever run again.
export PALPATCH_TEARDOWN_LOG=$PWD/build/win32/teardown-retries.log
rm -f "$PALPATCH_TEARDOWN_LOG"
ctest --preset win32 || rc=1
wineserver -k 2>/dev/null || true
if [ -s "$PALPATCH_TEARDOWN_LOG" ]; then
  echo "== run once more after dying in teardown: $(wc -l < "$PALPATCH_TEARDOWN_LOG")"
  cat "$PALPATCH_TEARDOWN_LOG"
else
  echo "== no process was run once more"
fi
# The fuzz builds (what `make fuzz` makes), so a change that breaks them is
# seen here: both built, and each 64-bit target run once over its committed
# corpus with its sanitizers. The 32-bit ones are only built: under qemu with
# the address sanitizer a replay takes minutes, and the Windows suite above
# already replays every corpus as 32-bit code.
echo "== fuzz targets over their corpora"
for preset in fuzz fuzz32; do
  if ! { [ -f build/$preset/CMakeCache.txt ] || cmake --preset $preset > /dev/null; } ||
     ! cmake --build --preset $preset -j "${JOBS:-2}" > build/$preset-build.log 2>&1; then
    tail -n 30 build/$preset-build.log 2>/dev/null
    echo "FAILED: the $preset build"
    rc=1
    continue
  fi
  [ $preset = fuzz ] || { echo "ok     $preset built"; continue; }
  for exe in build/$preset/fuzz/*/fuzz_*; do
    [ -x "$exe" ] || continue
    corpus=fuzz/$(basename "$(dirname "$exe")")/corpus
    # Files, not the folder: the i386 run-time's readdir fails on file
    # systems with 64-bit inode numbers, and libFuzzer then sees no corpus.
    if "$exe" "$corpus"/* > build/$preset-replay.log 2>&1; then
      echo "ok     $preset $(basename "$exe") over $corpus"
    else
      tail -n 30 build/$preset-replay.log
      echo "FAILED $preset $(basename "$exe") over $corpus"
      rc=1
    fi
  done
done
exit $rc
