#!/usr/bin/env bash
# Runs a 32-bit Windows program under Wine for ctest and the demo.
#
# Under qemu's i386 emulation a Wine process now and then dies in Wine's own
# teardown (status 137 or 139) after it has printed everything. The verdict is
# therefore taken from the output as well as the status. One ending only is
# run once more, and this is said in the output: status 137 or 139 after a
# complete, passing GoogleTest summary, with no exception raised in a 32-bit
# process after that summary (Wine's +seh trace, always on here). A crash
# before the summary, and any exception in the program's teardown, fail it.
set -u
export WINEPREFIX=${PALPATCH_WINEPREFIX:-${WINEPREFIX:-$HOME/.cache/palpatch/wineprefix}}
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-"mscoree,mshtml=;winemenubuilder.exe=d"}
# The exception trace, each line led by the process id; what is printed
# leaves it out unless the caller turned the channel on itself (hostrun.py
# reads it).
caller_debug=${WINEDEBUG:--all}
export WINEDEBUG="$caller_debug,+seh,+pid"
seh_line='^[0-9a-f]+:[0-9a-f]+:[a-z]+:seh:'

out=$(mktemp)
trap 'rm -f "$out"' EXIT

# The output goes to a file, not a pipe: the first Wine process of a session
# starts Wine's services, which inherit its standard output and outlive it,
# so a reader waiting for the end of a pipe would wait for them.
run_once() {
  wine "$@" > "$out" 2>&1
  local rc=$?
  # -a: output that is not text in the locale (a code page's bytes) is
  # still shown, never "binary file matches".
  case "$caller_debug" in
    *seh*) cat "$out" ;;
    *) grep -aEv "$seh_line" "$out" ;;
  esac
  return $rc
}

# Exceptions dispatched in a 32-bit process (an address of eight digits)
# after GoogleTest's closing line: the program's teardown raised them.
exceptions_after_summary() {
  sed -n '/^\[==========\] .* ran\./,$p' "$out" |
    grep -E ':trace:seh:dispatch_exception code=[0-9a-f]+ flags=[0-9a-f]+ addr=[0-9A-Fa-f]{8} '
}

# Wine under qemu has been seen to end a process that crashed mid-test with
# status 0 (after "wine: Unhandled ..." and the debugger's dump). A
# GoogleTest program that started but never printed its closing line, or any
# program with an unhandled exception, has failed whatever its status says;
# so has one whose teardown raised an exception (Wine swallows one raised in
# a DLL's detach).
verdict() {
  local rc=$1
  if grep -q '^wine: Unhandled' "$out" ||
     { grep -q '^\[==========\] Running' "$out" && ! grep -q '^\[==========\] .* ran\.' "$out"; }; then
    if [ "$rc" -eq 0 ]; then
      echo "wine-run: the program crashed or ended before its test summary, yet exited with 0; counted as a failure"
      rc=1
    fi
  fi
  local late
  late=$(exceptions_after_summary)
  if [ -n "$late" ]; then
    echo "wine-run: an exception was raised after the test summary, in the program's teardown:"
    echo "$late"
    [ "$rc" -ne 0 ] || rc=1
  fi
  return "$rc"
}

run_once "$@"
verdict $?
rc=$?
if [ $rc -eq 137 ] || [ $rc -eq 139 ]; then
  if grep -q '^\[  PASSED  \]' "$out" && ! grep -q '^\[  FAILED  \]' "$out" &&
     [ -z "$(exceptions_after_summary)" ]; then
    echo "wine-run: the process died with status $rc in teardown after a complete, passing summary and no exception after it; running it once more"
    [ -z "${PALPATCH_TEARDOWN_LOG:-}" ] ||
      echo "$(basename "$1"): died with status $rc after a complete, passing summary, no exception after it" >> "$PALPATCH_TEARDOWN_LOG"
    run_once "$@"
    verdict $?
    rc=$?
  fi
fi
exit $rc
