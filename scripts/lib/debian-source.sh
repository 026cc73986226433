#!/usr/bin/env bash
# Sourced by the cross-build scripts: debian_source PACKAGE WORK_DIR unpacks Debian's source
# package PACKAGE under WORK_DIR/source and prints the folder of its tree. The source entries
# come from the machine's configured Debian sources, in a private apt configuration under
# WORK_DIR, so the machine's own apt setup stays untouched; nothing but the source package is
# downloaded.
debian_source() {
  local package=$1 work=$2
  local apt_dir="$work/apt" file
  mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial" "$apt_dir/sources.list.d"
  : >"$apt_dir/sources.list"
  # deb822 files: the same stanzas with "Types: deb-src".
  for file in /etc/apt/sources.list.d/*.sources; do
    [[ -f "$file" ]] || continue
    sed -E 's/^Types:.*/Types: deb-src/' "$file" >"$apt_dir/sources.list.d/$(basename "$file")"
  done
  # One-line files: every "deb" line again as "deb-src".
  for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [[ -f "$file" ]] || continue
    sed -nE 's/^[[:space:]]*deb[[:space:]]+/deb-src /p' "$file" >>"$apt_dir/sources.list"
  done
  local apt_options=(
    -o "Dir::Etc::SourceList=$apt_dir/sources.list"
    -o "Dir::Etc::SourceParts=$apt_dir/sources.list.d"
    -o "Dir::State::Lists=$apt_dir/lists"
    -o "Dir::Cache=$apt_dir/cache"
    -o "Debug::NoLocking=1"
  )
  apt-get "${apt_options[@]}" -qq update
  local source_dir="$work/source"
  rm -rf "$source_dir"
  mkdir -p "$source_dir"
  (cd "$source_dir" && apt-get "${apt_options[@]}" -qq source "$package" >/dev/null)
  local tree
  tree=$(find "$source_dir" -mindepth 1 -maxdepth 1 -type d -name "$package-*" | head -n 1)
  [[ -n "$tree" ]] || { echo "$package source package not unpacked" >&2; return 1; }
  echo "$tree"
}
