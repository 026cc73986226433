#!/usr/bin/env bash
# Runs a command in a network namespace of its own in which only the loopback device is up:
# the tests' servers on 127.0.0.1 answer, and a request to any other host, made by a fault
# that lets through what should have been refused, finds no way out of the machine.
#   tests/support/without_network.sh program args...
set -euo pipefail

command -v ip >/dev/null || { echo "without_network: ip is not installed (scripts/setup)" >&2; exit 1; }
exec unshare --net -- /bin/sh -c 'ip link set lo up && exec "$@"' without_network "$@"
