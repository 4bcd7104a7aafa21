#!/usr/bin/env bash
# Configures and builds everything into ./build (or $QD_BUILD_DIR).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${QD_BUILD_DIR:-$root/build}"
if [[ -f "$root/ui/package.json" ]]; then
  (cd "$root/ui" && { [[ -d node_modules ]] && [[ node_modules -nt package-lock.json ]] || npm ci --no-audit --no-fund; } && npm run build --silent)
fi
cmake -S "$root" -B "$build" -G Ninja "$@" >/dev/null
cmake --build "$build"
