#!/usr/bin/env bash
# The network as players have it: mirel-update against curl over a link with a round-trip
# time and a rate, not over plain loopback. Two network namespaces of their own ("server" and
# "player") are joined by a user-space delay line (vde_switch and wirefilter between two tap
# devices: this kernel has no netem), each tap rate-limited by htb; nginx serves the channels
# over TLS with HTTP/2 (and HTTP/1.1 for clients that ask for it) with a root certificate made
# for the run, which mirel-update trusts through --ca and curl through --cacert.
#
#   case        what                                             link            sides
#   files-20    2,000 files / 100 MB, first install               RTT 20 ms, 1 Gbit/s  (*)
#   files-60    the same                                          RTT 60 ms, 1 Gbit/s  (*)
#   many-20     20,000 files / 200 MB, first install              RTT 20 ms, 1 Gbit/s  (*)
#   big         one 1 GiB file, first install                     RTT 40 ms, 100 Mbit/s: mirel,
#                                                                 curl, plain TCP (**); against
#                                                                 size / rate
#   change      2 % of a 1 GiB file changed in 40 places: the     RTT 40 ms, 100 Mbit/s
#               chunked channel against the whole file (--no-chunks)
#   current     an up-to-date run over the files-20 installation  RTT 40 ms, 1 Gbit/s; in RTTs
#               (the earlier run kept the manifest's ETag: a 304 and the signature)
#   (*) mirel-update with its defaults; curl HTTP/1.1 with 4 and with 16 connections
#       (--parallel-max); curl HTTP/2 with 100 streams over one connection
#   (**) curl over plain HTTP/1.1 (no TLS, no HTTP/2 framing): the best a TCP client gets on
#       that link, to hold the goal and both TLS clients against
#
# Printed per case: median wall time and spread (fastest..slowest) of each side, the median
# (and spread) of the paired ratios mirel / side, mirel's peak memory, and the goal with "met"
# or "MISSED"; for the 1 GiB file also each side's time against size / rate, the bytes the
# server's tap sent for it (headers of every layer included) and how long the rate needs for
# them alone, a floor for that side. In
# every round each side runs once and the side that goes first rotates. The
# delay line itself carries about 600 Mbit/s on this machine, the same for every side.
#
# Goals: files-* at most 1.1x curl HTTP/2 x100; big at most 1.05x size / rate; change at most
# 0.1x the whole file.
#
#   bench/latency.sh                 every case (needs root; about 3 GiB in the temporary folder)
#   bench/latency.sh --small         a sixteenth of the sizes, to try the script out
#   bench/latency.sh files-20 big    chosen cases only
#   RUNS=5 bench/latency.sh          more rounds (default 3)
#   UPDATE=/path/mirel-update bench/latency.sh
#                                    measures that build of mirel-update (an older commit)
#
# Installs what it needs with apt-get, builds mirel-update and mirel-publish in the release
# build folder (JOBS=3 for fewer compilers), and removes its namespaces, processes and data
# at the end.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$(pwd)

runs=${RUNS:-3}
source bench/lib/cases.sh
choose_cases "$@" -- files-20 files-60 many-20 big change current
[[ $(id -u) -eq 0 ]] || { echo "bench/latency.sh needs root (network namespaces)" >&2; exit 2; }

source scripts/lib/packages.sh
source scripts/lib/nginx.sh
ensure_packages time nginx-light curl openssl iproute2 vde-switch vde-wirefilter coreutils \
  build-essential cmake pkg-config libsodium-dev nlohmann-json3-dev libcurl4-openssl-dev \
  libssl-dev libsecret-1-dev zlib1g-dev
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"${JOBS:-3}" --target mirel-update mirel-publish >/dev/null
update=${UPDATE:-$repo/build/src/updater/mirel-update}
publish=${PUBLISH:-$repo/build/src/publisher/mirel-publish}

work=$(mktemp -d "${TMPDIR:-/tmp}/mirel-latency-XXXXXX")
# mirel-update's support log goes with the rest of the data, not into the user's own folder.
export XDG_CONFIG_HOME=$work/config
server_ns=mirel-lat-server-$$
player_ns=mirel-lat-player-$$
# Addresses that exist only inside these two namespaces.
server_ip=10.231.0.1
player_ip=10.231.0.2
base_url=https://$server_ip

log() { printf '%s\n' "$*" >&2; }
source bench/lib/data.sh

pids=()
nginx_pid= filter_pid= holder_pid= switch_pid=
cleanup() {
  set +e
  for pid in $nginx_pid $filter_pid $holder_pid $switch_pid; do kill "$pid" 2>/dev/null; done
  for pid in $nginx_pid $filter_pid $holder_pid; do wait "$pid" 2>/dev/null; done
  ip netns del "$server_ns" 2>/dev/null
  ip netns del "$player_ns" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

in_server() { ip netns exec "$server_ns" "$@"; }
in_player() { ip netns exec "$player_ns" "$@"; }

# The two namespaces with one tap each, and the switch on the server's tap.
make_link() {
  local ns ip
  ip netns add "$server_ns"
  ip netns add "$player_ns"
  for ns in "$server_ns" "$player_ns"; do
    ip=$server_ip
    [[ $ns == "$player_ns" ]] && ip=$player_ip
    ip -n "$ns" link set lo up
    ip -n "$ns" tuntap add dev tap0 mode tap
    ip -n "$ns" addr add "$ip/24" dev tap0
    ip -n "$ns" link set tap0 up
  done
  in_server vde_switch --daemon --hub --tap tap0 --sock "$work/switch" --pidfile "$work/switch.pid" \
    </dev/null >"$work/switch.log" 2>&1
  local waited
  for waited in $(seq 1 100); do [[ -s $work/switch.pid ]] && break; sleep 0.05; done
  switch_pid=$(cat "$work/switch.pid")
  # wirefilter ends when its standard input closes: a sleeping writer keeps the FIFO open.
  mkfifo "$work/filter.in"
  sleep infinity >"$work/filter.in" &
  holder_pid=$!
}

# set_link RTT_MS RATE: the delay line with RTT_MS round trip (half each way) and an htb
# limit of RATE (tc syntax, "100mbit") on both taps.
set_link() {
  local rtt=$1 rate=$2 ns
  if [[ -n $filter_pid ]]; then kill "$filter_pid"; wait "$filter_pid" 2>/dev/null || true; fi
  # Started directly, not through a function, so that $! is the filter itself.
  ip netns exec "$player_ns" wirefilter -v "$work/switch:tap://tap0" -d $((rtt / 2)) \
    <"$work/filter.in" >"$work/filter.log" 2>&1 &
  filter_pid=$!
  for ns in "$server_ns" "$player_ns"; do
    tc -n "$ns" qdisc del dev tap0 root 2>/dev/null || true
    tc -n "$ns" qdisc add dev tap0 root handle 1: htb default 1
    tc -n "$ns" class add dev tap0 parent 1: classid 1:1 htb rate "$rate" ceil "$rate" quantum 60000
  done
  local waited
  for waited in $(seq 1 100); do
    in_player curl -s -o /dev/null --cacert "$work/tls/ca.pem" "$base_url/" && break
    sleep 0.1
  done
  link_rtt=$rtt
  link_rate=$rate
  log "bench: link RTT $rtt ms, $rate; TCP connect takes $(in_player curl -s -o /dev/null \
    --cacert "$work/tls/ca.pem" -w '%{time_connect}' "$base_url/") s"
}

make_certificates() {
  mkdir -p "$work/tls"
  local t=$work/tls
  openssl req -x509 -newkey rsa:2048 -nodes -keyout "$t/ca.key" -out "$t/ca.pem" -days 2 \
    -subj "/CN=Latency bench root" -addext "basicConstraints=critical,CA:TRUE" \
    -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
  openssl req -newkey rsa:2048 -nodes -keyout "$t/server.key" -out "$t/server.csr" \
    -subj "/CN=$server_ip" 2>/dev/null
  printf 'subjectAltName=IP:%s\nextendedKeyUsage=serverAuth\nbasicConstraints=CA:FALSE\n' \
    "$server_ip" >"$t/server.ext"
  openssl x509 -req -in "$t/server.csr" -CA "$t/ca.pem" -CAkey "$t/ca.key" -CAcreateserial \
    -out "$t/server.pem" -days 2 -extfile "$t/server.ext" 2>/dev/null
}

start_nginx() {
  local prefix=$work/nginx
  mkdir -p "$prefix/tmp"
  cat >"$prefix/nginx.conf" <<CONF
$(nginx_main_lines "$prefix" 4 4096)
http {
  log_format mirel '\$request_method \$uri \$status \$body_bytes_sent \$http_range \$server_protocol';
  access_log $prefix/access.log mirel;
$(nginx_http_basics "$prefix")
  http2_max_concurrent_streams 128;
  server {
    listen $server_ip:443 ssl http2;
    # Plain HTTP/1.1 for the TCP floor of the big case only.
    listen $server_ip:80;
    # TLS 1.3 as a CDN offers it: one round trip for the handshake (Debian's nginx 1.22 would
    # stop at TLS 1.2, two).
    ssl_protocols TLSv1.2 TLSv1.3;
    ssl_certificate $work/tls/server.pem;
    ssl_certificate_key $work/tls/server.key;
    root $work/www;
    # As \`mirel-publish server-config\` has it: the manifest gzip-compressed for clients that ask.
    location ~ /release\\.json\$ {
      gzip on;
      gzip_types *;
      gzip_vary on;
    }
  }
}
CONF
  ip netns exec "$server_ns" nginx -p "$prefix/" -c "$prefix/nginx.conf" -e "$prefix/error.log" \
    </dev/null >/dev/null 2>>"$prefix/error.log" &
  nginx_pid=$!
}

# Bytes the server's tap has sent so far, as htb counts them (Ethernet frames).
tap_sent() { tc -n "$server_ns" -s qdisc show dev tap0 | awk '/Sent/ { print $2; exit }'; }

# timed COMMAND...: runs COMMAND in the player's namespace; sets LAST_TIME (s), LAST_PEAK (KiB)
# and LAST_WIRE (bytes the server sent meanwhile, headers included).
timed() {
  sync
  local wire_before
  wire_before=$(tap_sent)
  in_player /usr/bin/time -f '%e %M' -o "$work/time.txt" "$@" >"$work/out.txt" 2>"$work/err.txt" || {
    log "bench: command failed: $*"; tail -n 5 "$work/out.txt" "$work/err.txt" >&2; exit 1; }
  read -r LAST_TIME LAST_PEAK < <(grep -v '^Command' "$work/time.txt")
  LAST_WIRE=$(($(tap_sent) - wire_before))
}

mkdir -p "$work/keys" "$work/www"
key_file=$work/keys/channel.key
public_key=$("$publish" keygen --out "$key_file" | grep -Eo '^[0-9a-f]{64}$' | head -1)
publish_release() {  # SOURCE CHANNEL VERSION [--no-chunks]
  "$publish" release --key "$key_file" --source "$1" --out "$work/www/$2" --channel bench \
    --version "$3" ${4:-} >/dev/null
}

# curl_config TREE: one url/output pair per file of the tree, which nginx serves as it is.
curl_config() {
  (cd "$work/www/$1" && find . -type f | sort) | while read -r name; do
    printf 'url = "%s/%s/%s"\noutput = "%s/%s"\n' "$base_url" "$1" "${name#./}" "$work/run" "${name#./}"
  done
}

declare -A results
mirel_install() {  # CHANNEL [extra options]
  local channel=$1
  shift
  rm -rf "$work/run"
  timed "$update" --channel "$base_url/$channel" --dir "$work/run" --key "$public_key" \
    --ca "$work/tls/ca.pem" "$@"
  tail -1 "$work/out.txt" | grep -q 'status	updated' || { log "mirel-update failed"; tail -3 "$work/out.txt" >&2; exit 1; }
}

# rounds CASE SIDE...: RUNS rounds of every side, the first rotating; a side is the name of a
# function run_SIDE CASE that leaves LAST_TIME and LAST_PEAK.
rounds() {
  local case=$1 round index count
  shift
  local sides=("$@")
  count=${#sides[@]}
  for round in $(seq 0 $((runs - 1))); do
    for index in $(seq 0 $((count - 1))); do
      local s=${sides[$(((round + index) % count))]}
      "run_$s" "$case"
      results[$case-$s]+="$LAST_TIME "
      results[$case-$s-peak]+="$LAST_PEAK "
      results[$case-$s-wire]+="$LAST_WIRE "
    done
  done
}

# A case's tree, channel and curl configuration: its name up to the first dash.
run_mirel() { mirel_install "${1%%-*}-channel"; }
curl_side() {  # CASE VERSION MAX
  rm -rf "$work/run"
  mkdir -p "$work/run"
  timed curl -sS --fail --create-dirs --cacert "$work/tls/ca.pem" "--$2" --parallel \
    --parallel-max "$3" -K "$work/${1%%-*}.curl"
}
run_h1x4() { curl_side "$1" http1.1 4; }
run_h1x16() { curl_side "$1" http1.1 16; }
run_h2x100() { curl_side "$1" http2 100; }
run_curl() { curl_side "$1" http2 1; }
run_tcp() {
  rm -rf "$work/run"
  mkdir -p "$work/run"
  timed curl -sS --fail --http1.1 -o "$work/run/game.pak" "http://$server_ip/big/game.pak"
}
run_chunked() {
  local before
  before=$(wc -l <"$work/nginx/access.log")
  update_copy change-chunked
  # What this run asked nginx for: requests, those for byte ranges, the bytes sent.
  results[change-requests]+="$(tail -n +$((before + 1)) "$work/nginx/access.log" |
    awk '{ n++; if ($5 != "-") r++; b += $4 } END { printf "%d/%d/%d", n, r, b }') "
}
run_whole() { update_copy change-whole; }
update_copy() {  # CHANNEL: updates a copy of that channel's release-1 installation
  rm -rf "$work/run"
  cp -a "$work/base-$1" "$work/run"
  timed "$update" --channel "$base_url/$1" --dir "$work/run" --key "$public_key" --ca "$work/tls/ca.pem"
  tail -1 "$work/out.txt" | grep -q 'status	updated' || { log "mirel-update failed"; tail -3 "$work/out.txt" >&2; exit 1; }
}
run_uptodate() {
  timed "$update" --channel "$base_url/files-channel" --dir "$work/current" --key "$public_key" --ca "$work/tls/ca.pem"
  tail -1 "$work/out.txt" | grep -q 'status	up-to-date' || { log "mirel-update failed"; tail -3 "$work/out.txt" >&2; exit 1; }
}

load_before=$(cut -d' ' -f1-3 /proc/loadavg)
log "bench: generating data in $work"
make_certificates
make_link
mb=$((1000 * 1000 / scale))
gib=$((1024 * 1024 * 1024 / scale))
if wanted files-20 || wanted files-60 || wanted current; then
  make_tree "$work/www/files" $((100 * mb)) $((2000 / scale)) files
  publish_release "$work/www/files" files-channel 1.0.0
  curl_config files >"$work/files.curl"
fi
if wanted many-20; then
  make_tree "$work/www/many" $((200 * mb)) $((20000 / scale)) many
  publish_release "$work/www/many" many-channel 1.0.0
  curl_config many >"$work/many.curl"
fi
if wanted big; then
  mkdir -p "$work/www/big"
  random_stream big "$gib" >"$work/www/big/game.pak"
  publish_release "$work/www/big" big-channel 1.0.0
  curl_config big >"$work/big.curl"
fi
if wanted change; then
  mkdir -p "$work/change1" "$work/change2"
  random_stream change "$gib" >"$work/change1/game.pak"
  cp "$work/change1/game.pak" "$work/change2/game.pak"
  region=$((gib / 50 / 40))
  for i in $(seq 0 39); do
    random_stream "edit-$i" "$region" | dd of="$work/change2/game.pak" bs=1M \
      seek=$((i * (gib / 40) + (i * 7919) % (gib / 80))) oflag=seek_bytes conv=notrunc \
      status=none iflag=fullblock
  done
fi
start_nginx

if wanted change; then
  set_link 0 10gbit
  for kind in chunked whole; do
    flag=
    [[ $kind == whole ]] && flag=--no-chunks
    publish_release "$work/change1" "change-$kind" 1.0.0 $flag
    in_player "$update" --channel "$base_url/change-$kind" --dir "$work/base-change-$kind" \
      --key "$public_key" --ca "$work/tls/ca.pem" >/dev/null
    publish_release "$work/change2" "change-$kind" 2.0.0 $flag
  done
  rm -rf "$work/change1" "$work/change2"
fi

small_sides=(mirel h1x4 h1x16 h2x100)
if wanted files-20; then set_link 20 1gbit; rounds files-20 "${small_sides[@]}"; fi
if wanted files-60; then set_link 60 1gbit; rounds files-60 "${small_sides[@]}"; fi
if wanted many-20; then set_link 20 1gbit; rounds many-20 "${small_sides[@]}"; fi
if wanted big; then set_link 40 100mbit; rounds big mirel curl tcp; fi
if wanted change; then set_link 40 100mbit; rounds change chunked whole; fi
if wanted current; then
  set_link 0 10gbit
  in_player "$update" --channel "$base_url/files-channel" --dir "$work/current" \
    --key "$public_key" --ca "$work/tls/ca.pem" >/dev/null
  set_link 40 1gbit
  rounds current uptodate
fi

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2) }'; }
values() { tr ' ' '\n' <<<"${results[$1]}" | grep .; }
med() { values "$1" | median; }
spread() { values "$1" | sort -g | awk 'NR == 1 { low = $1 } { high = $1 } END { print low ".." high }'; }
# ratio A B: median and spread of the per-round ratios A / B.
ratio() {
  paste <(values "$1") <(values "$2") | awk '{ printf "%.3f\n", $1 / $2 }' | sort -g |
    awk '{ v[NR] = $1 } END { m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
      printf "%.3f (%s..%s)", m, v[1], v[NR] }'
}
ratio_median() { ratio "$1" "$2" | cut -d' ' -f1; }
verdict() { awk -v v="$1" -v goal="$2" 'BEGIN { print (v <= goal ? "met" : "MISSED") }'; }
row() { printf '  %-30s %9s s  %-13s %s\n' "$1" "$(med "$2")" "$(spread "$2")" "${3:-}"; }

echo
echo "latency benchmark ($(nproc) cores; scale 1/$scale; nginx TLS + HTTP/2 in a namespace; medians of $runs alternating rounds)"
echo "load average: $load_before at the start, $(cut -d' ' -f1-3 /proc/loadavg) at the end"
describe() {
  case $1 in
    files-20) echo "$((2000 / scale)) files / $((100 / scale)) MB, RTT 20 ms" ;;
    files-60) echo "$((2000 / scale)) files / $((100 / scale)) MB, RTT 60 ms" ;;
    many-20) echo "$((20000 / scale)) files / $((200 / scale)) MB, RTT 20 ms" ;;
    big) echo "one file of $((gib / 1048576)) MiB, 100 Mbit/s, RTT 40 ms" ;;
    change) echo "2 % of a $((gib / 1048576)) MiB file changed in 40 places, 100 Mbit/s, RTT 40 ms" ;;
    current) echo "up to date, $((2000 / scale)) files, RTT 40 ms" ;;
  esac
}
label() {
  case $1 in
    mirel) echo "mirel-update (defaults)" ;; h1x4) echo "curl HTTP/1.1 x4" ;;
    h1x16) echo "curl HTTP/1.1 x16" ;; h2x100) echo "curl HTTP/2 x100" ;;
    curl) echo "curl HTTP/2, one stream" ;; tcp) echo "curl, plain HTTP/1.1 (TCP)" ;;
    chunked) echo "mirel-update, chunked" ;;
    whole) echo "mirel-update, whole file" ;; uptodate) echo "mirel-update, up to date" ;;
  esac
}
for case in files-20 files-60 many-20 big change current; do
  wanted "$case" || continue
  echo
  echo "$(describe "$case")"
  printf '  %-30s %11s  %-13s %s\n' side median spread "mirel / side, paired"
  case $case in
    files-* | many-*)
      for s in "${small_sides[@]}"; do
        extra=
        [[ $s != mirel ]] && extra=$(ratio "$case-mirel" "$case-$s")
        row "$(label "$s")" "$case-$s" "$extra"
      done
      echo "  peak memory of mirel-update: $(med "$case-mirel-peak") KiB"
      r=$(ratio_median "$case-mirel" "$case-h2x100")
      echo "  goal: at most 1.1x curl HTTP/2 x100: $r, $(verdict "$r" 1.1)"
      ;;
    big)
      floor=$(awk -v b="$gib" 'BEGIN { printf "%.2f", b * 8 / 100e6 }')
      of_floor() { awk -v t="$(med "big-$1")" -v f="$floor" 'BEGIN { printf "%.3f", t / f }'; }
      row "$(label mirel)" big-mirel "$(ratio big-mirel big-curl) vs curl, $(ratio big-mirel big-tcp) vs TCP"
      row "$(label curl)" big-curl
      row "$(label tcp)" big-tcp
      echo "  size / rate: $floor s (the rate counts Ethernet, IP and TCP headers too)"
      for s in mirel curl tcp; do
        awk -v w="$(med "big-$s-wire")" -v b="$gib" -v f="$floor" -v name="$(label "$s")" \
          -v t="$(of_floor "$s")" 'BEGIN { printf "  %-30s %.3fx size / rate; on the wire %d bytes, %.2f %% above the file, which alone take %.3fx\n", name, t, w, (w / b - 1) * 100, w * 8 / 100e6 / f }'
      done
      echo "  peak memory of mirel-update: $(med big-mirel-peak) KiB"
      r=$(of_floor mirel)
      echo "  goal: at most 1.05x size / rate: $r, $(verdict "$r" 1.05) (plain TCP: $(of_floor tcp), $(verdict "$(of_floor tcp)" 1.05))"
      ;;
    change)
      row "$(label chunked)" change-chunked "$(ratio change-chunked change-whole) vs whole"
      row "$(label whole)" change-whole
      echo "  peak memory of mirel-update: chunked $(med change-chunked-peak) KiB, whole $(med change-whole-peak) KiB"
      echo "  requests of each chunked run (all/ranges/bytes sent, nginx log): ${results[change-requests]}"
      r=$(ratio_median change-chunked change-whole)
      echo "  goal: at most 0.1x the whole file: $r, $(verdict "$r" 0.1)"
      ;;
    current)
      row "$(label uptodate)" current-uptodate
      echo "  peak memory of mirel-update: $(med current-uptodate-peak) KiB"
      echo "  in round trips of 40 ms: $(awk -v t="$(med current-uptodate)" 'BEGIN { printf "%.1f", t / 0.040 }') (the connection takes 2: TCP and TLS 1.3)"
      ;;
  esac
done
