#!/usr/bin/env bash
# Sets up, checks the package layers, builds and runs every test: the Release build, then
# the suite again under AddressSanitizer and UndefinedBehaviorSanitizer (slow suites are
# left to the Release run).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
scripts/setup.sh
# A package that includes one above it fails the run before anything is built.
scripts/check_layers.py
jobs=$(nproc)
scripts/build.sh build -DCMAKE_BUILD_TYPE=Release
ctest --test-dir build --output-on-failure -j "$jobs"
scripts/build.sh build-asan -DCMAKE_BUILD_TYPE=Debug -DKWZ_SANITIZE=ON
ctest --test-dir build-asan --output-on-failure -j "$jobs" -E 'Slow\.'
