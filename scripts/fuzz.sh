#!/bin/sh
# Fuzzes the MIME walk with libFuzzer (clang, ASan + UBSan) for a while.
#   scripts/fuzz.sh [seconds]      default 600
# The seed corpus is tests/mail/mime/fixtures; new inputs collect in build-fuzz/corpus, and
# crashes are written to build-fuzz/ as crash-* files.
set -eu
cd "$(dirname "$0")/.."
seconds="${1:-600}"
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DQD_FUZZ=ON -DQD_BUILD_GUI=OFF \
  -DQD_BUILD_BENCH=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo
ninja -C build-fuzz -j2 mime_walk_fuzz
mkdir -p build-fuzz/corpus
cd build-fuzz
./mime_walk_fuzz -max_total_time="$seconds" -max_len=1048576 -rss_limit_mb=2048 \
  corpus ../tests/mail/mime/fixtures
