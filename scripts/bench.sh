#!/usr/bin/env bash
# Runs every benchmark (targets named bench_* in the native and the Windows
# build) and prints one table of the ratios they report (bench/README.md
# gives the line protocol). Native benchmarks run directly, Windows ones
# under Wine. BUILD_NATIVE / BUILD_WIN32 name other build folders.
set -uo pipefail
cd "$(dirname "$0")/.."
native=${BUILD_NATIVE:-build/native}
win32=${BUILD_WIN32:-build/win32}
JOBS=${JOBS:-2}
rows=$(mktemp)
logs=$(mktemp -d)
trap 'rm -rf "$rows" "$logs"' EXIT
status=0

benches_of() { # build folder -> "target output-path" of every bench_* executable
  [ -f "$1/build.ninja" ] || return 0
  ninja -C "$1" -t targets all 2>/dev/null \
    | sed -n 's/^\([^:]*\): [A-Z]*_EXECUTABLE_LINKER__\(bench_[A-Za-z0-9]*\(_[a-z0-9][A-Za-z0-9]*\)*\)_[A-Z][A-Za-z]*$/\2 \1/p' | sort -u
}

run_bench() { # kind target path
  local kind=$1 name=$2 exe=$3 log=$logs/$1-$2.txt
  echo "== $kind $name" >&2
  if [ "$kind" = win32 ]; then
    scripts/wine-run.sh "$exe" > "$log" 2>&1
  else
    "$exe" > "$log" 2>&1
  fi
  local rc=$?
  # Windows programs end lines with CR LF; a CR left in a description would
  # break the table's row.
  sed -i 's/\r$//' "$log"
  sed 's/^/   /' "$log" >&2
  local n
  n=$(grep -cE '^RATIO [A-Za-z0-9_.-]+ [0-9.eE+-]+ ' "$log")
  if [ "$rc" -ne 0 ]; then
    printf '%s\t%s\t%s\t%s\n' "$kind" "$name" "-" "FAILED (exit status $rc)" >> "$rows"
    status=1
  elif [ "$n" -eq 0 ]; then
    printf '%s\t%s\t%s\t%s\n' "$kind" "$name" "-" "printed no RATIO line" >> "$rows"
  fi
  grep -E '^RATIO [A-Za-z0-9_.-]+ [0-9.eE+-]+ ' "$log" | while read -r _ rname value what; do
    printf '%s\t%s\t%s\t%s\n' "$kind" "$name.$rname" "$value" "$what" >> "$rows"
  done
}

for kind in native win32; do
  dir=$native; [ $kind = win32 ] && dir=$win32
  mapfile -t found < <(benches_of "$dir")
  [ ${#found[@]} -gt 0 ] || { echo "no bench_* targets in $dir" >&2; continue; }
  targets=()
  for f in "${found[@]}"; do targets+=("${f%% *}"); done
  cmake --build "$dir" -j "$JOBS" --target "${targets[@]}" >&2 || status=1
  for f in "${found[@]}"; do
    t=${f%% *} exe=$dir/${f#* }
    [ -x "$exe" ] || { printf '%s\t%s\t-\tnot built\n' "$kind" "$t" >> "$rows"; status=1; continue; }
    run_bench "$kind" "$t" "$exe"
  done
done

echo
echo "| build | benchmark.ratio | value | compares |"
echo "|---|---|---|---|"
LC_ALL=C sort -t$'\t' -k1,1 -k2,2 "$rows" | while IFS=$'\t' read -r kind name value what; do
  printf '| %s | %s | %s | %s |\n' "$kind" "$name" "$value" "$what"
done
exit $status
