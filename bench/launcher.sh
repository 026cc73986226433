#!/usr/bin/env bash
# Benchmark of the launcher window against the barest WebKitGTK window showing the same page
# (bench/launcher/page/login.html, 1192 x 692, centred), on a virtual display of its own:
#
#   1. time from the program's start to the first paint of the page (the pixel at the
#      window's centre shows the page's colour; polled every 2 ms from outside);
#   2. resident memory once idle (3 s after the paint): of the program's own process, and of
#      its whole session (with WebKit's web and network processes).
#
# Runs alternate (launcher, bare, launcher, ...) so both see the same machine; medians and
# spreads (lowest to highest) are printed.
#
#   bench/launcher.sh          7 runs of each
#   RUNS=15 bench/launcher.sh  more runs
#
# Builds the release programs with scripts/setup (which installs what is missing).
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$(pwd)
runs=${RUNS:-7}

if [[ "${MIREL_BENCH_INNER:-}" != 1 ]]; then
  scripts/setup >/dev/null
  MIREL_BENCH_INNER=1 exec tests/support/with_display.sh "$0" "$@"
fi

launcher=$repo/build/src/launcher/mirel-launcher
bare=$repo/build/bench/mirel-bare-webview
probe=$repo/build/bench/mirel-first-paint
page_dir=$repo/bench/launcher/page
colour=6b3f24   # the page's background
centre_x=960    # the centre of the 1920 x 1080 display, where both windows are centred
centre_y=540
work=$(mktemp -d "${TMPDIR:-/tmp}/mirel-launcher-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT

median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
spread() { sort -g | awk 'NR == 1 { low = $1 } { high = $1 } END { print low "-" high }'; }

# One warm-up run each, so both start with the same file caches.
HOME=$work XDG_CONFIG_HOME=$work/config "$probe" $centre_x $centre_y $colour 0 \
  "$launcher" --demo --ui-root "$page_dir" >/dev/null || true
"$probe" $centre_x $centre_y $colour 0 "$bare" "file://$page_dir/login.html" >/dev/null || true

for ((run = 1; run <= runs; run++)); do
  HOME=$work XDG_CONFIG_HOME=$work/config "$probe" $centre_x $centre_y $colour 3 \
    "$launcher" --demo --ui-root "$page_dir" >>"$work/launcher.txt"
  "$probe" $centre_x $centre_y $colour 3 "$bare" "file://$page_dir/login.html" >>"$work/bare.txt"
done

report() {
  local name=$1 file=$2
  printf '%-28s %8s ms (%s)   %7s KiB (%s)   %7s KiB (%s)\n' "$name" \
    "$(cut -d' ' -f1 "$file" | median)" "$(cut -d' ' -f1 "$file" | spread)" \
    "$(cut -d' ' -f2 "$file" | median)" "$(cut -d' ' -f2 "$file" | spread)" \
    "$(cut -d' ' -f3 "$file" | median)" "$(cut -d' ' -f3 "$file" | spread)"
}
echo "launcher window benchmark, $runs runs each, medians (lowest-highest)"
printf '%-28s %20s   %21s   %21s\n' "" "first paint" "resident, program" "resident, session"
report "mirel-launcher --demo" "$work/launcher.txt"
report "bare WebKitGTK window" "$work/bare.txt"
