#!/usr/bin/env bash
# Cross-builds OpenSSL's two libraries (libssl, libcrypto) for x86_64-w64-mingw32 from Debian's
# own source package, static, with headers and pkg-config files, into PREFIX (usage:
# openssl-mingw.sh WORK_DIR PREFIX). Only the tests' loopback HTTPS server and their
# certificates use it; the programs keep the system's own TLS. Idempotent: does nothing when
# PREFIX already has it.
set -euo pipefail
work=$1
prefix=$2
[[ -f "$prefix/lib/libssl.a" && -f "$prefix/lib/libcrypto.a" && -f "$prefix/include/openssl/ssl.h" ]] &&
  exit 0
source "$(dirname "$0")/debian-source.sh"
tree=$(debian_source openssl "$work")

# Only the libraries: no programs, tests, documents, engines or loadable modules, and none of
# the old ciphers the tests never negotiate.
cd "$tree"
./Configure mingw64 --prefix="$prefix" --libdir=lib --openssldir="$prefix/ssl" \
  no-shared no-tests no-engine no-dso no-module no-legacy no-comp no-ssl3 no-srp \
  no-idea no-md2 no-md4 no-mdc2 no-rc2 no-rc4 no-rc5 no-bf no-cast no-camellia no-seed \
  no-whirlpool no-sm2 no-sm3 no-sm4 no-aria no-gost no-siphash no-cms no-ts no-ocsp no-ct \
  no-async no-ui-console no-autoload-config \
  CC=x86_64-w64-mingw32-gcc-posix AR=x86_64-w64-mingw32-ar RANLIB=x86_64-w64-mingw32-ranlib \
  RC=x86_64-w64-mingw32-windres >/dev/null
# The compiler's warnings about OpenSSL's own code go to a log, shown only when the build fails.
log="$work/build.log"
if ! { make -s -j"${MIREL_BUILD_JOBS:-$(nproc)}" build_libs && make -s install_dev; } >"$log" 2>&1
then
  tail -n 40 "$log" >&2
  exit 1
fi
