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
cmake -S "$here" -B "$dir" -G Ninja "${options[@]}" >/dev/null
cmake --build "$dir" --parallel "$(nproc)" "${targets[@]}"
