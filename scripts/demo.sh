#!/usr/bin/env bash
# `make demo`: packs demo/pack with the pack tool, embeds that pack into the
# module, runs the substitute game without and with it under Wine, and prints
# what the patch changed. Expects `make all` to have run.
set -euo pipefail
cd "$(dirname "$0")/.."
mkdir -p build/demo
pack=$PWD/build/demo/demo.pck
build/native/bin/packtool build demo/pack -o "$pack" >/dev/null
echo "demo pack: $pack"
build/native/bin/packtool list "$pack"
# The substitute game's own signature, as a patch maker makes it from the game.
signature=$PWD/build/demo/host.sig
build/native/bin/packtool host-signature build/win32/bin/subhost/game.exe build/win32/bin/subhost/PAL.DLL -o "$signature"
cmake build/win32 -DPALPATCH_DEMO_PACK="$pack" -DPALPATCH_DEMO_SIGNATURE="$signature" >/dev/null
cmake --build build/win32 --target belquin_tw_demo >/dev/null
echo "module with the pack and the host signature embedded: build/win32/bin/demo/belquin_tw.dll"
echo
python3 scripts/demo.py build/win32/bin/demo/belquin_tw.dll
if [ -x scripts/demo-font.sh ]; then
  echo
  scripts/demo-font.sh
fi

# The translator's view of the patched run: the lines the game showed, and
# what the demo table covers of them.
echo
echo "Harvest of the patched run (build/demo/BELQUIN_TW.HARVEST):"
cat build/demo/BELQUIN_TW.HARVEST
echo
echo "packtool coverage build/demo/BELQUIN_TW.HARVEST demo/pack/STRINGS.JSON --todo build/demo/todo.json"
build/native/bin/packtool coverage build/demo/BELQUIN_TW.HARVEST demo/pack/STRINGS.JSON --todo build/demo/todo.json
