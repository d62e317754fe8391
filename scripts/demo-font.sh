#!/usr/bin/env bash
# Draws a few translated lines as the game draws text (CreateFontA, then
# glyph images from GetGlyphOutlineA), without and with the font hooks, using
# Debian's Droid Sans Fallback as FONT.TTF. Writes build/demo/font.png and
# its transcript build/demo/font.txt.
#
#   scripts/demo-font.sh [BUILD_DIR]     (default build/win32)
set -eu
cd "$(dirname "$0")/.."
build=${1:-build/win32}
font=/usr/share/fonts/truetype/droid/DroidSansFallbackFull.ttf
[ -f "$font" ] || { echo "demo-font: $font is missing (fonts-droid-fallback, scripts/setup.sh)" >&2; exit 1; }
[ -f "$build/build.ninja" ] || cmake --preset win32 -B "$build" >/dev/null
cmake --build "$build" --target font_demo >/dev/null

out=build/demo
mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$build/tests/font/font_demo.exe" "$work/"
cp "$font" "$work/FONT.TTF"
(cd "$work" && LC_ALL=zh_CN.UTF-8 "$OLDPWD/scripts/wine-run.sh" font_demo.exe font.bmp font.txt)
# The transcript is in the ANSI code page of the run (936).
iconv -f GBK -t UTF-8 "$work/font.txt" > "$out/font.txt"
/usr/bin/python3 -c 'import sys; from PIL import Image; Image.open(sys.argv[1]).save(sys.argv[2])' \
  "$work/font.bmp" "$out/font.png"
cat "$out/font.txt"
echo "demo-font: wrote $out/font.png and $out/font.txt"
