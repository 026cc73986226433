#!/usr/bin/env bash
# Cross-builds libsodium for x86_64-w64-mingw32 from Debian's own source package, as a static
# library with its pkg-config file, into PREFIX (usage: libsodium-mingw.sh WORK_DIR PREFIX).
# The source entries come from the machine's configured Debian sources, in a private apt
# configuration under WORK_DIR, so the machine's own apt setup stays untouched; nothing but
# the source package is downloaded. Idempotent: does nothing when PREFIX already has it.
set -euo pipefail
work=$1
prefix=$2
[[ -f "$prefix/lib/libsodium.a" && -f "$prefix/lib/pkgconfig/libsodium.pc" ]] && exit 0

apt_dir="$work/apt"
mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial" "$apt_dir/sources.list.d"
: >"$apt_dir/sources.list"
# deb822 files: the same stanzas with "Types: deb-src".
for file in /etc/apt/sources.list.d/*.sources; do
  [[ -f "$file" ]] || continue
  sed -E 's/^Types:.*/Types: deb-src/' "$file" >"$apt_dir/sources.list.d/$(basename "$file")"
done
# One-line files: every "deb" line again as "deb-src".
for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
  [[ -f "$file" ]] || continue
  sed -nE 's/^[[:space:]]*deb[[:space:]]+/deb-src /p' "$file" >>"$apt_dir/sources.list"
done
apt_options=(
  -o "Dir::Etc::SourceList=$apt_dir/sources.list"
  -o "Dir::Etc::SourceParts=$apt_dir/sources.list.d"
  -o "Dir::State::Lists=$apt_dir/lists"
  -o "Dir::Cache=$apt_dir/cache"
  -o "Debug::NoLocking=1"
)
apt-get "${apt_options[@]}" -qq update
source_dir="$work/source"
rm -rf "$source_dir"
mkdir -p "$source_dir"
(cd "$source_dir" && apt-get "${apt_options[@]}" -qq source libsodium >/dev/null)
tree=$(find "$source_dir" -mindepth 1 -maxdepth 1 -type d -name 'libsodium-*' | head -n 1)
[[ -n "$tree" ]] || { echo "libsodium source package not unpacked" >&2; exit 1; }

# The orig tarball has no configure; autogen.sh would download, autoreconf does not.
cd "$tree"
autoreconf -fi >/dev/null 2>&1
./configure --quiet --host=x86_64-w64-mingw32 --prefix="$prefix" \
  --disable-shared --enable-static --with-pic=no \
  CC=x86_64-w64-mingw32-gcc-posix CFLAGS="-O2" >/dev/null
make -s -j"${MIREL_BUILD_JOBS:-$(nproc)}" >/dev/null
make -s install >/dev/null
