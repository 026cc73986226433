#!/usr/bin/env bash
# The Windows job of scripts/test: the tests of build-windows under Wine, then the end-to-end
# updater and publisher tests of build-asan (nginx on 127.0.0.1) against mirel-update.exe and
# mirel-publish.exe. Everything runs in one network namespace with only loopback
# (tests/support/without_network.sh), with one Wine server of the job's own for the tree's prefix: Wine's server owns the sockets of every
# Windows program, so it must live where the tests' servers listen. Arguments go to ctest.
set -euo pipefail
cd "$(dirname "$0")/../.."
prefix=$PWD/build-windows/wine-prefix
export WINEPREFIX=$prefix WINEDLLOVERRIDES="mscoree,mshtml="
export MIREL_WINE_PREFIX=$prefix
export MIREL_WINDOWS_UPDATER=$PWD/build-windows/src/updater/mirel-update.exe
export MIREL_WINDOWS_PUBLISHER=$PWD/build-windows/src/publisher/mirel-publish.exe
export MIREL_WINDOWS_FILE_HOLDER=$PWD/build-windows/tests/updater/windows_file_holder.exe
# A server of this prefix left from the build (the test discovery) lives in another network.
wineserver -k 2>/dev/null || true
exec tests/support/without_network.sh bash -c '
  tests/support/with_wine.sh "$WINEPREFIX" --warm-only
  # Stays for the whole job (our own; stopped below). Its output is silenced: when stopped it
  # lists the objects still open, which would follow the tests'"'"' summary.
  wineserver -p >/dev/null 2>&1
  # Wine starts its service processes with the first program; started here, they hold no
  # test'"'"'s output open (ctest would wait for them).
  tests/support/with_wine.sh "$WINEPREFIX" cmd /c exit </dev/null >/dev/null 2>&1 || true
  status=0
  ctest --test-dir build-windows --output-on-failure -j"$(nproc)" "$@" || status=$?
  if [[ -d build-asan ]]; then
    ctest --test-dir build-asan --output-on-failure -j"$(nproc)" -L "^(updater|publisher)$" \
      -R "^(update_e2e_test|chunked_update_test|crash_safety_test|release_freshness_e2e_test|windows_replace_test|publish_e2e_test)\\." \
      "$@" || status=$?
  fi
  wineserver -k 2>/dev/null || true
  exit "$status"' windows-tests "$@"
