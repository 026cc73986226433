#!/usr/bin/env bash
# scripts/check-includes against one-file source trees: every row writes FILE with one
# #include of HEADER and expects the script to pass or to refuse it.
set -uo pipefail
script=${1:?usage: check_includes_test.sh PATH/TO/check-includes}
scratch=$(mktemp -d /tmp/check-includes-test.XXXXXX)
trap 'rm -rf "$scratch"' EXIT

# file | included header | expected | why
rows=(
  "net/url.cpp|platform/posix_io.h|pass|a library sees the ones below it"
  "platform/clock.cpp|net/url.h|refuse|a library never sees the ones above it"
  "updater/console.cpp|publisher/cli.h|refuse|the two programs on top of the engine stay apart"
  "launcher/app/app.cpp|launcher/steam/steam.h|pass|the app wires every feature"
  "launcher/controller/controller.cpp|launcher/app/app.h|refuse|the page protocol never reaches the object that owns the threads"
  "launcher/controller/state.h|launcher/settings/settings.h|pass|the state carries the settings"
  "launcher/controller/controller.cpp|launcher/theme/theme.h|refuse|the controller hears of features only through its seams"
  "launcher/settings/settings.cpp|launcher/account/session_store.h|refuse|settings is the lowest leaf"
  "launcher/account/session_store.cpp|launcher/settings/data_folder.h|pass|the session file lives in the data folder"
  "launcher/theme/theme.cpp|launcher/crash/crash_reports.h|refuse|one feature never includes another it was not given"
  "launcher/steam/steam_sign_in.h|launcher/account/account_client.h|pass|a Steam sign-in ends in an account session"
  "launcher/crash/crash_upload.cpp|launcher/settings/settings.h|refuse|crash reports stand alone"
  "launcher/shell/shell.h|launcher/controller/window_host.h|pass|the window talks to the controller through its host interface"
  "launcher/theme/theme.cpp|launcher/pages.h|pass|every folder takes the page facts from the one table"
  "launcher/shell/shell.cpp|launcher/controller/controller.h|refuse|but sees nothing else of the controller"
  "launcher/shell/demo_start_state.h|launcher/account/account_client.h|pass|the demo state names the account types"
  "launcher/shell/shell.cpp|launcher/account/session_store.h|refuse|the rest of the account folder is not the window's"
  "launcher/shell/shell.cpp|launcher/controller/window_host.hpp|refuse|a header's name is matched whole, not as a prefix"
  "launcher/newfolder/thing.cpp|platform/clock.h|refuse|a new launcher folder needs a rule before it builds"
  "engine/chunks/chunking.cpp|launcher/play/game_launch.h|refuse|folders inside a library keep the library's rule"
)

failures=0
for row in "${rows[@]}"; do
  IFS='|' read -r file header expected why <<<"$row"
  tree="$scratch/src"
  rm -rf "$tree"
  mkdir -p "$tree"/{platform,net,engine,publisher,updater,launcher} "$tree/$(dirname "$file")"
  printf '#include "%s"\n' "$header" >"$tree/$file"
  if "$script" "$tree" >/dev/null 2>"$scratch/stderr"; then actual=pass; else actual=refuse; fi
  if [[ "$actual" != "$expected" ]]; then
    echo "FAIL: $file including $header: expected $expected, got $actual ($why)"
    sed 's/^/  /' "$scratch/stderr"
    failures=$((failures + 1))
  fi
done
echo "${#rows[@]} cases, $failures failed"
[[ $failures -eq 0 ]]
