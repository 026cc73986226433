#!/usr/bin/env bash
# Runs a command on its own virtual X display (Xvfb, 1920 x 1080, 24 bits, no window
# manager), so window tests never touch the user's desktop and several can run at once.
#   tests/support/with_display.sh program args...
# The command sees DISPLAY; the server ends with the command.
set -euo pipefail

command -v Xvfb >/dev/null || { echo "with_display: Xvfb is not installed (scripts/setup)" >&2; exit 1; }
fifo_dir=$(mktemp -d "${TMPDIR:-/tmp}/mirel-display-XXXXXX")
trap 'rm -rf "$fifo_dir"' EXIT
mkfifo "$fifo_dir/number"
# Each try names its display, and Xvfb's lock file in /tmp decides who gets it. Left to pick a
# number itself, Xvfb probes with abstract sockets, which servers in different network
# namespaces (tests/support/without_network.sh) do not see: they would all take the same one.
number=
first=$((100 + $$ % 800))
for try in $(seq 0 49); do
  Xvfb ":$((first + try))" -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp -noreset \
    3>"$fifo_dir/number" 2>"$fifo_dir/log" &
  server=$!
  # The server writes the number once it accepts clients; one that lost the number ends at once.
  if read -r -t 20 number <"$fifo_dir/number" && [[ -n "$number" ]]; then break; fi
  number=
  kill "$server" 2>/dev/null || true
  wait "$server" 2>/dev/null || true
done
if [[ -z "$number" ]]; then
  echo "with_display: Xvfb did not start" >&2
  cat "$fifo_dir/log" >&2 || true
  exit 1
fi

# GTK, fontconfig and WebKitGTK keep caches for the life of the process; their leak reports
# say nothing about our code.
support=$(cd "$(dirname "$0")" && pwd)
export LSAN_OPTIONS="suppressions=$support/lsan_gtk.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"

status=0
# No accessibility bus and no session bus of the user: nothing outside the test is reached.
env -u WAYLAND_DISPLAY DISPLAY=":$number" NO_AT_BRIDGE=1 GDK_BACKEND=x11 "$@" || status=$?
kill "$server" 2>/dev/null || true
wait "$server" 2>/dev/null || true
exit "$status"
