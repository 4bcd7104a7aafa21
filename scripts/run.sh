#!/usr/bin/env bash
# Installs what is missing, builds the program and qd-invoke (no tests, no benchmarks), and
# starts the program.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${QD_BUILD_DIR:-$root/build}"
"$root/scripts/deps.sh"
QD_BUILD_DIR="$build" "$root/scripts/build.sh" --target program
if [[ -x "$build/quordesk" ]]; then
  exec "$build/quordesk" "$@"
fi
# Without the desktop program, open the store and answer IPC commands from standard input.
exec "$build/qd-invoke" "$@"
