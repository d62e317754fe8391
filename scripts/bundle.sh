#!/usr/bin/env bash
# Builds the player bundle from the committed tree (HEAD), never from the work
# folder, so the bundle is what a clean checkout gives:
#   build/bundle/belquin_tw.zip      launcher, proxy loader, patch DLL with the pack
#                                    embedded, FONT.TTF (or a note where it goes), README.txt,
#                                    MANIFEST.sha256
#   build/bundle/MANIFEST.sha256     the same manifest, beside the zip
# Then checks the zip against its manifest and runs the bundled launcher and
# DLL in the substitute game (tests/launcher/check_bundle.py).
#
#   PACK=path/to/pack.pck   pack to embed (default: demo/pack built with packtool)
#   FONT=path/to/font.ttf   font to ship as FONT.TTF (default: a note)
#   SIGNATURE=path/to/sig   host signature to embed (packtool host-signature;
#                           default: the substitute game's own). Read first as
#                           the patch reads it; when it is not the substitute
#                           game's (a real game's), the check runs the same
#                           build with the substitute game's own signature.
#   LOADER=winmm            the system DLL name the proxy loader ships under, one
#                           the game imports (`packtool imports GAME.EXE`);
#                           default version, LOADER=none ships the launcher only
#   NO_CHECK=1              skip the check under Wine
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$(pwd)
out=$repo/build/bundle
JOBS=${JOBS:-2}
log() { printf '[bundle] %s\n' "$*" >&2; }

LOADER=${LOADER:-version}
case "$LOADER" in
  none|version|winmm|dsound|dinput8) ;;
  *) log "LOADER=$LOADER: no loader build of that name (version, winmm, dsound, dinput8, or none)"; exit 2 ;;
esac
[ -z "${PACK:-}" ] || PACK=$(realpath "$PACK")
[ -z "${FONT:-}" ] || FONT=$(realpath "$FONT")
[ -z "${SIGNATURE:-}" ] || SIGNATURE=$(realpath "$SIGNATURE")
if [ -n "$(git status --porcelain --untracked-files=no)" ]; then
  log "note: the work folder has uncommitted changes; the bundle is built from HEAD ($(git rev-parse --short HEAD)) without them"
fi

rm -rf "$out/src" "$out/stage" "$out/belquin_tw.zip" "$out/MANIFEST.sha256" \
  "$out/subhost.sig" "$out/signature.sig" "$out/check"
mkdir -p "$out/src" "$out/stage"
git archive --format=tar HEAD | tar -x -C "$out/src"

log "building packtool (native) and the launcher, DLL and substitute game (win32)"
cmake --preset native -S "$out/src" -B "$out/native" >/dev/null
cmake --build "$out/native" -j "$JOBS" --target packtool >/dev/null
if [ -n "${SIGNATURE:-}" ]; then
  # The patch maker's file, read as the patch will read it: a UTF-8 byte
  # order mark and CR LF or CR line ends are taken (and dropped from the copy
  # embedded, which is the tool's own text); anything else is refused here
  # with its line, not by every player's game.
  if ! "$out/native/bin/packtool" host-signature --read "$SIGNATURE" -o "$out/signature.sig" >&2; then
    log "SIGNATURE=$SIGNATURE cannot be read as a host signature (make one with packtool host-signature)"
    exit 2
  fi
  SIGNATURE=$out/signature.sig
fi
if [ -z "${PACK:-}" ]; then
  PACK=$out/demo.pck
  "$out/native/bin/packtool" build "$out/src/demo/pack" -o "$PACK" >&2
fi
cmake --preset win32 -S "$out/src" -B "$out/win32" -DPALPATCH_EMBED_PACK="$PACK" >/dev/null
# The substitute game's own signature, made from its images: embedded when
# the patch maker gives none, and the one the check runs with.
cmake --build "$out/win32" -j "$JOBS" --target subhost_game subhost_pal >/dev/null
subhost_game=$out/win32/bin/subhost/game.exe
subhost_pal=$out/win32/bin/subhost/PAL.DLL
"$out/native/bin/packtool" host-signature "$subhost_game" "$subhost_pal" -o "$out/subhost.sig" >&2
check_dll=
if [ -z "${SIGNATURE:-}" ]; then
  SIGNATURE=$out/subhost.sig
# A real game's signature refuses the substitute game the check runs in.
elif ! "$out/native/bin/packtool" host-signature --check "$SIGNATURE" "$subhost_game" "$subhost_pal" >/dev/null; then
  log "the signature is not the substitute game's: the check runs this build with the substitute game's own"
  cmake "$out/win32" -DPALPATCH_HOST_SIGNATURE="$out/subhost.sig" >/dev/null
  cmake --build "$out/win32" -j "$JOBS" --target belquin_tw >/dev/null
  mkdir -p "$out/check"
  cp "$out/win32/bin/belquin_tw.dll" "$out/check/belquin_tw.dll"
  check_dll=$out/check/belquin_tw.dll
fi
cmake "$out/win32" -DPALPATCH_HOST_SIGNATURE="$SIGNATURE" >/dev/null
cmake --build "$out/win32" -j "$JOBS" --target belquin_tw belquin_tw_launcher subhost_game subhost_pal \
  $([ "$LOADER" = none ] || echo "belquin_tw_loader_$LOADER") >/dev/null

stage=$out/stage
cp "$out/win32/bin/belquin_tw_launcher.exe" "$out/win32/bin/belquin_tw.dll" "$stage/"
if [ -n "${FONT:-}" ]; then
  cp "$FONT" "$stage/FONT.TTF"
else
  cp "$out/src/launcher/bundle/FONT.TTF.txt" "$stage/FONT.TTF.txt"
fi
[ "$LOADER" = none ] || cp "$out/win32/bin/loader/$LOADER.dll" "$stage/"
# The README names the loader's file; without one its drop-in part goes.
if [ "$LOADER" = none ]; then
  sed '/^@LOADER_BEGIN@/,/^@LOADER_END@/d' "$out/src/launcher/bundle/README.txt" > "$stage/README.txt"
else
  sed -e '/^@LOADER_BEGIN@$/d' -e '/^@LOADER_END@$/d' -e "s/@LOADER@/$LOADER.dll/g" -e "s/@LOADER_NAME@/$LOADER/g" \
    "$out/src/launcher/bundle/README.txt" > "$stage/README.txt"
fi
# The player reads these in Notepad: CR LF line ends.
for text in "$stage/README.txt" "$stage/FONT.TTF.txt"; do
  if [ -f "$text" ]; then sed -i 's/\r*$/\r/' "$text"; fi
done

# Same bytes from the same commit: fixed times, sorted names, no extra fields.
stamp=$(git log -1 --format=%ct HEAD)
(cd "$stage" && find . -type f ! -name MANIFEST.sha256 -printf '%P\n' | LC_ALL=C sort | xargs sha256sum > MANIFEST.sha256)
find "$stage" -exec touch -h -d "@$stamp" {} +
(cd "$stage" && find . -type f -printf '%P\n' | LC_ALL=C sort | TZ=UTC zip -X -D -q "$out/belquin_tw.zip" -@)
cp "$stage/MANIFEST.sha256" "$out/MANIFEST.sha256"
log "wrote $out/belquin_tw.zip ($(stat -c %s "$out/belquin_tw.zip") bytes) and $out/MANIFEST.sha256"
(cd "$out" && sha256sum belquin_tw.zip >&2)

if [ "${NO_CHECK:-}" != 1 ]; then
  python3 "$out/src/tests/launcher/check_bundle.py" --zip "$out/belquin_tw.zip" --manifest "$out/MANIFEST.sha256" \
    --build "$out/win32" --packtool "$out/native/bin/packtool" --pack "$PACK" \
    --wine-run "$repo/scripts/wine-run.sh" --loader "$LOADER" ${check_dll:+--check-dll "$check_dll"}
fi
