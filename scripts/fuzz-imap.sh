#!/usr/bin/env bash
# Fuzzes the IMAP response parser with libFuzzer for a given time (default 60 s):
#   scripts/fuzz-imap.sh [seconds]
# Builds with clang in build-fuzz/ (needs clang and libclang-rt-14-dev). New inputs go to
# build-fuzz/corpus; crashes are written to tests/corpus/imap_response/crashes/, where the
# regular test suite replays them from then on.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-60}"
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DQD_FUZZ=ON -DQD_BUILD_GUI=OFF \
  -DQD_BUILD_BENCH=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
ninja -C build-fuzz -j2 imap_response_fuzz
mkdir -p build-fuzz/corpus tests/corpus/imap_response/crashes
build-fuzz/imap_response_fuzz -max_total_time="$seconds" -max_len=8192 \
  -artifact_prefix=tests/corpus/imap_response/crashes/ \
  build-fuzz/corpus tests/corpus/imap_response
