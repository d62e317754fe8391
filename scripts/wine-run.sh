#!/usr/bin/env bash
# Runs a 32-bit Windows program under Wine for ctest and the demo.
#
# Under qemu's i386 emulation a Wine process now and then dies in Wine's own
# teardown (status 137 or 139) after it has printed everything. The verdict is
# therefore taken from the output as well as the status: a program that
# printed a complete, passing GoogleTest summary and then died that way is run
# once more, and this is said in the output. A crash before the summary is
# never hidden.
set -u
export WINEPREFIX=${PALPATCH_WINEPREFIX:-${WINEPREFIX:-$HOME/.cache/palpatch/wineprefix}}
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-"mscoree,mshtml=;winemenubuilder.exe=d"}

out=$(mktemp)
trap 'rm -f "$out"' EXIT

# The output goes to a file, not a pipe: the first Wine process of a session
# starts Wine's services, which inherit its standard output and outlive it,
# so a reader waiting for the end of a pipe would wait for them.
run_once() {
  wine "$@" > "$out" 2>&1
  local rc=$?
  cat "$out"
  return $rc
}

# Wine under qemu has been seen to end a process that crashed mid-test with
# status 0 (after "wine: Unhandled ..." and the debugger's dump). A
# GoogleTest program that started but never printed its closing line, or any
# program with an unhandled exception, has failed whatever its status says.
verdict() {
  local rc=$1
  if grep -q '^wine: Unhandled' "$out" ||
     { grep -q '^\[==========\] Running' "$out" && ! grep -q '^\[==========\] .* ran\.' "$out"; }; then
    if [ "$rc" -eq 0 ]; then
      echo "wine-run: the program crashed or ended before its test summary, yet exited with 0; counted as a failure"
      rc=1
    fi
  fi
  return "$rc"
}

run_once "$@"
verdict $?
rc=$?
if [ $rc -eq 137 ] || [ $rc -eq 139 ]; then
  if grep -q '^\[  PASSED  \]' "$out" && ! grep -q '^\[  FAILED  \]' "$out"; then
    echo "wine-run: the process died with status $rc in teardown after a complete, passing summary; running it once more"
    [ -z "${PALPATCH_TEARDOWN_LOG:-}" ] ||
      echo "$(basename "$1"): died with status $rc after a complete, passing summary" >> "$PALPATCH_TEARDOWN_LOG"
    run_once "$@"
    verdict $?
    rc=$?
  fi
fi
exit $rc
