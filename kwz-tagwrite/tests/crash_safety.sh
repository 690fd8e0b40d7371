#!/bin/bash
# Check that a tag write killed at any moment leaves the file whole: edits a FLAC file of
# AUDIO_SECONDS of noise (default 420, about 50 MB) RUNS times (default 200) with kwz-inspect tag-write, each run killed with SIGKILL after a
# random delay, and checks that the file is always byte for byte the old or the new version
# and keeps its mode 0640, and that every write that finishes has removed the temporary
# files killed runs left. With "hard-linked" the file has a second name, so it is rewritten
# in place: a run killed while the file is neither version must have left a whole copy of
# the old version beside it (".track.flac.kwz-PID.orig"), which is put back before the
# next run.
# Usage: crash_safety.sh KWZ_INSPECT [RUNS] [hard-linked]
set -euo pipefail
inspect=$(realpath "$1")
runs=${2:-200}
linked=${3:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

seconds=${AUDIO_SECONDS:-420}
ffmpeg -v error -f lavfi -i anoisesrc=d=$seconds:c=white:a=0.5:seed=7 -ac 2 -ar 44100 -c:a flac big.flac
size=$(stat -c %s big.flac)
[ "$size" -ge $((seconds * 110000)) ] || { echo "the file is only $size bytes"; exit 1; }
chmod 0640 big.flac

# The two versions the runs switch between.
for title in A B; do
    cp big.flac "$title.flac"
    "$inspect" tag-write "$title.flac" --title "Version $title"
done
declare -A sum=([A]=$(md5sum < A.flac) [B]=$(md5sum < B.flac))
cp A.flac track.flac
chmod 0640 track.flac
[ -z "$linked" ] || ln track.flac other-name.flac
current=A

# Milliseconds one whole write takes; measured again before every tenth run by one write
# left to finish, since the machine's load changes.
took=0
timed_write() {
    local start=$(date +%s%N)
    "$inspect" tag-write track.flac --title "Version $1"
    took=$(( ($(date +%s%N) - start) / 1000000 ))
}

# Temporary files of the edited file now in the folder.
temporaries() { find . -maxdepth 1 -name '.track.flac.kwz-*.tmp' | wc -l; }
no_temporaries_after() {
    [ "$(temporaries)" = 0 ] || { echo "$1: a finished write left temporary files behind"; ls -la; exit 1; }
}

killed=0 finished=0 leftovers=0 restored=0 spare=0
for ((run = 0; run < runs; run++)); do
    if ((run % 10 == 0)); then
        current=$([ $current = A ] && echo B || echo A)
        timed_write $current
        [ "$(md5sum < track.flac)" = "${sum[$current]}" ] || { echo "a finished write left the wrong bytes"; exit 1; }
        no_temporaries_after "run $run"
    fi
    next=$([ $current = A ] && echo B || echo A)
    "$inspect" tag-write track.flac --title "Version $next" 2>/dev/null &
    pid=$!
    sleep "$(awk -v r=$RANDOM -v t=$took 'BEGIN { printf "%.3f", r / 32767 * t * 1.2 / 1000 }')"
    if kill -KILL $pid 2>/dev/null; then killed=$((killed + 1)); fi
    wait $pid 2>/dev/null || true
    now=$(md5sum < track.flac)
    if [ "$now" = "${sum[$next]}" ]; then
        current=$next
        finished=$((finished + 1))
        no_temporaries_after "run $run"
    elif [ "$now" != "${sum[$current]}" ]; then
        copy=$(find . -maxdepth 1 -name '.track.flac.kwz-*.orig' | head -n 1)
        [ -n "$linked" ] && [ -n "$copy" ] && [ "$(md5sum < "$copy")" = "${sum[$current]}" ] ||
            { echo "run $run: the file is neither the old nor the new version"; exit 1; }
        cat "$copy" > track.flac
        rm "$copy"
        restored=$((restored + 1))
    fi
    # A kill between the end of the write and the removal of the copy leaves one beside a
    # whole file.
    for copy in .track.flac.kwz-*.orig; do
        [ -e "$copy" ] && { spare=$((spare + 1)); rm "$copy"; }
    done
    [ -z "$linked" ] || [ "$(stat -c %i track.flac)" = "$(stat -c %i other-name.flac)" ] ||
        { echo "run $run: the names were parted"; exit 1; }
    [ "$(stat -c %a track.flac)" = 640 ] || { echo "run $run: the mode changed"; exit 1; }
    leftovers=$((leftovers + $(temporaries)))
done
timed_write A
no_temporaries_after "the last write"
echo "$runs runs (the last timed write took $took ms): $killed killed while running, $finished left the new version, all whole, mode kept;" \
     "temporary files were there after $leftovers killed runs, and every finished write had removed them;" \
     "$restored killed runs left the file half written and the old version in a copy beside it," \
     "$spare left such a copy beside a whole file"
