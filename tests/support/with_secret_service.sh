#!/usr/bin/env bash
# Runs a command inside its own D-Bus session with a gnome-keyring whose login keyring is
# unlocked with a test password, in a throw-away home folder, so tests use a real Secret
# Service without touching the user's keyrings or prompting anyone.
#   tests/support/with_secret_service.sh program args...
# The command sees MIREL_TEST_KEYRING_PID (the keyring daemon) and MIREL_TEST_KEYRING_PASSWORD.
set -euo pipefail

if [[ "${MIREL_SECRET_SERVICE_INNER:-}" != 1 ]]; then
  home=$(mktemp -d "${TMPDIR:-/tmp}/mirel-keyring-XXXXXX")
  trap 'rm -rf "$home"' EXIT
  mkdir -m 700 -p "$home/run" "$home/.local/share" "$home/.config" "$home/.cache"
  status=0
  # No display: the keyring must never be able to show a prompt window.
  env -u DISPLAY -u WAYLAND_DISPLAY -u DBUS_SESSION_BUS_ADDRESS \
    HOME="$home" XDG_RUNTIME_DIR="$home/run" XDG_DATA_HOME="$home/.local/share" \
    XDG_CONFIG_HOME="$home/.config" XDG_CACHE_HOME="$home/.cache" \
    MIREL_SECRET_SERVICE_INNER=1 \
    dbus-run-session -- "$0" "$@" 2> >(grep -v 'Failed to set fd limit' >&2) || status=$?
  exit "$status"
fi

export MIREL_TEST_KEYRING_PASSWORD=mirel-test-password
printf '%s' "$MIREL_TEST_KEYRING_PASSWORD" |
  gnome-keyring-daemon --foreground --unlock --components=secrets >/dev/null 2>&1 &
export MIREL_TEST_KEYRING_PID=$!

# --unlock can return before the daemon owns its bus name; wait for it (at most 10 s).
owned=0
for _ in $(seq 1 200); do
  if dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
       org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null |
       grep -q 'boolean true'; then
    owned=1
    break
  fi
  sleep 0.05
done
if [[ $owned != 1 ]]; then
  echo "with_secret_service: gnome-keyring did not appear on the session bus" >&2
  kill "$MIREL_TEST_KEYRING_PID" 2>/dev/null || true
  exit 1
fi

status=0
"$@" || status=$?
kill -CONT "$MIREL_TEST_KEYRING_PID" 2>/dev/null || true
kill "$MIREL_TEST_KEYRING_PID" 2>/dev/null || true
wait "$MIREL_TEST_KEYRING_PID" 2>/dev/null || true
exit "$status"
