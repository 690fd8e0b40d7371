#!/bin/sh
# Plays clips in the real program under Xvfb at 1920x1080 and prints, per run, how many of the
# clip's pictures reached the window and the machine's load. Clips (made here with ffmpeg, in a
# temporary folder unless CLIPS names one to keep them in): 10 s of 4K30 H.264 High and HEVC
# Main 10 at 25 Mb/s and of 1080p60 H.264, and the first 2 s of the 4K30 H.264 and HEVC clips,
# each played to its end. Given a second program (say, a build of an earlier commit), every run
# plays each clip with both in turn, so that both meet the same load.
#   bench/playback.sh [PROGRAM] [RUNS] [REFERENCE_PROGRAM]
set -u
program=${1:-build/sonderquay/sonderquay}
runs=${2:-5}
reference=${3:-}
for p in "$program" $reference; do
    [ -x "$p" ] || { echo "no $p; build sonderquay first" >&2; exit 2; }
done
clips=${CLIPS:-$(mktemp -d)}
work=$(mktemp -d)
mkdir -p "$clips"

make_clip() {  # NAME SIZE RATE SECONDS CODEC PIXFMT
    out="$clips/$1.mp4"
    [ -s "$out" ] && return
    case $5 in
        h264) codec="-c:v libx264 -profile:v high -preset veryfast" ;;
        hevc) codec="-c:v libx265 -preset ultrafast -x265-params log-level=error -tag:v hvc1" ;;
    esac
    # shellcheck disable=SC2086 # codec holds several words
    nice ffmpeg -v error -y -f lavfi -i "testsrc2=size=$2:rate=$3" -f lavfi -i sine=f=440:sample_rate=48000 \
        -t "$4" $codec -b:v 25M -maxrate 25M -bufsize 50M -pix_fmt "$6" -c:a aac -b:a 128k "$out"
}

make_clip h264_4k 3840x2160 30 10 h264 yuv420p
make_clip hevc10_4k 3840x2160 30 10 hevc yuv420p10le
make_clip h264_1080p60 1920x1080 60 10 h264 yuv420p
make_clip h264_4k_2s 3840x2160 30 2 h264 yuv420p
make_clip hevc10_4k_2s 3840x2160 30 2 hevc yuv420p10le

fifo="$work/display"
mkfifo "$fifo"
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$fifo" 2>/dev/null &
xvfb=$!
trap 'kill $xvfb 2>/dev/null; rm -rf "$work"; [ -z "${CLIPS:-}" ] && rm -rf "$clips"' EXIT
trap 'exit 1' INT TERM  # through the cleanup above; without it the runs went on
read -r display <"$fifo"

# The program quits 4 s after the clip's length: on a busy machine opening alone may take 2 s or
# more, and a run cut before the clip's end would count its last pictures as lost.
play() {  # PROGRAM CLIP SECONDS FRAMES
    p=$1
    shift
    rm -rf "$work/data" "$work/report.json"
    DISPLAY=":$display" "$p" --data-dir "$work/data" --window 1920x1080 --exit-after "$(($2 + 4))" \
        --report "$work/report.json" "$clips/$1.mp4" >/dev/null 2>&1
    # The report gives the picture's serial, which opening the clip bumps once as it clears
    # the picture: every other bump is a picture shown.
    serial=$(sed -n 's/.*"video_frames": *\([0-9]*\).*/\1/p' "$work/report.json")
    shown=${serial:+$((serial - 1))}
    echo "$1 ${p##*/build/}: ${shown:-?} of $3 (load $(cut -d' ' -f1 /proc/loadavg))"
}

for clip in "h264_4k 10 300" "hevc10_4k 10 300" "h264_1080p60 10 600" "h264_4k_2s 2 60" "hevc10_4k_2s 2 60"; do
    n=0
    while [ "$n" -lt "$runs" ]; do
        for p in "$program" $reference; do
            # shellcheck disable=SC2086 # the clip's three words
            play "$p" $clip
        done
        n=$((n + 1))
    done
done
