#!/bin/sh
# Runs the seek program tests many times, first on a quiet machine, then with one busy loop
# per processor, and prints how many runs of each clip passed.
#   scripts/seek_soak.sh [BUILD_DIR] [RUNS]
set -u
build=${1:-build}
runs=${2:-10}
tests="$build/kwz-host-desktop/kwz-host-desktop-tests"
[ -x "$tests" ] || { echo "no $tests; build kwz-host-desktop-tests first" >&2; exit 2; }

soak() {
    label=$1
    for clip in H264 H264WithSound Hevc Vp9; do
        out=$("$tests" --gtest_filter="*SeekProgram*/$clip" --gtest_repeat="$runs" 2>&1)
        passed=$(printf '%s\n' "$out" | grep -c '^\[       OK \]')
        echo "$label $clip: $passed of $runs passed"
        printf '%s\n' "$out" | grep -A3 'shows the picture' | sed 's/^/    /'
    done
}

soak quiet

hogs=""
n=0
while [ "$n" -lt "$(nproc)" ]; do
    sh -c 'while :; do :; done' &
    hogs="$hogs $!"
    n=$((n + 1))
done
trap 'kill $hogs 2>/dev/null' EXIT INT TERM
soak hogged
