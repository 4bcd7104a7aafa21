#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${QD_BUILD_DIR:-$root/build}"
"$root/scripts/deps.sh"
QD_BUILD_DIR="$build" "$root/scripts/build.sh" -DQD_WERROR=ON
if [[ -f "$root/ui/package.json" ]]; then
  # Unit tests in jsdom, then the built page in headless Chromium.
  (cd "$root/ui" && npm test --silent && npm run test:browser --silent)
fi
# A private session bus for the tests that talk to D-Bus services (keyring, notifications).
cd "$build"
exec dbus-run-session -- ctest --output-on-failure -j"$(nproc)"
