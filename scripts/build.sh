#!/usr/bin/env bash
# Configures and builds one tree: build.sh DIR [cmake options...] [-- targets...]
# (without targets, everything the configuration holds).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
dir=$1; shift
options=() targets=()
while [ $# -gt 0 ] && [ "$1" != "--" ]; do options+=("$1"); shift; done
[ $# -gt 0 ] && shift
for t in "$@"; do targets+=(--target "$t"); done
# Sanitized trees build with clang-19, the fuzz targets' compiler, and the others with g++, so
# either compiler's warnings stop a change; a CC/CXX given by the caller wins.
if [ -z "${CXX:-}" ] && [[ " ${options[*]} " == *" -DKWZ_SANITIZE=ON "* ]]; then
  export CC=clang-19 CXX=clang++-19
fi
# CMake keeps the compiler a tree was first configured with: a tree made with another starts afresh.
fresh=()
cached=$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' "$dir/CMakeCache.txt" 2>/dev/null || true)
if [ -n "${CXX:-}" ] && [ -n "$cached" ] &&
   [ "$(readlink -f "$cached")" != "$(readlink -f "$(command -v "$CXX")")" ]; then
  echo "build: $dir was configured with $cached; configuring it afresh with $CXX"
  fresh=(--fresh)
fi
cmake "${fresh[@]}" -S "$here" -B "$dir" -G Ninja "${options[@]}" >/dev/null
cmake --build "$dir" --parallel "$(nproc)" "${targets[@]}"
