#!/usr/bin/env bash
# Brings a fresh Debian bookworm x86-64 machine to the state the build and the
# Wine tests need. Idempotent: every step checks before it acts, so a second
# run on a ready machine takes a few seconds.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"

log() { printf '[setup] %s\n' "$*" >&2; }

# ---- apt sources -----------------------------------------------------------
# Extra suites use the mirror URI and keyring of the machine's own Debian
# entry, so no registry host is named here.
debian_entry() {
  local f=/etc/apt/sources.list.d/debian.sources
  if [ -f "$f" ]; then
    awk 'BEGIN{RS="";FS="\n"} /Suites:[^\n]*bookworm( |$|\n)/ && !/security/ {
      for(i=1;i<=NF;i++){ if($i ~ /^URIs:/){sub(/^URIs: */,"",$i); u=$i}
                          if($i ~ /^Signed-By:/){sub(/^Signed-By: */,"",$i); k=$i} }
      print u "|" k; exit }' "$f"
  elif [ -f /etc/apt/sources.list ]; then
    awk '$1=="deb" && $3 ~ /^bookworm$/ {print $2 "|"; exit}' /etc/apt/sources.list
  fi
}

need_update=0
write_source() { # name content
  local path=/etc/apt/sources.list.d/$1.sources
  if [ ! -f "$path" ] || [ "$(cat "$path")" != "$2" ]; then
    printf '%s\n' "$2" | $SUDO tee "$path" >/dev/null
    need_update=1
  fi
}

entry=$(debian_entry)
uri=${entry%%|*}
key=${entry#*|}
[ -n "$uri" ] || { echo "setup: no Debian bookworm entry in the apt sources" >&2; exit 1; }
[ -n "$key" ] || key=/usr/share/keyrings/debian-archive-keyring.gpg

write_source palpatch-backports "Types: deb
URIs: $uri
Suites: bookworm-backports
Components: main
Signed-By: $key"
# Source packages of the module's dependencies come from newer suites; only
# deb-src lines, so no binary package is ever taken from them.
write_source palpatch-src "Types: deb-src
URIs: $uri
Suites: bookworm trixie sid
Components: main
Signed-By: $key"

if ! dpkg --print-foreign-architectures | grep -qx i386; then
  $SUDO dpkg --add-architecture i386
  need_update=1
fi

# ---- packages --------------------------------------------------------------
pkgs=(g++-mingw-w64-i686-posix gcc-mingw-w64-i686-posix binutils-mingw-w64-i686
      wine wine64 wine32:i386 cmake ninja-build python3-fonttools googletest
      libcapstone-dev clang libclang-rt-14-dev dpkg-dev zip unzip xz-utils
      fonts-droid-fallback python3-pil gcc-multilib g++-multilib locales)
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
qemu_ok=0
if [ -x /usr/bin/qemu-i386 ] && /usr/bin/qemu-i386 --version | grep -Eq 'version (1[0-9]|[89])\.'; then qemu_ok=1; fi

if [ ${#missing[@]} -gt 0 ] || [ $qemu_ok -eq 0 ] || [ $need_update -eq 1 ]; then
  log "apt-get update"
  $SUDO apt-get update -qq
fi
if [ ${#missing[@]} -gt 0 ]; then
  log "installing: ${missing[*]}"
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
if [ $qemu_ok -eq 0 ]; then
  log "installing qemu-user-static from bookworm-backports"
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends -t bookworm-backports qemu-user-static
fi

# ---- binfmt_misc: 32-bit ELF through qemu-i386 -----------------------------
bm=/proc/sys/fs/binfmt_misc
if [ ! -e $bm/register ]; then
  $SUDO mount -t binfmt_misc binfmt_misc $bm
fi
# With the F flag the kernel keeps the interpreter it opened at registration,
# so a registration that predates the current qemu must be renewed.
want_interp=/usr/bin/qemu-i386
reg=$bm/qemu-i386
stamp_file=/var/lib/palpatch-binfmt.stamp
cur_id=$(stat -c '%i:%Y' $want_interp)
if [ -e $reg ]; then
  if ! grep -q "interpreter $want_interp" $reg || ! grep -q 'flags: .*F' $reg \
     || [ "$(cat $stamp_file 2>/dev/null)" != "$cur_id" ]; then
    echo -1 | $SUDO tee $reg >/dev/null
  fi
fi
if [ ! -e $reg ]; then
  printf '%s' ':qemu-i386:M::\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00:\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff:/usr/bin/qemu-i386:F' \
    | $SUDO tee $bm/register >/dev/null
  echo "$cur_id" | $SUDO tee $stamp_file >/dev/null
fi

# ---- Wine prefix (outside the repo) ----------------------------------------
export WINEPREFIX=${PALPATCH_WINEPREFIX:-$HOME/.cache/palpatch/wineprefix}
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  log "creating Wine prefix $WINEPREFIX"
  mkdir -p "$(dirname "$WINEPREFIX")"
  WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d" WINEDEBUG=-all wineboot -i >/dev/null 2>&1 || true
  wineserver -w 2>/dev/null || true
fi
[ -f "$WINEPREFIX/system.reg" ] || { echo "setup: Wine prefix was not created" >&2; exit 1; }

# ---- third-party sources ---------------------------------------------------
"$here/fetch-deps.sh"
log "ready"
