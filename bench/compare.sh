#!/usr/bin/env bash
# Side-by-side benchmark of mirel-update and mirel-publish against their floors and peers, all
# in one session on the same nginx (127.0.0.1, four workers). In every round each side of a
# case runs once, and the side that goes first rotates from round to round, so no side always
# meets a warmer cache or a quieter machine.
#
#   case          ours                                        against (no hash check)
#   big           mirel-update, one 4 GiB file                curl, one process; and dd writing
#                                                             as many zeros (the disk's floor)
#   files-1g      mirel-update, 2,000 files / 1 GiB           four curl processes
#   files-200m    mirel-update, 20,000 files / 200 MiB        four curl processes
#   current-100k  mirel-update, up to date, 100,000 files     mirel-up-to-date-floor (fetch,
#   current-300k  the same over 300,000 files                  signature, both parses, a stat
#                                                              per file; bench/up_to_date_floor.cpp)
#   publish       mirel-publish release, 20,000 files / 1 GiB cp -r, then sync
#   repair        mirel-update --repair of the files-1g       sha256sum in 8 processes
#                 installation
#
# Printed per case: median wall time and spread (fastest..slowest) of each side, the median of
# the paired ratios ours/theirs (each round's pair divided), peak memory of ours, and the goal
# with "met" or "MISSED". The load average is printed before and after: the machine may be
# shared, so read the ratios, not the seconds.
#
#   bench/compare.sh                     every case (about 12 GiB in a temporary folder)
#   bench/compare.sh --small             a sixteenth of the sizes, to try the script out
#   bench/compare.sh big publish         chosen cases only
#   RUNS=7 bench/compare.sh              more rounds (default 5)
#   BEFORE=/path/to/other/build bench/compare.sh
#                                        adds that build's programs as a third side
#                                        ("before"), e.g. a release build of an older commit
#
# Installs what it needs with apt-get (scripts/lib/packages.sh), builds the three programs in
# the release build folder of scripts/setup (JOBS=3 for fewer compilers at a time), generates
# its data under $TMPDIR and removes it at the end.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$(pwd)

runs=${RUNS:-5}
source bench/lib/cases.sh
choose_cases "$@" -- big files-1g files-200m current-100k current-300k publish repair

source scripts/lib/packages.sh
ensure_packages time nginx-light curl openssl coreutils build-essential cmake pkg-config \
  libsodium-dev nlohmann-json3-dev libcurl4-openssl-dev libssl-dev libsecret-1-dev zlib1g-dev
# Only the three programs measured, in the release build of scripts/setup.
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"${JOBS:-$(nproc)}" --target mirel-update mirel-publish mirel-up-to-date-floor >/dev/null

source scripts/lib/nginx.sh
source bench/lib/data.sh
update=$repo/build/src/updater/mirel-update
publish=$repo/build/src/publisher/mirel-publish
floor=$repo/build/bench/mirel-up-to-date-floor
before=${BEFORE:-}
work=$(mktemp -d "${TMPDIR:-/tmp}/mirel-compare-XXXXXX")
cleanup() { nginx_stop; rm -rf "$work"; }
trap cleanup EXIT

log() { printf '%s\n' "$*" >&2; }

sides=(ours theirs)
[[ -n $before ]] && sides+=(before)

program_of() {  # program_of SIDE update|publish: the program of that side
  if [[ $1 == before ]]; then
    [[ $2 == update ]] && echo "$before/src/updater/mirel-update" || echo "$before/src/publisher/mirel-publish"
  else
    [[ $2 == update ]] && echo "$update" || echo "$publish"
  fi
}

# timed CASE SIDE COMMAND...: appends the wall time (s) and the peak memory (KiB) of COMMAND.
timed() {
  local name=$1 side=$2 start end
  shift 2
  # Dirty pages of the step before are written out first, so their write-back does not slow
  # down whichever command comes next.
  sync
  start=$EPOCHREALTIME
  if ! /usr/bin/time -f %M -o "$work/rss" "$@" >"$work/out" 2>"$work/err"; then
    log "bench: $name/$side failed:"; tail -5 "$work/out" "$work/err" >&2; exit 1
  fi
  end=$EPOCHREALTIME
  awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f\n", b - a }' >>"$results/$name.$side.time"
  tail -1 "$work/rss" >>"$results/$name.$side.rss"
}

# rounds CASE KIND: runs every side RUNS times, rotating the order; KIND_prepare SIDE runs
# untimed before each run, KIND_command SIDE sets the array `command`.
rounds() {
  local name=$1 kind=$2 round index count=${#sides[@]} side
  rm -f "$results/$name".*
  for ((round = 0; round < runs; round++)); do
    for ((index = 0; index < count; index++)); do
      side=${sides[$(((round + index) % count))]}
      "${kind}_prepare" "$side"
      "${kind}_command" "$side"
      timed "$name" "$side" "${command[@]}"
    done
  done
}

median() { sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
spread() { sort -g | awk 'NR == 1 { low = $1 } { high = $1 } END { printf "%.2f..%.2f", low, high }'; }
# paired NAME A B: the median of A's time divided by B's, round by round.
paired() { paste "$results/$1.$2.time" "$results/$1.$3.time" | awk '{ print $1 / $2 }' | median; }

# report CASE TITLE OURS_LABEL THEIRS_LABEL GOAL_RATIO [MEMORY_GOAL_MIB]
report() {
  local name=$1 title=$2 ours_label=$3 theirs_label=$4 goal=$5 memory_goal=${6:-}
  local ratio peak verdict side label
  ratio=$(paired "$name" ours theirs)
  peak=$(sort -g "$results/$name.ours.rss" | tail -1)
  {
    echo
    echo "$title"
    for side in "${sides[@]}"; do
      case $side in
        ours) label=$ours_label ;; theirs) label=$theirs_label ;; before) label="$ours_label (before)" ;;
        disk) label="dd, as many bytes written (disk floor)" ;;
      esac
      printf '  %-46s median %7.2f s  spread %-13s peak %6.0f MiB\n' "$label" \
        "$(median <"$results/$name.$side.time")" "$(spread <"$results/$name.$side.time")" \
        "$(sort -g "$results/$name.$side.rss" | tail -1 | awk '{ print $1 / 1024 }')"
    done
    verdict=$(awk -v r="$ratio" -v g="$goal" 'BEGIN { print (r <= g ? "met" : "MISSED") }')
    printf '  paired ratio ours/theirs %.2f   (goal <= %s: %s)\n' "$ratio" "$goal" "$verdict"
    if [[ -n $memory_goal ]]; then
      verdict=$(awk -v k="$peak" -v g="$memory_goal" 'BEGIN { print (k <= g * 1024 ? "met" : "MISSED") }')
      printf '  peak memory of ours %.0f MiB   (goal < %s MiB: %s)\n' "$(awk -v k="$peak" 'BEGIN { print k / 1024 }')" "$memory_goal" "$verdict"
    fi
    if [[ -n $before ]]; then
      printf '  paired ratio ours/before %.2f\n' "$(paired "$name" ours before)"
    fi
    if [[ " ${sides[*]} " == *" disk "* ]]; then
      printf '  paired ratio ours/disk floor %.2f\n' "$(paired "$name" ours disk)"
      if [[ -n $before ]]; then
        printf '  paired ratio disk floor/before %.2f\n' "$(paired "$name" disk before)"
      fi
    fi
  } >>"$work/report"
}

# Times and peaks of every run, one file per case and side (the case names are also channel
# names, so they stay out of the folder that holds the curl configurations).
results=$work/results
mkdir -p "$work/www" "$work/keys" "$results"
key_file=$work/keys/channel.key
public_key=$("$publish" keygen --out "$key_file" | grep -Eo '^[0-9a-f]{64}$' | head -1)
publish_tree() {  # publish_tree SOURCE CHANNEL
  "$publish" release --key "$key_file" --source "$1" --out "$work/www/$2" --channel "$2" --version 1.0.0 >/dev/null
}
install_channel() {  # install_channel CHANNEL DIR [PROGRAM]
  "${3:-$update}" --channel "$NGINX_URL/$1" --dir "$2" --key "$public_key" --parallel 4 >"$work/install.txt"
  tail -1 "$work/install.txt" | grep -q 'status	\(updated\|up-to-date\)' || { log "install of $1 failed"; tail -3 "$work/install.txt" >&2; exit 1; }
}

# Four curl processes, each fetching every fourth object over its own connection.
curl_configs() {  # curl_configs CHANNEL
  local channel=$1 part
  grep -o '"sha256": *"[0-9a-f]\{64\}"' "$work/www/$channel/release.json" | grep -o '[0-9a-f]\{64\}' | sort -u >"$work/$channel.hashes"
  for part in 0 1 2 3; do
    awk -v part="$part" -v url="$NGINX_URL/$channel/objects/" -v out="$work/curl-out/" \
      'NR % 4 == part { printf "url = \"%s%s\"\noutput = \"%s%s\"\n", url, $1, out, $1 }' \
      "$work/$channel.hashes" >"$work/$channel.curl$part"
  done
}
# The shell line that runs one curl per non-empty part and waits for all (failing if any did).
four_curls() {  # four_curls CHANNEL
  local part line="status=0"
  for part in 0 1 2 3; do
    [[ -s $work/$1.curl$part ]] && line+="; curl -sS --fail -K '$work/$1.curl$part' & pids=\"\$pids \$!\""
  done
  echo "$line; for pid in \$pids; do wait \$pid || status=1; done; exit \$status"
}

gib=$((1024 * 1024 * 1024 / scale))
cut -d' ' -f1-3 /proc/loadavg >"$work/load"
log "bench: $(nproc) cores, load before: $(cut -d' ' -f1-3 /proc/loadavg); free in $work: $(df -h --output=avail "$work" | tail -1)"
log "bench: generating and publishing data in $work"
wanted big && { make_tree "$work/src/big" $((4 * gib)) 1 big; publish_tree "$work/src/big" big; rm -rf "$work/src/big"; }
if wanted files-1g || wanted repair; then
  make_tree "$work/src/files-1g" "$gib" $((2000 / scale)) files1g; publish_tree "$work/src/files-1g" files-1g; rm -rf "$work/src/files-1g"
fi
wanted files-200m && { make_tree "$work/src/files-200m" $((gib / 5)) $((20000 / scale)) files200m; publish_tree "$work/src/files-200m" files-200m; rm -rf "$work/src/files-200m"; }
for count in 100 300; do
  wanted current-${count}k || continue
  files=$((count * 1000 / scale))
  make_tree "$work/src/current-${count}k" $((files * 100)) "$files" "current$count"
  publish_tree "$work/src/current-${count}k" "current-${count}k"
  rm -rf "$work/src/current-${count}k"
done
wanted publish && make_tree "$work/src/publish" "$gib" $((20000 / scale)) publish
nginx_start "$work/www" "$work/nginx" 4

# Full installs: ours into an empty folder, theirs into an empty folder with curl (for one
# file that is one process).
channel=
install_prepare() { rm -rf "$work/install" "$work/curl-out"; mkdir -p "$work/curl-out"; }
install_command() {
  if [[ $1 == theirs ]]; then
    command=(sh -c "$(four_curls "$channel")")
  elif [[ $1 == disk ]]; then
    mkdir -p "$work/install"
    command=(dd if=/dev/zero of="$work/install/zeros" bs=1M count=$((4 * gib >> 20)) status=none)
  else
    command=("$(program_of "$1" update)" --channel "$NGINX_URL/$channel" --dir "$work/install" --key "$public_key" --parallel 4)
  fi
}
for channel in big files-1g files-200m; do
  wanted "$channel" || continue
  log "bench: $channel, $runs rounds"
  curl_configs "$channel"
  if [[ $channel == big ]]; then
    # Writing one large file is bound by the disk here, so its floor runs beside it.
    sides+=(disk)
    rounds "$channel" install
    report big "one $((4 * gib >> 20)) MiB file" "mirel-update" "curl (no hash check)" 1.0
    unset 'sides[-1]'
  else
    rounds "$channel" install
  fi
done
rm -rf "$work/install" "$work/curl-out"
wanted files-1g && report files-1g "$((2000 / scale)) files / $((gib >> 20)) MiB" "mirel-update --parallel 4" "four curl processes (no hash check)" 1.0
wanted files-200m && report files-200m "$((20000 / scale)) files / $((gib / 5 >> 20)) MiB" "mirel-update --parallel 4" "four curl processes (no hash check)" 1.2

if wanted repair; then
  log "bench: repair, $runs rounds"
  rm -rf "$work/repair"
  install_channel files-1g "$work/repair"
  repair_prepare() { :; }
  repair_command() {
    if [[ $1 == theirs ]]; then
      command=(sh -c "find '$work/repair' -type f -not -name installed.json -print0 | xargs -0 -P 8 -n $((2000 / scale / 8 + 1)) sha256sum")
    else
      command=("$(program_of "$1" update)" --channel "$NGINX_URL/files-1g" --dir "$work/repair" --key "$public_key" --repair)
    fi
  }
  rounds repair repair
  report repair "--repair of $((2000 / scale)) files / $((gib >> 20)) MiB" "mirel-update --repair" "sha256sum, 8 processes" 1.0
  rm -rf "$work/repair"
fi

current_prepare() { :; }
current_command() {
  if [[ $1 == theirs ]]; then
    command=("$floor" "$NGINX_URL/$name" "$work/$name" "$public_key")
  else
    command=("$(program_of "$1" update)" --channel "$NGINX_URL/$name" --dir "$work/$name" --key "$public_key")
  fi
}
for count in 100 300; do
  name=current-${count}k
  wanted "$name" || continue
  log "bench: installing $name, then $runs rounds of up-to-date runs"
  rm -rf "$work/$name"
  install_channel "$name" "$work/$name"
  rounds "$name" current
  if ((count == 100)); then memory=100; goal=1.2; else memory=250; goal=1.2; fi
  report "$name" "up to date, $((count * 1000 / scale)) files" "mirel-update (up to date)" "floor program" "$goal" "$memory"
  rm -rf "$work/$name"
done

if wanted publish; then
  log "bench: publish, $runs rounds"
  publish_prepare() { rm -rf "$work/channel" "$work/copy"; }
  publish_command() {
    if [[ $1 == theirs ]]; then
      command=(sh -c "cp -r '$work/src/publish' '$work/copy' && sync")
    else
      command=("$(program_of "$1" publish)" release --key "$key_file" --source "$work/src/publish" --out "$work/channel" --channel live --version 1.0.0)
    fi
  }
  rounds publish publish
  report publish "mirel-publish release, $((20000 / scale)) files / $((gib >> 20)) MiB" "mirel-publish release" "cp -r, then sync" 1.0
fi

echo
echo "mirel benchmark: $(nproc) cores, scale 1/$scale, $runs rounds per case, nginx on 127.0.0.1 (4 workers)"
echo "load average before: $(cat "$work/load")"
cat "$work/report"
echo
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
