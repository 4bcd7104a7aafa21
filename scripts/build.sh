#!/usr/bin/env bash
# Configures ./build (or $QD_BUILD_DIR) and builds it: everything, or the targets named with
# `--target NAME` (repeatable). Every other argument goes to CMake's configure step.
#   scripts/build.sh -DQD_BUILD_BENCH=OFF          everything, without the benchmarks
#   scripts/build.sh --target program              the program and qd-invoke only
# Unless the arguments say otherwise: optimised (-O2) without debug information, as a unity
# build (several sources to a compiler run), the quickest build of a program as fast as any;
# QD_DEBUG_INFO=1 adds debug information.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${QD_BUILD_DIR:-$root/build}"
options=(-DCMAKE_UNITY_BUILD=ON -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG"
  -DCMAKE_C_FLAGS_RELEASE="-O2 -DNDEBUG")
if [[ ${QD_DEBUG_INFO:-0} == 1 ]]; then
  options=(-DCMAKE_UNITY_BUILD=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo)
fi
targets=()
while (($#)); do
  if [[ $1 == --target ]]; then
    (($# >= 2)) || { echo "build.sh: --target needs a name" >&2; exit 2; }
    targets+=("$2")
    shift 2
  else
    options+=("$1")
    shift
  fi
done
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
cmake -S "$root" -B "$build" -G Ninja "${launcher[@]}" "${options[@]}" >/dev/null
if ((${#targets[@]})); then
  cmake --build "$build" --target "${targets[@]}"
else
  cmake --build "$build"
fi
