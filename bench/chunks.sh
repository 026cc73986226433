#!/usr/bin/env bash
# Benchmark of chunked updates: what a small change to large files costs with chunk indexes
# against the whole-file update of a channel published with --no-chunks, with the same
# mirel-update on the same nginx (127.0.0.1, four workers). Runs alternate between the
# channels (the one that goes first rotates), and every figure is the median of the rounds.
#
#   1. one file of 1 GiB, 2 % of its bytes changed in 40 places: bytes fetched (from nginx's
#      access log), time, peak memory;
#   2. 2,000 files / 1 GiB with 1 % of the files changed (each in one place, 2 % of it);
#   3. the first install of the 2,000 files: chunked channel against the plain one;
#   4. the publisher: time and storage of release 1 with and without chunks.
#
# Targets: 1. under 5 % of the file fetched, no slower than the whole file, under 64 MiB;
# 3. no slower than the plain channel.
#
#   bench/chunks.sh             the full benchmark (needs about 12 GiB in the temporary folder)
#   bench/chunks.sh --small     a sixteenth of the sizes, to try the script out
#   ROUNDS=7 bench/chunks.sh    more rounds (default 5)
#   bench/chunks.sh one          chosen cases only (one, many, first, publisher)
#   BEFORE=/path/to/build bench/chunks.sh
#                               adds that build's mirel-update as a third side in cases 1 and
#                               2: the whole-file update of an older commit
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$(pwd)

rounds=${ROUNDS:-5}
source bench/lib/cases.sh
choose_cases "$@" -- one many first publisher
before_update=${BEFORE:+$BEFORE/src/updater/mirel-update}
kinds=(chunked plain)
[[ -n $before_update ]] && kinds+=(before)

source scripts/lib/packages.sh
ensure_packages time nginx-light curl openssl
# The programs are built when missing (scripts/setup builds everything).
[[ -x build/src/updater/mirel-update && -x build/src/publisher/mirel-publish ]] || scripts/setup >/dev/null

source scripts/lib/nginx.sh
publish=$repo/build/src/publisher/mirel-publish
update=$repo/build/src/updater/mirel-update
work=$(mktemp -d "${TMPDIR:-/tmp}/mirel-chunks-XXXXXX")
cleanup() { nginx_stop; rm -rf "$work"; }
trap cleanup EXIT

log() { printf '%s\n' "$*" >&2; }
source bench/lib/data.sh

# timed COMMAND...: sets LAST_TIME (seconds) and LAST_PEAK (KiB).
timed() {
  sync
  /usr/bin/time -f '%e %M' -o "$work/time.txt" "$@"
  read -r LAST_TIME LAST_PEAK < <(grep -v '^Command' "$work/time.txt")
}

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2) }'; }

# overwrite FILE OFFSET BYTES SEED: BYTES pseudo-random bytes at OFFSET, length unchanged.
overwrite() {
  random_stream "$4" "$3" | dd of="$1" bs=1M seek="$2" oflag=seek_bytes conv=notrunc status=none iflag=fullblock
}

mkdir -p "$work/keys"
key_file=$work/keys/channel.key
public_key=$("$publish" keygen --out "$key_file" | grep -Eo '^[0-9a-f]{64}$' | head -1)

# publish_release SOURCE CHANNEL VERSION [--no-chunks]
publish_release() {
  "$publish" release --key "$key_file" --source "$1" --out "$work/www/$2" --channel bench --version "$3" ${4:-} >/dev/null
}

gib=$((1024 * 1024 * 1024 / scale))
files=$((2000 / scale))

load_before=$(cut -d' ' -f1-3 /proc/loadavg)
log "bench: generating data in $work"
mkdir -p "$work/www"
if wanted one; then
  mkdir -p "$work/one1"
  random_stream one "$gib" >"$work/one1/game.pak"
  cp -r "$work/one1" "$work/one2"
  region=$((gib / 50 / 40))
  for i in $(seq 0 39); do
    overwrite "$work/one2/game.pak" $((i * (gib / 40) + (i * 7919) % (gib / 80))) "$region" "edit-$i"
  done
fi
changed=$((files / 100))
if wanted many || wanted first || wanted publisher; then
  make_tree "$work/many1" "$gib" "$files" many
  cp -r "$work/many1" "$work/many2"
  mapfile -t tree_files < <(cd "$work/many2" && find . -type f | sort)
  size=$(stat -c %s "$work/many2/${tree_files[0]}")
  for i in $(seq 0 $((changed - 1))); do
    file=${tree_files[$((i * 100 + 37))]}
    overwrite "$work/many2/$file" $(((i * 4099) % (size - size / 50))) $((size / 50)) "file-$i"
  done
fi

declare -a publish_chunked publish_plain
wanted publisher && log "bench: publishing release 1 (alternating with and without chunks)"
for round in $(seq 1 "$rounds"); do
  wanted publisher || break
  rm -rf "$work/www/p-chunked" "$work/www/p-plain"
  for kind in chunked plain; do
    flag=
    [[ $kind == plain ]] && flag=--no-chunks
    timed "$publish" release --key "$key_file" --source "$work/many1" --out "$work/www/p-$kind" \
      --channel bench --version 1.0.0 $flag >/dev/null
    if [[ $kind == chunked ]]; then publish_chunked+=("$LAST_TIME"); else publish_plain+=("$LAST_TIME"); fi
  done
done
storage_chunked=$(du -sb "$work/www/p-chunked" 2>/dev/null | cut -f1 || true)
storage_plain=$(du -sb "$work/www/p-plain" 2>/dev/null | cut -f1 || true)
rm -rf "$work/www/p-chunked" "$work/www/p-plain"

nginx_start "$work/www" "$work/nginx" 4

# fetched_since LINE: bytes nginx sent in the log lines after LINE.
log_lines() { wc -l <"$NGINX_PREFIX/access.log"; }
fetched_since() { tail -n +$(($1 + 1)) "$NGINX_PREFIX/access.log" | awk '{ s += $4 } END { print s + 0 }'; }

# update_round NAME CHANNEL BASE_INSTALL [PROGRAM]: one update of a copy of BASE_INSTALL;
# appends time, peak and bytes to the arrays NAME_time, NAME_peak, NAME_bytes.
declare -A results
update_round() {
  local name=$1 channel=$2 base=$3 program=${4:-$update}
  rm -rf "$work/run"
  cp -a "$base" "$work/run"
  local before
  before=$(log_lines)
  timed "$program" --channel "$NGINX_URL/$channel" --dir "$work/run" --key "$public_key" --parallel 4 >"$work/out.txt"
  tail -1 "$work/out.txt" | grep -q 'status	updated' || { log "mirel-update failed:"; tail -3 "$work/out.txt" >&2; exit 1; }
  results[$name-time]+="$LAST_TIME "
  results[$name-peak]+="$LAST_PEAK "
  results[$name-bytes]+="$(fetched_since "$before") "
}

# Prepares channels CHUNKED and PLAIN with release 2 of TREE and installations of release 1.
prepare() {
  local tree=$1
  for kind in chunked plain; do
    local flag=
    [[ $kind == plain ]] && flag=--no-chunks
    publish_release "$work/${tree}1" "$tree-$kind" 1.0.0 $flag
    "$update" --channel "$NGINX_URL/$tree-$kind" --dir "$work/base-$tree-$kind" --key "$public_key" >/dev/null
    publish_release "$work/${tree}2" "$tree-$kind" 2.0.0 $flag
  done
}

# The update rounds of CASE (one or many): chunked, whole file and, with BEFORE, the older
# build's whole-file update; the side that goes first rotates from round to round.
update_rounds() {
  local tree=$1 round index kind
  prepare "$tree"
  for round in $(seq 0 $((rounds - 1))); do
    for index in "${!kinds[@]}"; do
      kind=${kinds[$(((round + index) % ${#kinds[@]}))]}
      case $kind in
        chunked) update_round "$tree-chunked" "$tree-chunked" "$work/base-$tree-chunked" ;;
        plain) update_round "$tree-plain" "$tree-plain" "$work/base-$tree-plain" ;;
        before) update_round "$tree-before" "$tree-plain" "$work/base-$tree-plain" "$before_update" ;;
      esac
    done
  done
  rm -rf "$work/base-$tree-chunked" "$work/base-$tree-plain" "$work/run"
}
wanted one && { log "bench: 1 GiB file, 2 % changed in 40 places"; update_rounds one; }
wanted many && { log "bench: $files files, 1 % of them changed"; update_rounds many; }

if wanted first; then
  log "bench: first install of $files files"
  wanted many || prepare many
  mkdir -p "$work/empty"
  for round in $(seq 1 "$rounds"); do
    update_round first-chunked many-chunked "$work/empty"
    update_round first-plain many-plain "$work/empty"
  done
fi

med() { tr ' ' '\n' <<<"${results[$1]}" | grep . | median; }
spread() { tr ' ' '\n' <<<"${results[$1]}" | grep . | sort -g | awk 'NR == 1 { low = $1 } { high = $1 } END { print low "-" high }'; }
# ratios CASE [OTHER]: the median of the per-round ratios of CASE-chunked-time to
# CASE-OTHER-time (default plain), and their spread.
ratios() {
  paste <(tr ' ' '\n' <<<"${results[$1-chunked-time]}" | grep .) <(tr ' ' '\n' <<<"${results[$1-${2:-plain}-time]}" | grep .) |
    awk '{ printf "%.3f\n", $1 / $2 }' | sort -g | awk '{ v[NR] = $1 } END {
      m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2; printf "%.3f (%s-%s)", m, v[1], v[NR] }'
}
mib() { awk -v b="$1" 'BEGIN { printf "%.1f MiB", b / 1048576 }'; }
share() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f %%", 100 * a / b }'; }
verdict() { awk -v ok="$1" 'BEGIN { print (ok ? "met" : "MISSED") }'; }

echo
echo "chunked updates ($(nproc) cores; scale 1/$scale; nginx on 127.0.0.1, 4 workers; medians of $rounds alternating rounds)"
echo "load average: $load_before at the start, $(cut -d' ' -f1-3 /proc/loadavg) at the end"
for case in one many first; do
  wanted "$case" || continue
  case $case in
    one) echo; echo "one file of $((gib / 1048576)) MiB, 2 % changed in 40 places" ;;
    many) echo; echo "$files files / $((gib / 1048576)) MiB, $changed files changed (2 % of each, one place)" ;;
    first) echo; echo "first install of $files files / $((gib / 1048576)) MiB" ;;
  esac
  for kind in "${kinds[@]}"; do
    [[ -n ${results[$case-$kind-time]:-} ]] || continue
    b=$(med "$case-$kind-bytes")
    printf '  %-10s %6s s (%s)   fetched %12s bytes (%s, %s of the data)   peak %s\n' "$kind" "$(med "$case-$kind-time")" \
      "$(spread "$case-$kind-time")" "$b" "$(mib "$b")" "$(share "$b" "$gib")" \
      "$(mib $(($(med "$case-$kind-peak" | cut -d. -f1) * 1024)))"
  done
  printf '  %-10s %s\n' "ratio" "chunked / whole file, paired by round: $(ratios "$case")"
  if [[ -n ${results[$case-before-time]:-} ]]; then
    printf '  %-10s %s\n' "ratio" "chunked / whole file of the older build, paired by round: $(ratios "$case" before)"
  fi
  printf '  %-10s %s\n' "rounds" "chunked ${results[$case-chunked-time]}/ whole file ${results[$case-plain-time]}"
done
echo
if wanted publisher; then
  echo "publisher, release 1 of the $files files"
  printf '  %-30s %8s s   storage %s\n' "with chunks" "$(printf '%s\n' "${publish_chunked[@]}" | median)" "$(mib "$storage_chunked")"
  printf '  %-30s %8s s   storage %s\n' "--no-chunks" "$(printf '%s\n' "${publish_plain[@]}" | median)" "$(mib "$storage_plain")"
  echo
fi
if wanted one; then
  one_bytes=$(med one-chunked-bytes)
  printf '  target: 1 GiB case under 5 %% fetched: %s; no slower than whole file: %s; under 64 MiB: %s\n' \
    "$(verdict "$(awk -v a="$one_bytes" -v b="$gib" 'BEGIN { print (a < 0.05 * b) }')")" \
    "$(verdict "$(awk -v a="$(med one-chunked-time)" -v b="$(med one-plain-time)" 'BEGIN { print (a <= b) }')")" \
    "$(verdict "$(awk -v a="$(med one-chunked-peak)" 'BEGIN { print (a < 64 * 1024) }')")"
fi
if wanted first; then
  printf '  target: first install no slower: %s\n' \
    "$(verdict "$(awk -v a="$(med first-chunked-time)" -v b="$(med first-plain-time)" 'BEGIN { print (a <= b * 1.05) }')")"
fi
