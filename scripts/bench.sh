#!/usr/bin/env bash
# Installs what is missing, builds ./build (or $QD_BUILD_DIR) with the benchmarks, and lists
# them or runs one:
#   scripts/bench.sh                  lists the benchmarks
#   scripts/bench.sh NAME [ARGS...]   runs one with ARGS: a Google Benchmark program in the
#                                     build (search_bench, sync_bench...), a script in bench/
#                                     (shell_startup, reading_view...; in a private D-Bus
#                                     session), or `ui` (the front end's, npm run bench)
# Nothing is timed unless asked: each prints its own figures (bench/README.md).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${QD_BUILD_DIR:-$root/build}"
"$root/scripts/deps.sh"
QD_BUILD_DIR="$build" "$root/scripts/build.sh" -DQD_BUILD_BENCH=ON --target benchmarks

# Scripts in bench/ that only serve another benchmark, not run on their own.
helpers=(imaplib_steps notmuch_side)
is_helper() {
  local h
  for h in "${helpers[@]}"; do [[ $1 == "$h" ]] && return 0; done
  return 1
}

if (($# == 0)); then
  echo "Google Benchmark programs (scripts/bench.sh NAME [--benchmark_filter=...]):"
  for src in "$root"/bench/*.cpp; do
    name="$(basename "$src" .cpp)"
    [[ -x "$build/$name" && $name == *_bench ]] && echo "  $name"
  done
  echo "In the real window or over qd-invoke (scripts/bench.sh NAME --help for their options):"
  for script in "$root"/bench/*.py; do
    name="$(basename "$script" .py)"
    is_helper "$name" || echo "  $name"
  done
  echo "The front end's (Vitest bench project):"
  echo "  ui"
  exit 0
fi

name="$1"
shift
if [[ $name == ui ]]; then
  cd "$root/ui" && exec npm run bench --silent -- "$@"
fi
if [[ -f "$root/bench/$name.py" ]] && ! is_helper "$name"; then
  # The scripts find the build in ./build unless told (--build).
  cd "$root"
  if [[ $build != "$root/build" ]]; then set -- --build "$build" "$@"; fi
  exec dbus-run-session -- "$root/bench/$name.py" "$@"
fi
if [[ -f "$root/bench/$name.cpp" && -x "$build/$name" ]]; then
  exec "$build/$name" "$@"
fi
echo "bench.sh: no benchmark named '$name' (scripts/bench.sh lists them)" >&2
exit 2
