#!/usr/bin/env bash
# Runs a command in a network namespace of its own in which only the loopback device is up:
# the tests' servers on 127.0.0.1 answer, and a request to any other host, made by a fault
# that lets through what should have been refused, finds no way out of the machine.
#   tests/support/without_network.sh program args...
# Called inside such a namespace (the Windows job runs all its tests in one, so that Wine's
# server, which owns the sockets of every Windows program, sees the tests' servers), it runs
# the command in that namespace: MIREL_PRIVATE_NETWORK names it, and only that one.
set -euo pipefail

if [[ -n "${MIREL_PRIVATE_NETWORK:-}" && "$MIREL_PRIVATE_NETWORK" == "$(readlink /proc/self/ns/net)" ]]; then
  exec "$@"
fi
command -v ip >/dev/null || { echo "without_network: ip is not installed (scripts/setup)" >&2; exit 1; }
exec unshare --net -- /bin/sh -c \
  'ip link set lo up && MIREL_PRIVATE_NETWORK=$(readlink /proc/self/ns/net) && export MIREL_PRIVATE_NETWORK && exec "$@"' \
  without_network "$@"
