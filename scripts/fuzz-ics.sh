#!/usr/bin/env bash
# Fuzzes the iCalendar reader (events, single properties, the REPLY built from them) with
# libFuzzer for a given time (default 60 s):
#   scripts/fuzz-ics.sh [seconds]
# Builds with clang in build-fuzz/ (needs clang and libclang-rt-14-dev). New inputs go to
# build-fuzz/corpus-ics; crashes are written to tests/corpus/ics/crashes/, where the regular
# test suite replays them from then on.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-60}"
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DQD_FUZZ=ON -DQD_BUILD_GUI=OFF \
  -DQD_BUILD_BENCH=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
ninja -C build-fuzz -j2 ics_reader_fuzz
mkdir -p build-fuzz/corpus-ics tests/corpus/ics/crashes
build-fuzz/ics_reader_fuzz -max_total_time="$seconds" -max_len=16384 \
  -artifact_prefix=tests/corpus/ics/crashes/ \
  build-fuzz/corpus-ics tests/corpus/ics
