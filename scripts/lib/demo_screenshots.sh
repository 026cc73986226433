#!/usr/bin/env bash
# A screenshot of every page of the launcher in demo mode, each on a virtual display of its own
# so they look the same everywhere: "<page>.bmp" (as the launcher writes it, over the
# checkerboard), "<page>-view.png" to look at, and with a third argument the README's
# "<page>.png" there, transparent around the torn window.
#   scripts/lib/demo_screenshots.sh LAUNCHER OUT_DIR [README_DIR]
# The launcher keeps its settings and log in $LAUNCHER_CONFIG (default OUT_DIR/launcher-config);
# its messages go to $LAUNCHER_LOG (default OUT_DIR/launcher.log).
set -euo pipefail
cd "$(dirname "$0")/../.."
launcher=$1
out=$2
readme=${3:-}
mkdir -p "$out"
config=${LAUNCHER_CONFIG:-$out/launcher-config}
log=${LAUNCHER_LOG:-$out/launcher.log}
[[ -n "$readme" ]] && mkdir -p "$readme"
for page in login main update steam settings nda; do
  XDG_CONFIG_HOME="$config" tests/support/with_display.sh \
    "$launcher" --page "$page" --screenshot "$out/$page.png" 2>>"$log"
  python3 scripts/lib/bmp_to_png.py "$out/$page.bmp" "$out/$page-view.png"
  [[ -n "$readme" ]] && python3 scripts/lib/shot_for_readme.py "$out/$page.bmp" "$readme/$page.png"
  printf '   %-9s %s/%s.bmp (%s bytes; %s-view.png to look at)\n' \
    "$page" "$out" "$page" "$(stat -c %s "$out/$page.bmp")" "$page"
done
