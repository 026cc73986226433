#!/usr/bin/env bash
# Benchmark of mirel-publish: publishing large trees, against what the same work costs with
# the system's tools (cp -r for the copy, sha256sum in 8 processes for the hashing):
#
#   1. 20,000 files / 1 GiB: first release, the same release again (nothing new), verify;
#   2. 100,000 small files: the same three steps.
#
# Target: a first release no slower than cp -r (with sync) plus parallel sha256sum over the
# same tree;
# a repeated release well below that. Wall time and peak memory are printed side by side.
#
#   bench/publish.sh            the full benchmark (about 3 GiB in the temporary folder)
#   bench/publish.sh --small    a sixteenth of the sizes, to try the script out
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$(pwd)

scale=1
[[ "${1:-}" == "--small" ]] && scale=16

source scripts/lib/packages.sh
ensure_packages time openssl
scripts/setup >/dev/null

publish=$repo/build/src/publisher/mirel-publish
work=$(mktemp -d "${TMPDIR:-/tmp}/mirel-bench-publish-XXXXXX")
trap 'rm -rf "$work"' EXIT

source bench/lib/data.sh

declare -A TIME PEAK
timed() {
  local name=$1
  shift
  /usr/bin/time -f '%e %M' -o "$work/time.txt" "$@" >/dev/null
  read -r TIME[$name] PEAK[$name] < <(grep -v '^Command' "$work/time.txt")
}

key=$work/channel.key
public_key=$("$publish" keygen --secret-out "$key")

run_case() {  # run_case NAME FILES BYTES
  local name=$1 files=$2 bytes=$3
  local tree=$work/$name-tree
  echo "== $name: $files files, $bytes bytes"
  make_tree "$tree" "$bytes" "$files" "$name"
  sync
  # The release flushes its objects before the manifest, so the copy is flushed too.
  timed "$name-cp" sh -c "cp -r '$tree' '$work/$name-copy' && sync"
  timed "$name-sha" sh -c "find '$tree' -type f -print0 | xargs -0 -P 8 -n 500 sha256sum"
  rm -rf "$work/$name-copy"
  sync
  timed "$name-first" "$publish" release --source "$tree" --out "$work/$name-channel" --key "$key" --channel live --version 1
  timed "$name-again" "$publish" release --source "$tree" --out "$work/$name-channel" --key "$key" --channel live --version 2
  timed "$name-verify" "$publish" verify --channel-dir "$work/$name-channel" --public-key "$public_key"
  printf '  %-34s %8s s %10s KiB\n' \
    "cp -r, sync" "${TIME[$name-cp]}" "${PEAK[$name-cp]}" \
    "sha256sum, 8 processes" "${TIME[$name-sha]}" "${PEAK[$name-sha]}" \
    "mirel-publish release (first)" "${TIME[$name-first]}" "${PEAK[$name-first]}" \
    "mirel-publish release (again)" "${TIME[$name-again]}" "${PEAK[$name-again]}" \
    "mirel-publish verify" "${TIME[$name-verify]}" "${PEAK[$name-verify]}"
  rm -rf "$tree" "$work/$name-channel"
}

run_case large $((20000 / scale)) $((1024 * 1024 * 1024 / scale))
run_case small $((100000 / scale)) $((100000 * 200 / scale))
