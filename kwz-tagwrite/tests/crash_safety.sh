#!/bin/bash
# Check that a tag write killed at any moment leaves the file whole: edits a FLAC file of
# AUDIO_SECONDS of noise (default 420, about 50 MB) RUNS times (default 200) with kwz-inspect
# tag-write, switching between two versions whose tags differ in length, so that every edit
# moves the audio, each run killed with SIGKILL after a random delay. The file must always be
# byte for byte the old or the new version and keep its mode 0640, and every write that
# finishes must have removed the temporary files killed runs left. With "hard-linked" the file
# has a second name, so it is rewritten in place: a run killed while the file is neither
# version must have left a copy of what it overwrote beside it (".track.flac.kwz-PID.orig"),
# and the next tag-write of the file (one without options, as the program's next walk of the
# folder would do) must put it back, leaving the old or the new version whole and no copy.
# With KILL_AT=write a killed run is stopped on entering a random one of the later half of
# the writes (pwrite64) a whole run makes, rather than after a random delay: the copy takes
# the first half and the rewrite the second, so that a file of a few MB is cut short in the
# middle of its rewrite as often as a large one (needs strace; for "hard-linked").
# Usage: [KILL_AT=write] crash_safety.sh KWZ_INSPECT [RUNS] [hard-linked]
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
declare -A title=([A]="Version A" [B]="Version B, whose title is long enough to move the audio behind it")
for version in A B; do
    cp big.flac "$version.flac"
    "$inspect" tag-write "$version.flac" --title "${title[$version]}"
done
declare -A sum=([A]=$(md5sum < A.flac) [B]=$(md5sum < B.flac))
cp A.flac track.flac
chmod 0640 track.flac
[ -z "$linked" ] || ln track.flac other-name.flac
current=A

fail() { echo "run $run: $1"; ls -la; exit 1; }

# Milliseconds one whole write takes, and the writes to the disk it makes; measured again
# before every tenth run by one write left to finish, since the machine's load changes.
kill_at=${KILL_AT:-delay}
took=0 writes=0
# The leak checker of a sanitized build cannot run under strace.
traced() { ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0" strace -f -qq -e trace=pwrite64 "$@"; }
timed_write() {
    local start=$(date +%s%N)
    if [ "$kill_at" = write ]; then
        traced -o "$work/trace" "$inspect" tag-write track.flac --title "${title[$1]}"
        writes=$(grep -c pwrite64 "$work/trace" || true)
    else
        "$inspect" tag-write track.flac --title "${title[$1]}"
    fi
    took=$(( ($(date +%s%N) - start) / 1000000 ))
}

# Starts the edit to the next version and kills it; true when it was killed while running.
killed_run() {
    local status=0
    if [ "$kill_at" = write ]; then
        [ "$writes" -gt 2 ] || fail "a whole write made only $writes writes; the file is not rewritten in place"
        { traced -o /dev/null -e inject=pwrite64:signal=KILL:when=$((writes / 2 + RANDOM % (writes - writes / 2 + 2))) \
            "$inspect" tag-write track.flac --title "${title[$next]}"; } 2>/dev/null || status=$?
        [ $status != 0 ]
        return
    fi
    "$inspect" tag-write track.flac --title "${title[$next]}" 2>/dev/null &
    local pid=$!
    sleep "$(awk -v r=$RANDOM -v t=$took 'BEGIN { printf "%.3f", r / 32767 * t * 1.2 / 1000 }')"
    kill -KILL $pid 2>/dev/null || status=$?
    wait $pid 2>/dev/null || true
    [ $status = 0 ]
}

# Temporary files and kept copies of the edited file now in the folder.
temporaries() { find . -maxdepth 1 -name '.track.flac.kwz-*.tmp' | wc -l; }
copies() { find . -maxdepth 1 -name '.track.flac.kwz-*.orig' | wc -l; }
no_temporaries_after() { [ "$(temporaries)" = 0 ] || fail "$1 left temporary files behind"; }

# What a killed in-place write left is settled by the next tag-write of the file.
settle() {
    local out
    out=$("$inspect" tag-write track.flac 2>&1) || fail "the settling write failed: $out"
    local now=$(md5sum < track.flac)
    if [ "$now" = "${sum[$next]}" ]; then
        current=$next
    elif [ "$now" != "${sum[$current]}" ]; then
        fail "the file was not put back whole"
    fi
    [ "$(copies)" = 0 ] || fail "a kept copy is left after the settling write"
    case "$out" in
        *"put back"*) restored=$((restored + 1)) ;;
        *) spare=$((spare + 1)) ;;
    esac
}

killed=0 finished=0 leftovers=0 mixed=0 restored=0 spare=0
for ((run = 0; run < runs; run++)); do
    if ((run % 10 == 0)); then
        current=$([ $current = A ] && echo B || echo A)
        timed_write $current
        [ "$(md5sum < track.flac)" = "${sum[$current]}" ] || fail "a finished write left the wrong bytes"
        no_temporaries_after "a finished write"
        [ "$(copies)" = 0 ] || fail "a finished write left a kept copy"
    fi
    next=$([ $current = A ] && echo B || echo A)
    if killed_run; then killed=$((killed + 1)); fi
    now=$(md5sum < track.flac)
    if [ "$now" = "${sum[$next]}" ]; then
        current=$next
        finished=$((finished + 1))
        no_temporaries_after "a finished write"
    elif [ "$now" != "${sum[$current]}" ]; then
        [ -n "$linked" ] && [ "$(copies)" != 0 ] || fail "the file is neither the old nor the new version"
        mixed=$((mixed + 1))
    fi
    [ -z "$linked" ] || [ "$(copies)" = 0 ] || settle
    [ -z "$linked" ] || [ "$(stat -c %i track.flac)" = "$(stat -c %i other-name.flac)" ] || fail "the names were parted"
    [ "$(stat -c %a track.flac)" = 640 ] || fail "the mode changed"
    leftovers=$((leftovers + $(temporaries)))
done
timed_write A
no_temporaries_after "the last write"
echo "$runs runs (the last timed write took $took ms): $killed killed while running, $finished left the new version, all whole, mode kept;" \
     "temporary files were there after $leftovers killed runs, and every finished write had removed them;" \
     "$mixed killed runs left the file half written and $restored copies were put back by the next write," \
     "$spare copies beside a whole file were removed by it"
