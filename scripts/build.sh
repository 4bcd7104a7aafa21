#!/usr/bin/env bash
# Configures and builds everything into ./build (or $QD_BUILD_DIR).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${QD_BUILD_DIR:-$root/build}"
if [[ -f "$root/ui/package.json" ]]; then
  (cd "$root/ui" && { [[ -d node_modules ]] && [[ node_modules -nt package-lock.json ]] || npm ci --no-audit --no-fund; } && npm run build --silent)
fi
launcher=()
if command -v ccache >/dev/null 2>&1; then
  # Rebuilds, and other checkouts of the tree, reuse earlier compilations: paths under the
  # tree are hashed relative to it.
  export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$root}"
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
cmake -S "$root" -B "$build" -G Ninja "${launcher[@]}" "$@" >/dev/null
cmake --build "$build"
