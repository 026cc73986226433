#!/usr/bin/env bash
# Runs a Windows test program under Wine, in the prefix PREFIX of the build tree:
#   tests/support/with_wine.sh PREFIX program.exe args...
#   tests/support/with_wine.sh PREFIX --warm-only      (only makes the prefix)
# The prefix is made (and Wine's first start, which takes seconds, done) once, under a lock,
# so parallel tests never race to create it. Wine gets neither Mono nor Gecko, no proxy, no
# debug chatter but the loader's errors, and a UTF-8 locale; the network stays what the
# caller gave (loopback only, tests/support/without_network.sh).
set -euo pipefail
prefix=$1
shift
command -v wine >/dev/null || { echo "with_wine: wine is not installed (scripts/setup --windows)" >&2; exit 1; }
unset http_proxy https_proxy HTTP_PROXY HTTPS_PROXY all_proxy ALL_PROXY no_proxy NO_PROXY ftp_proxy FTP_PROXY
export LANG=C.UTF-8 LC_ALL=C.UTF-8
export WINEPREFIX=$prefix
export WINEDLLOVERRIDES="mscoree,mshtml="
# Quiet, but a program that Wine fails to load or start (a test that ends at once without a
# word) still says why.
export WINEDEBUG=${WINEDEBUG:--all,err+module,err+process,err+virtual}
export WINEARCH=win64
if [[ ! -f "$prefix/.warm" ]]; then
  mkdir -p "$(dirname "$prefix")"
  (
    flock 9
    if [[ ! -f "$prefix/.warm" ]]; then
      wineboot --init >/dev/null 2>&1
      wineserver --wait
      touch "$prefix/.warm"
    fi
  ) 9>"$prefix.lock"
fi
[[ "${1:-}" == --warm-only ]] && exit 0
exec wine "$@"
