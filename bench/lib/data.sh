# Synthetic release trees for the benchmarks. Sourced; needs openssl.

# random_stream SEED BYTES: pseudo-random bytes, fast (AES-CTR keystream), different for
# every seed. (openssl ends through SIGPIPE when head has enough, which is not a failure.)
random_stream() { { openssl enc -aes-128-ctr -nosalt -pass "pass:$1" -in /dev/zero 2>/dev/null || true; } | head -c "$2"; }

# make_tree DIR TOTAL_BYTES FILES SEED: FILES files of equal size (the last one shorter),
# in folders of 500 files each.
make_tree() {
  local dir=$1 total=$2 count=$3 seed=$4
  local size=$(((total + count - 1) / count)) per=500
  local i=0 n bytes left=$total files_left=$count
  while ((files_left > 0)); do
    n=$((files_left < per ? files_left : per))
    bytes=$((n * size < left ? n * size : left))
    mkdir -p "$dir/d$i"
    random_stream "$seed-$i" "$bytes" | split -b "$size" -a 3 -d - "$dir/d$i/f"
    left=$((left - bytes))
    files_left=$((files_left - n))
    i=$((i + 1))
  done
}
