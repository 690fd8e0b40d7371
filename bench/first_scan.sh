#!/bin/sh
# Runs the real program under Xvfb on a first scan of ALBUMS album folders, each holding a
# one-song FLAC with tags of its own and a 600x600 folder.jpg of its own, and prints per run
# how long the scan took to put every cover's thumbnail on disk, the longest pause between two
# turns of the window's loop from the first frame until 3 s after the last one (a turn is the main
# thread's wait for window events, seen through strace), the flushes made on the window's
# thread and on the others, how many thumbnails the data folder holds after the quit and the
# program's peak memory (its VmHWM). The count 0, an empty folder, is the reference: the pauses
# the machine gives any 3 s of the window. Given a second program (say, a build of an earlier
# commit), each count runs with both in turn. COVER=2500 gives each album instead a copy of one
# 2500x2500 picture of noise, about 4.7 MB, made its own by a comment.
#   [COVER=SIDE] bench/first_scan.sh [PROGRAM] [ALBUMS] [REFERENCE_PROGRAM]
set -u
program=${1:-build/sonderquay/sonderquay}
counts=${2:-0 1000}
reference=${3:-}
cover=${COVER:-}
tools='strace ffmpeg metaflac'
. "$(dirname "$0")/program_display.sh"

# ALBUMS folders "Album N", each with "song.flac" tagged as album N and its own picture.
make_albums() {  # FOLDER ALBUMS
    mkdir -p "$1" "$work/pictures"
    ffmpeg -v error -f lavfi -i "sine=frequency=440:duration=1:sample_rate=8000" -ac 1 "$work/song.flac"
    if [ -n "$cover" ]; then
        ffmpeg -v error -f lavfi -i "testsrc2=size=${cover}x${cover}:rate=1" -vf "noise=alls=40:allf=t" -frames:v 1 \
            -q:v 2 "$work/big.jpg"
        # A comment segment after the start of the picture makes each copy's bytes its own.
        python3 - "$work/big.jpg" "$work/pictures" "$2" <<'EOF'
import os, struct, sys
picture, folder, count = open(sys.argv[1], "rb").read(), sys.argv[2], int(sys.argv[3])
for n in range(1, count + 1):
    text = b"album %d" % n
    with open(os.path.join(folder, "%d.jpg" % n), "wb") as f:
        f.write(picture[:2] + b"\xff\xfe" + struct.pack(">H", len(text) + 2) + text + picture[2:])
EOF
    else
        # Each frame of the moving test picture differs, so each cover is a picture of its own.
        ffmpeg -v error -f lavfi -i "testsrc2=size=600x600:rate=25" -frames:v "$2" -q:v 4 "$work/pictures/%d.jpg"
    fi
    n=1
    while [ "$n" -le "$2" ]; do
        album="$1/Album $n"
        mkdir "$album"
        cp "$work/song.flac" "$album/song.flac"
        metaflac --set-tag="ALBUM=Album $n" --set-tag="ARTIST=Artist $n" --set-tag="TITLE=Song $n" "$album/song.flac"
        mv "$work/pictures/$n.jpg" "$album/folder.jpg"
        n=$((n + 1))
    done
}

# From the trace: the longest gap in ms between the main thread's polls from START until
# END and how many seconds after START it began, and the flushes made on the main thread and
# on the others in that time.
figures() {  # TRACE PID START END
    python3 - "$@" <<'EOF'
import sys
trace, pid, start, end = sys.argv[1], sys.argv[2], float(sys.argv[3]), float(sys.argv[4])
polls, main_flushes, other_flushes = [], 0, 0
for line in open(trace):
    words = line.split(maxsplit=2)
    if len(words) != 3 or not start <= float(words[1]) <= end:
        continue
    call = words[2]
    if words[0] == pid and call.startswith("poll("):
        polls.append(float(words[1]))
    elif call.startswith(("fsync(", "fdatasync(")) or "<... fsync resumed>" in call or "<... fdatasync resumed>" in call:
        if "resumed>" in call:
            continue  # counted where it began
        if words[0] == pid:
            main_flushes += 1
        else:
            other_flushes += 1
gap, at = max(((b - a, a) for a, b in zip(polls, polls[1:])), default=(0, start))
print(round(gap * 1000), "%.1f" % (at - start), main_flushes, other_flushes)
EOF
}

run() {  # PROGRAM ALBUMS
    rm -rf "$work/data" "$work/report.json"
    mkdir "$work/data"
    printf '%s' "$work/music" >"$work/data/desktop%2froots.bin"
    printf 'kwz-setup 1\nface=library\nfolders=done\n' >"$work/data/settings%2fsetup.bin"
    DISPLAY=":$display" strace -f --seccomp-bpf -e trace=poll,fsync,fdatasync -ttt -o "$work/trace" "$1" \
        --no-media-keys --no-audio --data-dir "$work/data" --window 1280x720 --report "$work/report.json" \
        --exit-after 900 >/dev/null 2>&1 &
    tracer=$!
    while [ ! -s "$work/report.json" ]; do sleep 0.1; done
    start=$(now)
    pid=$(pgrep -P "$tracer")
    deadline=$(($(date +%s) + 600))
    while [ "$(find "$work/data" -name 'library%2fart*.bin' | wc -l)" -lt "$2" ] && [ "$(date +%s)" -lt "$deadline" ]; do
        sleep 0.05
    done
    done_at=$(now)
    sleep 3
    end=$(now)
    peak=$(awk '/^VmHWM/ { print int($2 / 1024) }' "/proc/$pid/status")
    kill -TERM "$pid"
    wait "$tracer"
    stored=$(find "$work/data" -name 'library%2fart*.bin' | wc -l)
    set -- "$1" "$2" $(figures "$work/trace" "$pid" "$start" "$end")
    echo "$1 $2 albums: thumbnails on disk in $(awk "BEGIN { printf \"%.2f\", $done_at - $start }") s," \
        "longest pause $3 ms (at $4 s), flushes $5 on the window's thread and $6 on others," \
        "$stored thumbnails stored, peak memory $peak MiB (load $(cut -d' ' -f1 /proc/loadavg))"
}

make_albums "$work/music" "$(echo $counts | tr ' ' '\n' | sort -n | tail -1)"
for count in $counts; do
    # The first COUNT albums.
    for album in "$work/music"/*; do
        n=${album##*Album }
        [ "$n" -gt "$count" ] && mv "$album" "$work/spare-$n"
    done
    for p in "$program" $reference; do run "$p" "$count"; done
    for spare in "$work"/spare-*; do [ -e "$spare" ] && mv "$spare" "$work/music/Album ${spare##*spare-}"; done
done
