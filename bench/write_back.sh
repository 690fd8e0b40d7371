#!/bin/sh
# Runs the real program under Xvfb on a data folder holding COUNT resume positions, moves the
# folder away while the window runs, and prints per run how long the program took to write
# every position back and the longest pause between two turns of its window loop, from the
# move until 3 s after the last position was back (a turn is the main thread's wait for window
# events, seen through strace), and the flushes its window's thread made meanwhile. A COUNT of
# "library" holds the benchmarks' library of 100,000 tracks instead (its five files, made by
# bench-library_saves beside the program's build), which is written back whole in one frame.
# Given a second program (say, a build of an earlier commit), each count runs with both in turn.
#   bench/write_back.sh [PROGRAM] [COUNTS] [REFERENCE_PROGRAM]
set -u
program=${1:-build/sonderquay/sonderquay}
counts=${2:-1000 5000}
reference=${3:-}
tools=strace
store=$(dirname "$program")/../bench/bench-library_saves
. "$(dirname "$0")/program_display.sh"

# Keys "resume:film N.mkv" for N from 1 to COUNT, each holding N seconds; or the library.
seed() {  # FOLDER COUNT
    if [ "$2" = library ]; then
        [ -x "$store" ] || { echo "no $store; build bench-library_saves first" >&2; exit 2; }
        "$store" store "$1"
        return
    fi
    python3 - "$1" "$2" <<'EOF'
import os, struct, sys
folder, count = sys.argv[1], int(sys.argv[2])
os.makedirs(folder)
for n in range(1, count + 1):
    with open(os.path.join(folder, "resume%%3afilm%%20%d%%2emkv.bin" % n), "wb") as f:
        f.write(struct.pack("<q", n * 1000))
EOF
}

# The longest gap between the main thread's polls from the last one before START until 3 s
# after BACK, in ms, and the flushes of the main thread in that time.
longest_gap() {  # TRACE PID START BACK
    python3 - "$@" <<'EOF'
import sys
trace, pid, start, end = sys.argv[1], sys.argv[2], float(sys.argv[3]) - 0.5, float(sys.argv[4]) + 3
times, flushes = [], 0
for line in open(trace):
    words = line.split(maxsplit=2)
    if len(words) == 3 and words[0] == pid and start <= float(words[1]) <= end:
        if words[2].startswith("poll("):
            times.append(float(words[1]))
        flushes += words[2].startswith(("fsync(", "fdatasync("))
print(round(max(b - a for a, b in zip(times, times[1:])) * 1000), flushes)
EOF
}

# How many files of the seed are back in the data folder.
files_back() {
    (cd "$work/seed" && for f in *; do [ -e "$work/data/$f" ] && echo; done) | wc -l
}

# The data folder's library is read: the report counts its tracks.
library_read() {
    python3 -c 'import json, sys; sys.exit(json.load(open(sys.argv[1]))["library_tracks"] == 0)' "$work/report.json"
}

run() {  # PROGRAM COUNT
    rm -rf "$work/data" "$work/gone" "$work/seed" "$work/report.json"
    seed "$work/seed" "$2"
    cp -r "$work/seed" "$work/data"
    DISPLAY=":$display" strace -f --seccomp-bpf -e trace=poll,fsync,fdatasync -ttt -o "$work/trace" "$1" --no-media-keys \
        --data-dir "$work/data" --window 1280x720 --report "$work/report.json" --exit-after 900 >/dev/null 2>&1 &
    tracer=$!
    while [ ! -s "$work/report.json" ]; do sleep 0.1; done
    sleep 2  # the first frames read the positions
    while [ "$2" = library ] && ! library_read; do sleep 0.1; done
    pid=$(pgrep -P "$tracer")
    start=$(now)
    mv "$work/data" "$work/gone"  # at once: a removal under way races with the write-back
    total=$(ls "$work/seed" | wc -l)
    while [ "$(files_back)" -lt "$total" ]; do sleep 0.05; done
    back=$(now)
    sleep 3  # the folder is written once more 2 s after it was lost
    kill -TERM "$pid"
    wait "$tracer"
    # Positions missing or not as they were.
    differ=$(diff -rq "$work/seed" "$work/data" | grep -c "^Files \|^Only in $work/seed")
    set -- "$1" "$2" $(longest_gap "$work/trace" "$pid" "$start" "$back")
    echo "$1 $2: back in $(awk "BEGIN { printf \"%.2f\", $back - $start }") s," \
        "longest pause $3 ms, $4 flushes on the window's thread, $differ differing (load $(cut -d' ' -f1 /proc/loadavg))"
}

for count in $counts; do
    for p in "$program" $reference; do run "$p" "$count"; done
done
