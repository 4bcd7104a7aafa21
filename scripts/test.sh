#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
# A build of its own: optimised lightly and without debug information, which halves the
# compile time of the template-heavy tests (a two-core CI machine builds every file), while
# ./build keeps the program's and the benchmarks' flags.
# A unity build (sources compiled eight to a unit) parses the shared headers and instantiates
# the shared templates once per unit instead of once per file: a third of the compile time.
# The benchmarks are left to ./build (scripts/bench.sh builds them).
build="${QD_BUILD_DIR:-$root/build-test}"
"$root/scripts/deps.sh"
QD_BUILD_DIR="$build" "$root/scripts/build.sh" -DQD_WERROR=ON -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_CXX_FLAGS_RELEASE="-O1 -DNDEBUG" \
  -DCMAKE_C_FLAGS_RELEASE="-O1 -DNDEBUG" -DCMAKE_UNITY_BUILD=ON -DQD_BUILD_BENCH=OFF

# The front end's tests (jsdom, then the built page in headless Chromium) share nothing with
# ctest's: they run beside it, in a process group of their own (stopped with the script), their
# output held back until ctest is done so the two never interleave. (The two front-end suites
# side by side as well starved the flows on two cores: the run took longer.)
ui_pid=""
ui_log="$(mktemp)"
trap 'rm -f "$ui_log"; [[ -z $ui_pid ]] || kill -- "-$ui_pid" 2>/dev/null || true' EXIT
# The unit tests' workers are Node processes that must answer within Vitest's fixed start-up
# bound (60 s); beside ctest's flows (a load of 30 to 50 on eight cores) some did not. So they
# are half as many as the cores and, where the user may raise a priority (CI runs as root),
# run ahead of ctest's processes: the unit suite is a few minutes of CPU, the flows wait for
# lasting states and have room for it.
ui_workers=$(($(nproc) / 2))
((ui_workers >= 1)) || ui_workers=1
ui_nice=0
if nice -n -10 true 2>/dev/null; then ui_nice=-10; fi
if [[ -f "$root/ui/package.json" ]]; then
  # shellcheck disable=SC2016  # $1, $2 and $3 are expanded by the inner shell
  setsid -w bash -c 'cd "$1/ui" && nice -n "$3" npm test --silent -- --maxWorkers="$2" &&
    npm run test:browser --silent' _ "$root" "$ui_workers" "$ui_nice" >"$ui_log" 2>&1 &
  ui_pid=$!
fi

# A private session bus for the tests that talk to D-Bus services (keyring, notifications).
# As many tests as cores: twice as many left a flow's sign-in waiting past its bound.
ctest_status=0
(cd "$build" && dbus-run-session -- ctest --output-on-failure -j"$(nproc)") || ctest_status=$?
# Outside CI a test lacking a tool (Xvfb, Dovecot, a Secret Service...) skips; say how many
# and why (GoogleTest's skip message, the line after "Skipped"). Under CI they fail instead.
ctest_log="$build/Testing/Temporary/LastTest.log"
if [[ -f $ctest_log ]]; then
  awk '/: Skipped$/ { why = 1; next } why && NF { print; why = 0 }' "$ctest_log" |
    sort | uniq -c | sort -rn | sed 's/^/ctest skipped: /'
fi

ui_status=0
if [[ -n $ui_pid ]]; then
  wait "$ui_pid" || ui_status=$?
  ui_pid=""
  echo "=== front-end tests (unit, then browser) ==="
  cat "$ui_log"
fi
((ctest_status == 0)) || echo "test.sh: ctest failed (exit $ctest_status)" >&2
((ui_status == 0)) || echo "test.sh: front-end tests failed (exit $ui_status)" >&2
((ctest_status == 0 && ui_status == 0))
