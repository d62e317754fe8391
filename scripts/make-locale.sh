#!/usr/bin/env bash
# Makes the C library's zh_CN.UTF-8 locale in a folder of its own (no system
# change), for Wine processes that must carry Chinese command lines and file
# names as a Chinese Windows does:
#   LOCPATH=$(scripts/make-locale.sh) LC_ALL=zh_CN.UTF-8 wine packtool.exe ...
# Without it Wine still gives code page 936, but argv and paths with Chinese
# characters arrive garbled. Prints the folder; made once, reused after.
#   scripts/make-locale.sh [DIR]   (default build/locale)
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build/locale}
mkdir -p "$dir"
dir=$(cd "$dir" && pwd)
if [ ! -f "$dir/zh_CN.UTF-8/LC_CTYPE" ]; then
  # localedef exits 1 on warnings about the source locale while still
  # writing it; the file it writes decides.
  localedef -i zh_CN -f UTF-8 "$dir/zh_CN.UTF-8" > "$dir/localedef.log" 2>&1 || true
  if [ ! -f "$dir/zh_CN.UTF-8/LC_CTYPE" ]; then
    cat "$dir/localedef.log" >&2
    echo "make-locale.sh: localedef did not make zh_CN.UTF-8 (is the locales package installed? scripts/setup.sh installs it)" >&2
    exit 1
  fi
fi
echo "$dir"
