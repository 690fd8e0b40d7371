#!/usr/bin/env bash
# Sets up, checks the tree and builds and runs every test: each suite under AddressSanitizer and
# UndefinedBehaviorSanitizer (built with clang-19, as the fuzz targets are), then in a Release build
# with g++ the slow suites and those the sanitizers get in the way of (named *Slow and *Unsanitized).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
phase() { echo "test.sh: $1 ($(date -u +%T), $SECONDS s in)"; }
phase "setup"
scripts/setup.sh
# A package that includes one above it, or a stray large file, fails the run before anything is built.
scripts/check_layers.py
scripts/check_large_files.py
jobs=$(nproc)
phase "sanitizer build"
scripts/build.sh build-asan -DCMAKE_BUILD_TYPE=Debug -DKWZ_SANITIZE=ON
phase "sanitizer tests"
ctest --test-dir build-asan --output-on-failure -j "$jobs"
phase "release build"
CC=gcc CXX=g++ scripts/build.sh build -DCMAKE_BUILD_TYPE=Release -DKWZ_BENCH=OFF -- release-suites
phase "release tests"
ctest --test-dir build --output-on-failure -j "$jobs" -R '(Slow|Unsanitized)$'
phase "done"
