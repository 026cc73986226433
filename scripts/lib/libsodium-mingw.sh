#!/usr/bin/env bash
# Cross-builds libsodium for x86_64-w64-mingw32 from Debian's own source package, as a static
# library with its pkg-config file, into PREFIX (usage: libsodium-mingw.sh WORK_DIR PREFIX).
# Idempotent: does nothing when PREFIX already has it.
set -euo pipefail
work=$1
prefix=$2
[[ -f "$prefix/lib/libsodium.a" && -f "$prefix/lib/pkgconfig/libsodium.pc" ]] && exit 0
source "$(dirname "$0")/debian-source.sh"
tree=$(debian_source libsodium "$work")

# The orig tarball has no configure; autogen.sh would download, autoreconf does not.
cd "$tree"
autoreconf -fi >/dev/null 2>&1
./configure --quiet --host=x86_64-w64-mingw32 --prefix="$prefix" \
  --disable-shared --enable-static --with-pic=no \
  CC=x86_64-w64-mingw32-gcc-posix CFLAGS="-O2" >/dev/null
make -s -j"${MIREL_BUILD_JOBS:-$(nproc)}" >/dev/null
make -s install >/dev/null
