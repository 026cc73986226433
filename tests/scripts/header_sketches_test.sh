#!/usr/bin/env bash
# The usage sketch at the top of each header under src/ (the comment lines indented by three
# spaces before "#pragma once") compiles: each becomes the body of a function in the header's
# namespace, in a file that includes only that header. Headers whose sketch does not compile
# yet are listed in tests/scripts/header_sketches_pending.txt; the list may only shrink: a
# listed sketch that compiles fails the test until its line goes.
# Usage: header_sketches_test.sh SOURCE_ROOT SKIP_PREFIX|- COMPILER FLAGS...
set -uo pipefail
root=${1:?usage: header_sketches_test.sh SOURCE_ROOT SKIP_PREFIX|- COMPILER FLAGS...}
skip=$2
shift 2
scratch=$(mktemp -d /tmp/header-sketches.XXXXXX)
trap 'rm -rf "$scratch"' EXIT
export scratch root
printf '%s\n' "$@" >"$scratch/compiler"

check_one() {  # check_one HEADER (relative to src/)
  local header=$1 name
  name=$(tr '/.' '__' <<<"$header")
  awk '/^#pragma once/{exit} /^\/\/   /{sub(/^\/\/   /, ""); print}' "$root/src/$header" >"$scratch/$name.body"
  [[ -s "$scratch/$name.body" ]] || return 0
  local namespace
  namespace=$(grep -m1 -oE '^namespace [A-Za-z_:]+' "$root/src/$header" | cut -d' ' -f2)
  {
    echo "#include \"$header\""
    [[ -n "$namespace" ]] && echo "namespace $namespace {"
    echo "[[maybe_unused]] static void usageSketch() {"
    cat "$scratch/$name.body"
    echo "}"
    [[ -n "$namespace" ]] && echo "}"
  } >"$scratch/$name.cpp"
  local compiler=()
  mapfile -t compiler <"$scratch/compiler"
  if "${compiler[@]}" -std=c++20 -fsyntax-only "$scratch/$name.cpp" >"$scratch/$name.log" 2>&1; then
    echo "compiles $header"
  else
    echo "fails $header"
  fi
}
export -f check_one

(cd "$root/src" && find . -name '*.h' | sed 's|^\./||' | sort) |
  { if [[ "$skip" != - ]]; then grep -v "^$skip"; else cat; fi; } |
  xargs -P4 -I{} bash -c 'check_one "$1"' _ {} | sort >"$scratch/results"

pending="$root/tests/scripts/header_sketches_pending.txt"
status=0
while read -r outcome header; do
  listed=0
  grep -qxF "$header" "$pending" && listed=1
  if [[ "$outcome" == fails && $listed -eq 0 ]]; then
    echo "the usage sketch of src/$header does not compile:"
    sed 's/^/  /' "$scratch/$(tr '/.' '__' <<<"$header").log" | head -20
    status=1
  elif [[ "$outcome" == compiles && $listed -eq 1 ]]; then
    echo "the usage sketch of src/$header compiles now: remove it from $pending"
    status=1
  fi
done <"$scratch/results"
echo "$(grep -c '^compiles' "$scratch/results") sketches compile, $(grep -c '^fails' "$scratch/results") listed as pending"
exit $status
