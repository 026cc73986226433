#!/usr/bin/env bash
# Benchmarks of mirel-update against what a user would do instead, on the same nginx
# (127.0.0.1, four workers) in the same run, with figures printed side by side:
#
#   1. full install of 2,000 files / 1 GiB and of 20,000 files / 200 MiB:
#      mirel-update --parallel 4  against  curl --parallel --parallel-max 4 followed by
#      sha256sum in 8 parallel processes (aria2c -j4 and wget -i for reference);
#   2. an up-to-date run over a release of 100,000 files: time and peak memory;
#   3. --repair of the complete 1 GiB installation against sha256sum over the same files,
#      one process and eight in parallel.
#
# Targets: 1. no slower than curl + parallel sha256sum; 2. under 2 s and 200 MiB;
# 3. no slower than eight parallel sha256sum processes.
#
#   bench/update.sh            the full benchmark (needs about 6 GiB in the temporary folder)
#   bench/update.sh --small    the same at a sixteenth of the sizes, to try the script out
#
# Installs what it needs (aria2, wget, time, nginx-light) with apt-get, builds the release
# programs with scripts/setup, generates its data under $TMPDIR and removes it at the end.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$(pwd)

scale=1
[[ "${1:-}" == "--small" ]] && scale=16

source scripts/lib/packages.sh
ensure_packages aria2 wget time nginx-light curl openssl
scripts/setup >/dev/null

source scripts/lib/nginx.sh
publish=$repo/build/src/publisher/mirel-publish
update=$repo/build/src/updater/mirel-update
work=$(mktemp -d "${TMPDIR:-/tmp}/mirel-bench-XXXXXX")
cleanup() { nginx_stop; rm -rf "$work"; }
trap cleanup EXIT

log() { printf '%s\n' "$*" >&2; }

source bench/lib/data.sh

aria2_limit=120

# timed NAME COMMAND...: wall time in seconds and peak memory in KiB into TIME_[NAME], PEAK_[NAME].
declare -A TIME PEAK
timed() {
  local name=$1
  shift
  local code=0
  # Dirty pages of the step before (data just generated or downloaded) are written out first,
  # so that their write-back does not slow down whichever command happens to come next.
  sync
  /usr/bin/time -f '%e %M' -o "$work/time.txt" "$@" || code=$?
  read -r TIME[$name] PEAK[$name] < <(grep -v '^Command' "$work/time.txt")
  return "$code"
}

# The object URLs of a published channel, in manifest order.
object_list() {
  grep -o '"sha256": *"[0-9a-f]\{64\}"' "$1/release.json" | grep -o '[0-9a-f]\{64\}' | sort -u
}

# The command line that hashes every file below $1 in 8 processes of $2 files each.
hash_parallel() { echo "find '$1' -type f -print0 | xargs -0 -P 8 -n $2 sha256sum >/dev/null"; }

mkdir -p "$work/keys"
key_file=$work/keys/channel.key
public_key=$("$publish" keygen --out "$key_file" | grep -Eo '^[0-9a-f]{64}$' | head -1)

publish_tree() {  # publish_tree SOURCE CHANNEL_NAME
  "$publish" release --key "$key_file" --source "$1" --out "$work/www/$2" --channel "$2" --version 1.0.0 >/dev/null
}

gib=$((1024 * 1024 * 1024 / scale))
mib200=$((200 * 1024 * 1024 / scale))
files_big=$((2000 / scale))
files_small=$((20000 / scale))
files_many=$((100000 / scale))

log "bench: generating data in $work"
make_tree "$work/src/big" "$gib" "$files_big" big
make_tree "$work/src/small" "$mib200" "$files_small" small
make_tree "$work/src/many" $((files_many * 100)) "$files_many" many
log "bench: publishing"
mkdir -p "$work/www"
publish_tree "$work/src/big" big
publish_tree "$work/src/small" small
publish_tree "$work/src/many" many
rm -rf "$work/src/small" "$work/src/many"

nginx_start "$work/www" "$work/nginx" 4

# One full-install comparison over channel $1 with $2 files.
install_round() {
  local channel=$1 count=$2 url="$NGINX_URL/$1"
  local per_process=$(((count + 7) / 8))
  log "bench: full install of $channel with mirel-update"
  timed "$channel-mirel" "$update" --channel "$url" --dir "$work/install-$channel" --key "$public_key" --parallel 4 >"$work/out.txt"
  tail -1 "$work/out.txt" | grep -q 'status	updated' || { log "mirel-update failed:"; tail -3 "$work/out.txt" >&2; exit 1; }

  object_list "$work/www/$channel" >"$work/hashes.txt"
  sed "s|.*|url = \"$url/objects/&\"\noutput = \"$work/curl-$channel/&\"|" "$work/hashes.txt" >"$work/curl.cfg"
  mkdir -p "$work/curl-$channel"
  log "bench: full install of $channel with curl + sha256sum"
  timed "$channel-curl" curl --parallel --parallel-max 4 --no-progress-meter -K "$work/curl.cfg"
  timed "$channel-curlhash" sh -c "$(hash_parallel "$work/curl-$channel" "$per_process")"
  rm -rf "$work/curl-$channel"

  sed "s|.*|$url/objects/&\n  out=&|" "$work/hashes.txt" >"$work/aria2.txt"
  log "bench: full install of $channel with aria2c"
  # aria2c spends some 10 ms on every file however small; on many files it is cut off.
  if ! timed "$channel-aria2" timeout "$aria2_limit" aria2c -q -j4 -x1 --file-allocation=none \
    --auto-file-renaming=false --allow-overwrite=true -d "$work/aria2-$channel" -i "$work/aria2.txt"; then
    TIME[$channel-aria2]=">$aria2_limit"
  fi
  rm -rf "$work/aria2-$channel"

  sed "s|.*|$url/objects/&|" "$work/hashes.txt" >"$work/wget.txt"
  log "bench: full install of $channel with wget"
  timed "$channel-wget" wget -q -P "$work/wget-$channel" -i "$work/wget.txt"
  rm -rf "$work/wget-$channel"
}

install_round big "$files_big"
install_round small "$files_small"
rm -rf "$work/install-small"

log "bench: repair of the 1 GiB installation"
timed repair-mirel "$update" --channel "$NGINX_URL/big" --dir "$work/install-big" --key "$public_key" --repair >"$work/out.txt"
timed repair-sha1 sh -c "find '$work/install-big' -type f -print0 | xargs -0 sha256sum >/dev/null"
timed repair-sha8 sh -c "$(hash_parallel "$work/install-big" $(((files_big + 7) / 8)))"

log "bench: installing $files_many files, then an up-to-date run"
timed many-install "$update" --channel "$NGINX_URL/many" --dir "$work/install-many" --key "$public_key" --parallel 4 >"$work/out.txt"
timed many-mirel "$update" --channel "$NGINX_URL/many" --dir "$work/install-many" --key "$public_key" >"$work/out.txt"
tail -1 "$work/out.txt" | grep -q 'status	up-to-date' || { log "up-to-date run failed:"; tail -3 "$work/out.txt" >&2; exit 1; }
timed many-stat sh -c "find '$work/install-many' -type f -printf '%s\n' >/dev/null"

sum() { echo "$1 $2" | awk '{ printf "%.2f", $1 + $2 }'; }
verdict() { awk -v a="$1" -v b="$2" 'BEGIN { print (a <= b ? "met" : "MISSED") }'; }
mib() { awk -v k="$1" 'BEGIN { printf "%.0f MiB", k / 1024 }'; }

echo
echo "mirel-update benchmark ($(nproc) cores; scale 1/$scale; nginx on 127.0.0.1, 4 workers)"
for channel in big small; do
  if [[ $channel == big ]]; then title="full install, $files_big files / $((gib / 1048576)) MiB"; else title="full install, $files_small files / $((mib200 / 1048576)) MiB"; fi
  pair=$(sum "${TIME[$channel-curl]}" "${TIME[$channel-curlhash]}")
  echo
  echo "$title"
  printf '  %-44s %8s s   peak %s\n' "mirel-update --parallel 4" "${TIME[$channel-mirel]}" "$(mib "${PEAK[$channel-mirel]}")"
  printf '  %-44s %8s s   (curl %s s + sha256sum %s s)\n' "curl --parallel-max 4 + sha256sum x8" "$pair" "${TIME[$channel-curl]}" "${TIME[$channel-curlhash]}"
  printf '  %-44s %8s s   (no hash check)\n' "aria2c -j4" "${TIME[$channel-aria2]}"
  printf '  %-44s %8s s   (no hash check)\n' "wget -i" "${TIME[$channel-wget]}"
  printf '  target: mirel-update <= curl + sha256sum: %s\n' "$(verdict "${TIME[$channel-mirel]}" "$pair")"
done
echo
echo "repair of the complete installation ($files_big files / $((gib / 1048576)) MiB)"
printf '  %-44s %8s s   peak %s\n' "mirel-update --repair" "${TIME[repair-mirel]}" "$(mib "${PEAK[repair-mirel]}")"
printf '  %-44s %8s s\n' "sha256sum, one process" "${TIME[repair-sha1]}"
printf '  %-44s %8s s\n' "sha256sum, eight processes" "${TIME[repair-sha8]}"
printf '  target: repair <= eight sha256sum: %s\n' "$(verdict "${TIME[repair-mirel]}" "${TIME[repair-sha8]}")"
echo
echo "up-to-date run over $files_many files"
printf '  %-44s %8s s   peak %s\n' "mirel-update (up to date)" "${TIME[many-mirel]}" "$(mib "${PEAK[many-mirel]}")"
printf '  %-44s %8s s\n' "find -printf (stat of every file)" "${TIME[many-stat]}"
printf '  %-44s %8s s   peak %s\n' "(full install of these files beforehand)" "${TIME[many-install]}" "$(mib "${PEAK[many-install]}")"
printf '  target: under 2 s: %s; under 200 MiB: %s\n' "$(verdict "${TIME[many-mirel]}" 2)" \
  "$(awk -v k="${PEAK[many-mirel]}" 'BEGIN { print (k <= 200 * 1024 ? "met" : "MISSED") }')"
