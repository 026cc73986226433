#!/usr/bin/env bash
# Benchmarks of downloadFile against the curl command-line tool, on the same nginx
# (127.0.0.1, four workers) in the same run, figures printed side by side:
#
#   1. throughput for one 1 GiB file and for 2,000 files of mixed sizes (1 KiB to 4 MiB,
#      fetched one after another over one connection by both), as the ratio mirel / curl;
#   2. peak resident memory of the process that downloads the 1 GiB file;
#   3. accuracy of the bandwidth limiter: 4 parallel downloads sharing 1 MB/s and 20 MB/s,
#      measured over 10 s after 2 s (the bucket starts full: one second's worth passes at
#      once), and, for reference, over the first 10 s.
#
# Targets: 1. ratio at least 0.9 for both; 2. under 32 MiB; 3. within 5 % of the setting.
#
#   bench/download.sh          the full benchmark (about 2.5 GiB in the temporary folder)
#   RUNS=5 bench/download.sh   more repetitions (median taken; default 3)
#
# Installs what it needs (nginx-light, curl, time) with apt-get, builds the release programs
# with scripts/setup, generates its data under $TMPDIR and removes it at the end.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$(pwd)
runs=${RUNS:-3}

source scripts/lib/packages.sh
ensure_packages nginx-light curl time
scripts/setup >/dev/null

source scripts/lib/nginx.sh
driver=$repo/build/bench/mirel-download-bench
work=$(mktemp -d "${TMPDIR:-/tmp}/mirel-download-bench-XXXXXX")
cleanup() { nginx_stop; rm -rf "$work"; }
trap cleanup EXIT

log() { printf '%s\n' "$*" >&2; }
value() { awk -v key="$1" '$1 == key { print $2 }'; }
median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

log "bench: generating data in $work"
mkdir -p "$work/root"
"$driver" make-file "$work/root/big.bin" $((1 << 30)) 1
printf 'big.bin %d\n' $((1 << 30)) >"$work/big.txt"
files_bytes=$("$driver" make-files "$work/root" 2000 7 | value bytes)
nginx_start "$work/root" "$work/nginx" 4
log "bench: nginx at $NGINX_URL"

# curl configuration: the same names into the same places, one process, one connection.
curl_config() {
  while read -r name size; do
    printf 'url = "%s/%s"\noutput = "%s/%s"\n' "$NGINX_URL" "$name" "$2" "$name"
  done <"$1"
}
curl_config "$work/big.txt" "$work/out" >"$work/big.curl"
curl_config "$work/root/list.txt" "$work/out" >"$work/files.curl"

# Wall time of a command in seconds; its peak resident memory (KiB) goes to $work/rss.
timed() {
  local start end
  start=$EPOCHREALTIME
  /usr/bin/time -f %M -o "$work/rss" "$@" >/dev/null
  end=$EPOCHREALTIME
  awk -v a="$start" -v b="$end" 'BEGIN { print b - a }'
}

fresh_output() { rm -rf "$work/out"; mkdir -p "$work/out"; sync; }

# measure NAME LIST CURLCONFIG: prints "mirel_seconds curl_seconds mirel_rss_kib"
measure() {
  local list=$2 config=$3 i ours theirs rss
  : >"$work/ours" ; : >"$work/theirs" ; : >"$work/rsses"
  for ((i = 0; i < runs; i++)); do
    # Alternate who goes first, so neither always meets a warmer or busier system.
    if ((i % 2 == 0)); then
      fresh_output; timed "$driver" fetch "$NGINX_URL" "$list" "$work/out" >>"$work/ours"; cat "$work/rss" >>"$work/rsses"
      fresh_output; timed curl -sS --fail --create-dirs -K "$config" >>"$work/theirs"
    else
      fresh_output; timed curl -sS --fail --create-dirs -K "$config" >>"$work/theirs"
      fresh_output; timed "$driver" fetch "$NGINX_URL" "$list" "$work/out" >>"$work/ours"; cat "$work/rss" >>"$work/rsses"
    fi
  done
  ours=$(median <"$work/ours")
  theirs=$(median <"$work/theirs")
  rss=$(sort -g "$work/rsses" | tail -1)
  echo "$ours $theirs $rss"
}

report_throughput() {
  local label=$1 bytes=$2 ours=$3 theirs=$4
  awk -v label="$label" -v bytes="$bytes" -v ours="$ours" -v theirs="$theirs" 'BEGIN {
    mo = bytes / ours / 1e6; mc = bytes / theirs / 1e6; ratio = mo / mc
    printf "%-34s mirel %8.1f MB/s   curl %8.1f MB/s   ratio %.3f  (target >= 0.9: %s)\n",
      label, mo, mc, ratio, (ratio >= 0.9 ? "met" : "MISSED")
  }'
}

log "bench: one 1 GiB file, $runs runs each"
read -r big_ours big_theirs big_rss < <(measure big "$work/big.txt" "$work/big.curl")
log "bench: 2,000 files of mixed sizes, $runs runs each"
read -r files_ours files_theirs _ < <(measure files "$work/root/list.txt" "$work/files.curl")

limiter() {
  local rate=$1 result measured error start_error
  fresh_output
  result=$("$driver" limit "$NGINX_URL/big.bin" "$work/out" "$rate" 4 10 2)
  measured=$(value rate_measured <<<"$result")
  error=$(value rate_error_percent <<<"$result")
  start_error=$(value rate_from_start_error_percent <<<"$result")
  awk -v rate="$rate" -v measured="$measured" -v error="$error" -v start="$start_error" 'BEGIN {
    e = error < 0 ? -error : error
    printf "limiter, 4 downloads, %5.1f MB/s       measured %8.3f MB/s   error %+.2f %%  (target within 5 %%: %s; first 10 s incl. burst: %+.2f %%)\n",
      rate / 1e6, measured / 1e6, error, (e <= 5 ? "met" : "MISSED"), start
  }'
}
log "bench: limiter, 12 s each"
limit_slow=$(limiter 1000000)
limit_fast=$(limiter 20000000)

echo
echo "downloadFile against curl $(curl --version | head -1 | cut -d' ' -f2), nginx on 127.0.0.1, median of $runs runs"
report_throughput "one 1 GiB file" $((1 << 30)) "$big_ours" "$big_theirs"
report_throughput "2,000 files ($((files_bytes / 1000000)) MB)" "$files_bytes" "$files_ours" "$files_theirs"
awk -v kib="$big_rss" 'BEGIN {
  printf "peak RSS, 1 GiB download          %8.1f MiB   (target < 32 MiB: %s)\n", kib / 1024, (kib < 32768 ? "met" : "MISSED")
}'
echo "$limit_slow"
echo "$limit_fast"
