#!/usr/bin/env bash
# Fetches the module's third-party sources as Debian source packages and
# unpacks their upstream tarballs into the deps cache. The tarballs are pinned
# by sha256, so a newer Debian revision with the same upstream release is fine
# and anything else is refused.
set -euo pipefail

dest=${PALPATCH_DEPS:-$HOME/.cache/palpatch/deps}
mkdir -p "$dest/dl"

# name | source package/suite | upstream tarball | sha256 | unpacked folder
deps=(
  "zstd|libzstd/trixie|libzstd_1.5.7+dfsg.orig.tar.xz|0c092ef267edce57ba7f3f2645c861f72eaf5e76273c6c3632869423464b90a5|zstd-1.5.7"
  "lz4|lz4/trixie|lz4_1.10.0.orig.tar.gz|537512904744b35e232912055ccf8ec66d768639ff3abe5788d90d792ec5f48b|lz4-1.10.0"
  "cjson|cjson/sid|cjson_1.7.19.orig.tar.gz|7fa616e3046edfa7a28a32d5f9eacfd23f92900fe1f8ccd988c1662f30454562|cJSON-1.7.19"
)

for d in "${deps[@]}"; do
  IFS='|' read -r name srcpkg tarball sum folder <<<"$d"
  if [ -f "$dest/$name/.ok" ] && [ "$(cat "$dest/$name/.ok")" = "$sum" ]; then
    continue
  fi
  if [ ! -f "$dest/dl/$tarball" ] || ! echo "$sum  $dest/dl/$tarball" | sha256sum -c --quiet 2>/dev/null; then
    echo "[deps] apt-get source $srcpkg" >&2
    (cd "$dest/dl" && apt-get source --download-only -qq "$srcpkg" >/dev/null 2>&1) || {
      apt-get update -qq && (cd "$dest/dl" && apt-get source --download-only -qq "$srcpkg" >/dev/null)
    }
  fi
  echo "$sum  $dest/dl/$tarball" | sha256sum -c --quiet || { echo "[deps] checksum mismatch for $tarball" >&2; exit 1; }
  rm -rf "${dest:?}/$name" "$dest/$folder"
  tar -xf "$dest/dl/$tarball" -C "$dest"
  mv "$dest/$folder" "$dest/$name"
  echo "$sum" > "$dest/$name/.ok"
done
echo "$dest"
