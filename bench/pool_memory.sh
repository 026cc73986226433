#!/usr/bin/env bash
# Peak memory of mirel-update while its sinks are slower than the network: many objects of
# one size in flight at once (one request per download worker, up to 256), nginx on
# 127.0.0.1 over TLS with HTTP/2 and over plain HTTP/1.1, each run once with the bandwidth
# limit (--bandwidth, taken in the sink on each worker, where a slow disk would make it wait
# too) and once without. The sweep over the number of objects shows whether memory grows
# with the requests in flight.
#
#   case      objects                          in flight
#   small-N   N objects of 2 MiB, N = 16 64 256     N
#   large-N   N objects of 40 MiB, N = 4 8 24       N (each hashed beside its worker)
#
# Printed per case, protocol and consumer: the peak resident memory (largest of the runs) and
# the median wall time, for this build and, with BEFORE, for another one beside it, the sides
# alternating from round to round.
#
#   bench/pool_memory.sh                   every case (about 2 GiB in the temporary folder)
#   bench/pool_memory.sh --small           a sixteenth of the object sizes
#   bench/pool_memory.sh small-256 large-24   chosen cases only
#   RUNS=3 bench/pool_memory.sh            more rounds (default 2)
#   RATE=20000000 bench/pool_memory.sh     the limit in bytes per second (default 50 MB/s; the first
#                                          second's worth passes at once)
#   BEFORE=/path/to/build bench/pool_memory.sh
#                                          adds that build's mirel-update as a side ("before")
#
# Installs what it needs with apt-get, builds mirel-update and mirel-publish in the release
# build folder (JOBS=3 for fewer compilers), and removes nginx and its data at the end.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$(pwd)

runs=${RUNS:-2}
rate=${RATE:-50000000}
source bench/lib/cases.sh
choose_cases "$@" -- small-16 small-64 small-256 large-4 large-8 large-24

source scripts/lib/packages.sh
source scripts/lib/nginx.sh
ensure_packages time nginx-light curl openssl coreutils build-essential cmake pkg-config \
  libsodium-dev nlohmann-json3-dev libcurl4-openssl-dev libssl-dev libsecret-1-dev
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"${JOBS:-3}" --target mirel-update mirel-publish >/dev/null
update=$repo/build/src/updater/mirel-update
publish=$repo/build/src/publisher/mirel-publish
before=${BEFORE:-}

work=$(mktemp -d "${TMPDIR:-/tmp}/mirel-pool-memory-XXXXXX")
export XDG_CONFIG_HOME=$work/config  # mirel-update's support log stays with the data
nginx_pid=
cleanup() {
  set +e
  if [[ -n $nginx_pid ]]; then kill "$nginx_pid"; wait "$nginx_pid"; fi 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

log() { printf '%s\n' "$*" >&2; }
source bench/lib/data.sh

make_certificates() {
  local t=$work/tls
  mkdir -p "$t"
  openssl req -x509 -newkey rsa:2048 -nodes -keyout "$t/ca.key" -out "$t/ca.pem" -days 2 \
    -subj "/CN=Pool memory bench root" -addext "basicConstraints=critical,CA:TRUE" \
    -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
  openssl req -newkey rsa:2048 -nodes -keyout "$t/server.key" -out "$t/server.csr" \
    -subj "/CN=127.0.0.1" 2>/dev/null
  printf 'subjectAltName=IP:127.0.0.1\nextendedKeyUsage=serverAuth\nbasicConstraints=CA:FALSE\n' \
    >"$t/server.ext"
  openssl x509 -req -in "$t/server.csr" -CA "$t/ca.pem" -CAkey "$t/ca.key" -CAcreateserial \
    -out "$t/server.pem" -days 2 -extfile "$t/server.ext" 2>/dev/null
}

# nginx with one TLS + HTTP/2 and one plain port on 127.0.0.1; sets https_url and http_url.
start_nginx() {
  local prefix=$work/nginx attempt port waited
  mkdir -p "$prefix/tmp"
  for attempt in 1 2 3 4 5 6 7 8; do
    port=$((20000 + RANDOM % 40000))
    cat >"$prefix/nginx.conf" <<CONF
$(nginx_main_lines "$prefix" 4 4096)
http {
  access_log off;
$(nginx_http_basics "$prefix")
  http2_max_concurrent_streams 128;
  server {
    listen 127.0.0.1:$port ssl http2;
    listen 127.0.0.1:$((port + 1));
    ssl_protocols TLSv1.2 TLSv1.3;
    ssl_certificate $work/tls/server.pem;
    ssl_certificate_key $work/tls/server.key;
    root $work/www;
  }
}
CONF
    nginx -p "$prefix/" -c "$prefix/nginx.conf" -e "$prefix/error.log" </dev/null >/dev/null \
      2>>"$prefix/error.log" &
    nginx_pid=$!
    for waited in $(seq 1 100); do
      kill -0 "$nginx_pid" 2>/dev/null || break  # ended: a port was taken, try others
      if curl -s -o /dev/null --cacert "$work/tls/ca.pem" "https://127.0.0.1:$port/" &&
        curl -s -o /dev/null "http://127.0.0.1:$((port + 1))/"; then
        https_url=https://127.0.0.1:$port
        http_url=http://127.0.0.1:$((port + 1))
        return 0
      fi
      sleep 0.05
    done
    kill "$nginx_pid" 2>/dev/null || true
    wait "$nginx_pid" 2>/dev/null || true
    nginx_pid=
  done
  log "nginx did not start:"; cat "$prefix/error.log" >&2; exit 1
}

mkdir -p "$work/keys" "$work/www"
public_key=$("$publish" keygen --out "$work/keys/channel.key" | grep -Eo '^[0-9a-f]{64}$' | head -1)
# channel NAME COUNT SIZE: COUNT objects of SIZE bytes, published whole (no chunks).
channel() {
  make_tree "$work/src" $(($2 * $3)) "$2" "$1"
  "$publish" release --key "$work/keys/channel.key" --source "$work/src" --out "$work/www/$1" \
    --channel bench --version 1.0.0 --no-chunks >/dev/null
  rm -rf "$work/src"
}

declare -A peak time
sides=(ours)
[[ -n $before ]] && sides+=(before)
program_of() { [[ $1 == before ]] && echo "$before/src/updater/mirel-update" || echo "$update"; }

# run SIDE URL LIMIT: one installation into an empty folder; appends to peak[] and time[].
run() {
  local side=$1 url=$2 limit=$3 key=$side-$4 extra=()
  ((limit > 0)) && extra=(--bandwidth "$limit")
  rm -rf "$work/install"
  sync
  /usr/bin/time -f '%e %M' -o "$work/time.txt" "$(program_of "$side")" --channel "$url" \
    --dir "$work/install" --key "$public_key" --ca "$work/tls/ca.pem" "${extra[@]}" \
    >"$work/out.txt" 2>"$work/err.txt" || {
    log "bench: $side $url failed"; tail -n 3 "$work/out.txt" "$work/err.txt" >&2; exit 1; }
  tail -1 "$work/out.txt" | grep -q 'status	updated' || { log "bench: $side $url not updated"; exit 1; }
  local seconds kib
  read -r seconds kib < <(grep -v '^Command' "$work/time.txt")
  peak[$key]+="$kib "
  time[$key]+="$seconds "
}

median() { tr ' ' '\n' | grep . | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2) }'; }
largest() { tr ' ' '\n' | grep . | sort -g | tail -1; }

make_certificates
log "bench: $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg); generating data in $work"
mib=$((1 << 20))
for name in "${cases[@]}"; do
  count=${name#*-}
  case $name in
    small-*) channel "$name" "$count" $((2 * mib / scale)) ;;
    large-*) channel "$name" "$count" $((40 * mib / scale)) ;;
    *) log "bench: no case $name"; exit 2 ;;
  esac
done
start_nginx
load_before=$(cut -d' ' -f1-3 /proc/loadavg)

for name in "${cases[@]}"; do
  log "bench: $name, $runs rounds"
  for ((round = 0; round < runs; round++)); do
    for ((index = 0; index < ${#sides[@]}; index++)); do
      side=${sides[$(((round + index) % ${#sides[@]}))]}
      for protocol in https http; do
        [[ $protocol == https ]] && base=$https_url || base=$http_url
        run "$side" "$base/$name" "$rate" "$name-$protocol-limited"
        run "$side" "$base/$name" 0 "$name-$protocol-free"
      done
    done
  done
done
rm -rf "$work/install"

echo
echo "pool memory: $(nproc) cores, scale 1/$scale, $runs rounds, nginx on 127.0.0.1 (TLS + HTTP/2, plain HTTP/1.1), limit $((rate / 1000000)) MB/s"
echo "load average before: $load_before, after: $(cut -d' ' -f1-3 /proc/loadavg)"
header="  case        protocol  sink      peak MiB   median s"
[[ -n $before ]] && header+="   | before: peak MiB   median s"
echo "$header"
for name in "${cases[@]}"; do
  for protocol in https http; do
    for sink in limited free; do
      key=$name-$protocol-$sink
      line=$(printf '  %-11s %-9s %-8s %9.0f %10.2f' "$name" "$protocol" "$sink" \
        "$(largest <<<"${peak[ours-$key]}" | awk '{ print $1 / 1024 }')" "$(median <<<"${time[ours-$key]}")")
      if [[ -n $before ]]; then
        line+=$(printf '   | %16.0f %10.2f' \
          "$(largest <<<"${peak[before-$key]}" | awk '{ print $1 / 1024 }')" "$(median <<<"${time[before-$key]}")")
      fi
      echo "$line"
    done
  done
done
