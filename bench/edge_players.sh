#!/usr/bin/env bash
# Many players at once behind a caching edge: N mirel-update processes (default 100) install a
# release at the same moment through Varnish in front of nginx on 127.0.0.1, both with the
# rules `mirel-publish server-config` writes; then a small update with chunks is published and
# all N update at the same moment again. For each phase it prints
#
#   - the origin's requests and body bytes (nginx access log) against the edge's (varnishstat):
#     every object should leave the origin about once, however many players fetch it;
#   - how often each distinct object was fetched from the origin;
#   - the time per player (median, worst) and each player's peak resident memory (median, worst).
#
#   bench/edge_players.sh                 100 players, a 24 MiB game
#   PLAYERS=200 bench/edge_players.sh     more players
#   BUILD=build-dev bench/edge_players.sh programs of another build tree (default: scripts/setup's build/)
#
# Sends traffic to 127.0.0.1 only, installs what it needs with apt-get (nginx-light, varnish,
# curl, time), keeps its data under $TMPDIR (about N × 24 MiB) and removes it, and stops nginx
# and Varnish, at the end.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$(pwd)
players=${PLAYERS:-100}

source scripts/lib/packages.sh
ensure_packages nginx-light varnish curl time
if [[ -z "${BUILD:-}" ]]; then
  scripts/setup >/dev/null
  BUILD=build
fi
publish=$repo/$BUILD/src/publisher/mirel-publish
update=$repo/$BUILD/src/updater/mirel-update

source scripts/lib/nginx.sh
work=$(mktemp -d "${TMPDIR:-/tmp}/mirel-edge-bench-XXXXXX")
chmod 755 "$work"  # Varnish reads its folder and VCL as its own users
varnish_pid=
cleanup() {
  [[ -n "$varnish_pid" ]] && { kill "$varnish_pid" 2>/dev/null; wait "$varnish_pid" 2>/dev/null || true; }
  nginx_stop
  rm -rf "$work"
}
trap cleanup EXIT
log() { printf '%s\n' "$*" >&2; }

log "bench: a game of 24 MiB (a 16 MiB archive, 64 files of 128 KiB) in $work"
mkdir -p "$work/game/data" "$work/game/maps"
head -c $((16 << 20)) /dev/urandom >"$work/game/data/world.pak"
for i in $(seq 1 64); do head -c $((128 << 10)) /dev/urandom >"$work/game/maps/map$i.bin"; done
printf 'release 1\n' >"$work/game/readme.txt"
"$publish" keygen --secret-out "$work/channel.key" >"$work/public.txt"
key=$(head -c 64 "$work/public.txt")
"$publish" release --source "$work/game" --out "$work/www/live" --key "$work/channel.key" --channel live \
  --version 1.0 >/dev/null

"$publish" server-config --out "$work/config" --channel-path /live --origin 127.0.0.1:1 >/dev/null
nginx_start "$work/www" "$work/nginx" 4 "$work/config/nginx-channel.conf"
"$publish" server-config --out "$work/config" --channel-path /live --origin "127.0.0.1:$NGINX_PORT" >/dev/null
for attempt in 1 2 3 4 5; do
  edge_port=$((20000 + RANDOM % 40000))
  varnishd -F -n "$work/varnish" -a "127.0.0.1:$edge_port" -T 127.0.0.1:0 -f "$work/config/varnish.vcl" \
    -s malloc,1g -p thread_pool_max=2000 >"$work/varnish.log" 2>&1 &
  varnish_pid=$!
  for waited in $(seq 1 300); do
    curl -s -o /dev/null "http://127.0.0.1:$edge_port/" && break 2
    kill -0 "$varnish_pid" 2>/dev/null || break
    sleep 0.05
  done
  kill "$varnish_pid" 2>/dev/null; wait "$varnish_pid" 2>/dev/null || true; varnish_pid=
done
[[ -n "$varnish_pid" ]] || { cat "$work/varnish.log" >&2; exit 1; }
log "bench: origin $NGINX_URL, edge http://127.0.0.1:$edge_port"

counter() { varnishstat -1 -n "$work/varnish" -f "$1" | awk '{ print $2 }'; }
quantile() { sort -g | awk -v q="$1" '{ v[NR] = $1 } END { i = int(q * NR + 0.999999); if (i < 1) i = 1; print v[i] }'; }

# run_phase NAME: all players at once; then one line of the table.
run_phase() {
  local name=$1 i edge_requests edge_bytes
  : >"$work/nginx/access.log"
  edge_requests=$(counter MAIN.client_req)
  edge_bytes=$(counter MAIN.s_resp_bodybytes)
  for i in $(seq 1 "$players"); do
    /usr/bin/time -f '%e %M' -o "$work/time.$i" \
      "$update" --channel "http://127.0.0.1:$edge_port/live" --dir "$work/players/$i" --key "$key" \
      >"$work/out.$i" 2>&1 &
  done
  local failed=0
  for job in $(jobs -p); do
    [[ "$job" == "$varnish_pid" || "$job" == "$NGINX_PID" ]] && continue
    wait "$job" || failed=$((failed + 1))
  done
  sleep 0.5  # the access log is written when a request ends
  edge_requests=$(( $(counter MAIN.client_req) - edge_requests ))
  edge_bytes=$(( $(counter MAIN.s_resp_bodybytes) - edge_bytes ))
  awk -v name="$name" -v players="$players" -v failed="$failed" -v er="$edge_requests" -v eb="$edge_bytes" '
    { requests++; bytes += $4; if ($2 ~ /\/objects\//) { objects[$2]++; objectRequests++ } }
    END {
      distinct = 0; most = 0
      for (o in objects) { distinct++; if (objects[o] > most) most = objects[o] }
      printf "%-16s %7d %6d %9d %13.0f %9d %13.0f %8.1f %9.2f/%d\n", name, players, failed, requests, bytes, er, eb,
             (bytes > 0 ? eb / bytes : 0), (distinct > 0 ? objectRequests / distinct : 0), most
    }' "$work/nginx/access.log" >>"$work/table"
  cat "$work"/time.* | awk '{ print $1 }' | quantile 0.5 >"$work/t50"
  cat "$work"/time.* | awk '{ print $1 }' | quantile 1 >"$work/t100"
  cat "$work"/time.* | awk '{ print $2 }' | quantile 0.5 >"$work/m50"
  cat "$work"/time.* | awk '{ print $2 }' | quantile 1 >"$work/m100"
  printf '%-16s %10s %10s %12s %12s\n' "$name" "$(cat "$work/t50")" "$(cat "$work/t100")" \
    "$(( $(cat "$work/m50") / 1024 ))" "$(( $(cat "$work/m100") / 1024 ))" >>"$work/player-figures"
  if ((failed > 0)); then log "bench: $failed players of $name failed, for example:"; tail -3 "$(grep -L '^done' "$work"/out.* | head -1)" >&2 || true; fi
  rm -f "$work"/time.* "$work"/out.*
}

log "bench: $players players install release 1 at once"
run_phase "install 1.0"
log "bench: release 2 (8 places of the archive and one map changed), $players players update at once"
for at in 1 2 3 4 5 6 7 8; do
  head -c 300 /dev/urandom | dd of="$work/game/data/world.pak" bs=1 seek=$((at * (2 << 20) - 5000)) conv=notrunc status=none
done
head -c $((128 << 10)) /dev/urandom >"$work/game/maps/map7.bin"
printf 'release 2\n' >"$work/game/readme.txt"
"$publish" release --source "$work/game" --out "$work/www/live" --key "$work/channel.key" --channel live \
  --version 2.0 | sed -n 's/^a player on .*/  publisher: &/p' >&2
run_phase "update to 2.0"

echo
echo "Players through a Varnish edge in front of nginx (127.0.0.1), mirel-update ${players} at once"
printf '%-16s %7s %6s %9s %13s %9s %13s %8s %12s\n' phase players failed "origin req" "origin bytes" \
  "edge req" "edge bytes" "edge/orig" "obj req/obj/max"
cat "$work/table"
echo
printf '%-16s %10s %10s %12s %12s\n' phase "time med s" "worst s" "RSS med MiB" "worst MiB"
cat "$work/player-figures"
