#!/bin/sh
# Runs the seek program tests many times, first as the machine is, then with one busy loop
# per processor, and prints how many runs of each clip passed. The four clips run side by
# side, each in its own test process with its own display.
#   scripts/seek_soak.sh [BUILD_DIR] [RUNS]
set -u
build=${1:-build}
runs=${2:-10}
tests="$build/kwz-host-desktop/kwz-host-desktop-tests"
[ -x "$tests" ] || { echo "no $tests; build kwz-host-desktop-tests first" >&2; exit 2; }
logs=$(mktemp -d)
clips="H264 H264WithSound Hevc Vp9"

soak() {
    label=$1
    pids=""
    for clip in $clips; do
        "$tests" --gtest_filter="*SeekProgram*/$clip" --gtest_repeat="$runs" >"$logs/$clip" 2>&1 &
        pids="$pids $!"
    done
    wait $pids
    for clip in $clips; do
        echo "$label $clip: $(grep -c '^\[       OK \]' "$logs/$clip") of $runs passed"
        grep -A3 'shows the picture' "$logs/$clip" | sed 's/^/    /'
    done
}

soak as-is

hogs=""
n=0
while [ "$n" -lt "$(nproc)" ]; do
    sh -c 'while :; do :; done' &
    hogs="$hogs $!"
    n=$((n + 1))
done
trap 'kill $hogs 2>/dev/null; rm -rf "$logs"' EXIT INT TERM
soak hogged
