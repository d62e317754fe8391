#!/usr/bin/env bash
# Puts the CJK fonts translators ship into a folder of the build, as Debian
# ships them, for the font tests: fetched with `apt-get download` from the
# machine's own apt sources and unpacked with `dpkg -x`, never installed (an
# installed CJK font would change what Wine substitutes for SimHei). The
# fonts are pinned by sha256; the packages are kept in the cache, so a
# second run, or a second build tree, downloads nothing.
#
#   scripts/fetch-fonts.sh OUTDIR
#
# OUTDIR gets wqy-microhei.ttc (a collection of two fonts), uming.ttc (four)
# and wqy-microhei-0.ttf, the first font of wqy-microhei.ttc saved alone
# with fontTools.
set -euo pipefail

out=${1:?usage: fetch-fonts.sh OUTDIR}
cache=${PALPATCH_CACHE:-$HOME/.cache/palpatch}/fonts
python=${PALPATCH_FONT_PYTHON:-/usr/bin/python3}
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
mkdir -p "$out" "$cache"

# package | file in the package | sha256 of that file
fonts=(
  "fonts-wqy-microhei|usr/share/fonts/truetype/wqy/wqy-microhei.ttc|2420e8078af796b19a3f6ef13de527a1a91c1e7171eea115926c614ced1009b3"
  "fonts-arphic-uming|usr/share/fonts/truetype/arphic/uming.ttc|fe952e55617275142d9cefd4d79eade4df446517b0478b2567d9bc7df49f70e2"
)

matches() { [ -f "$1" ] && echo "$2  $1" | sha256sum -c --quiet >/dev/null 2>&1; }

for f in "${fonts[@]}"; do
  IFS='|' read -r package inside sum <<<"$f"
  name=$(basename "$inside")
  matches "$out/$name" "$sum" && continue
  if ! ls "$cache/${package}"_*.deb >/dev/null 2>&1; then
    echo "[fonts] apt-get download $package" >&2
    # The _apt user downloads only into a folder it may write; one in the
    # cache, so the package lands there whole (a rename) for a build of
    # another tree that looks at the same time.
    tmp=$(mktemp -d "$cache/download.XXXXXX")
    chmod 0777 "$tmp"
    (cd "$tmp" && apt-get download -qq "$package" >/dev/null 2>&1) || {
      $SUDO apt-get update -qq && (cd "$tmp" && apt-get download -qq "$package" >/dev/null)
    }
    mv "$tmp/${package}"_*.deb "$cache/"
    rm -rf "$tmp"
  fi
  unpacked=$(mktemp -d)
  dpkg -x "$(ls "$cache/${package}"_*.deb | tail -n 1)" "$unpacked"
  if ! matches "$unpacked/$inside" "$sum"; then
    echo "[fonts] $package: $inside is not the pinned font (sha256 $sum); the package is dropped from $cache" >&2
    rm -rf "$unpacked" "$cache/${package}"_*.deb
    exit 1
  fi
  cp "$unpacked/$inside" "$out/$name.tmp"
  mv "$out/$name.tmp" "$out/$name"
  rm -rf "$unpacked"
done

single="$out/wqy-microhei-0.ttf"
if [ ! -f "$single" ] || [ "$single" -ot "$out/wqy-microhei.ttc" ]; then
  "$python" -c 'import sys
from fontTools.ttLib import TTCollection
TTCollection(sys.argv[1]).fonts[0].save(sys.argv[2])' "$out/wqy-microhei.ttc" "$single.tmp"
  mv "$single.tmp" "$single"
fi
