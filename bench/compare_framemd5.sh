#!/bin/bash
# Whole-process decoding time as a user would measure it: `kwz-inspect framemd5 FILE` against
# `ffmpeg -threads 1 -i FILE -f framemd5 -`, both pinned to one core and run in turn, so that
# process start, reading, probing and hashing count on both sides.
#
# Usage: bench/compare_framemd5.sh [--cpu N] [--runs N] [--inspect PATH] FILE...
#
# A first, untimed run of each checks that both give the same pictures (their md5 lists). Then
# prints per file the median seconds of each by wall clock and by processor time (user + system)
# over the runs (default 5, CPU 3) and the ratios ffmpeg / ours (above 1: ours is faster), then
# the median ratio over the files and the machine's load before and after.
# kwz-inspect defaults to build/tools/kwz-inspect/kwz-inspect in this source tree.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
cpu=3
runs=5
inspect=$root/build/tools/kwz-inspect/kwz-inspect
files=()
while (($#)); do
    case $1 in
        --cpu) cpu=$2; shift 2 ;;
        --runs) runs=$2; shift 2 ;;
        --inspect) inspect=$2; shift 2 ;;
        -*) echo "usage: $0 [--cpu N] [--runs N] [--inspect PATH] FILE..." >&2; exit 2 ;;
        *) files+=("$1"); shift ;;
    esac
done
if ((${#files[@]} == 0)); then
    echo "usage: $0 [--cpu N] [--runs N] [--inspect PATH] FILE..." >&2
    exit 2
fi
if [[ ! -x $inspect ]]; then
    echo "no kwz-inspect at $inspect (build the kwz-inspect target or give --inspect)" >&2
    exit 1
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

ours() { taskset -c "$cpu" "$inspect" framemd5 "$1"; }
theirs() { taskset -c "$cpu" ffmpeg -nostdin -hide_banner -loglevel error -threads 1 -i "$1" -f framemd5 -; }

# Appends "wall cpu" seconds of one run of command $1 on file $2 to file $3.
timed() {
    local TIMEFORMAT='%R %U %S'
    { time "$1" "$2" >/dev/null 2>&1; } 2>&1 | awk '{ printf "%s %.3f\n", $1, $2 + $3 }' >>"$3"
}

# The median of column $2 of file $1.
median() {
    awk -v c="$2" '{ print $c }' "$1" | sort -g | awk '{ v[NR] = $1 } END { print NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

echo "kwz-inspect framemd5 against ffmpeg -threads 1 -f framemd5, pinned to CPU $cpu, median of $runs runs in turn;" \
    "load average $(cut -d' ' -f1-3 /proc/loadavg) at start"
printf '%-44s %8s %8s %7s %7s\n' file "ours s" "ffmpeg s" wall cpu
: >"$work/ratios"
for file in "${files[@]}"; do
    name=$(basename "$file")
    ours "$file" 2>/dev/null | awk '{ print $5 }' >"$work/ours.md5"
    theirs "$file" 2>/dev/null | awk -F', *' '!/^#/ { print $6 }' >"$work/theirs.md5"
    if ! cmp -s "$work/ours.md5" "$work/theirs.md5" || [[ ! -s $work/ours.md5 ]]; then
        echo "$name: the pictures differ from ffmpeg's ($(wc -l <"$work/ours.md5") against $(wc -l <"$work/theirs.md5") frames)" >&2
        continue
    fi
    : >"$work/ours.t"
    : >"$work/theirs.t"
    for ((r = 0; r < runs; r++)); do
        timed ours "$file" "$work/ours.t"
        timed theirs "$file" "$work/theirs.t"
    done
    ow=$(median "$work/ours.t" 1) oc=$(median "$work/ours.t" 2)
    tw=$(median "$work/theirs.t" 1) tc=$(median "$work/theirs.t" 2)
    awk -v n="$name" -v ow="$ow" -v oc="$oc" -v tw="$tw" -v tc="$tc" \
        'BEGIN { printf "%-44s %8.2f %8.2f %7.2f %7.2f\n", n, ow, tw, tw / ow, tc / oc }'
    awk -v ow="$ow" -v oc="$oc" -v tw="$tw" -v tc="$tc" 'BEGIN { print tw / ow, tc / oc }' >>"$work/ratios"
done
if [[ -s $work/ratios ]]; then
    printf 'median ratio over %d files: wall %.2f, cpu %.2f\n' "$(wc -l <"$work/ratios")" \
        "$(median "$work/ratios" 1)" "$(median "$work/ratios" 2)"
fi
echo "load average $(cut -d' ' -f1-3 /proc/loadavg) at end"
