#!/bin/bash
# The decoder benchmarks' stream matrix: testsrc2 encoded the ways users meet H.264 and HEVC,
# made on first use and kept in a cache folder outside the source tree.
#
# Usage: bench/make_streams.sh [--list] [SELECTOR...]
#
# Prints the path of every selected stream, one a line, making the missing ones first (the
# progress goes to stderr). A stream is selected when each SELECTOR (a shell pattern) matches
# one field of its name, e.g. `h264 1080p` or `hevc main10 crf2[04]`. Names are
# CODEC-SIZE[-PROFILE]-PRESET-crfN-clean|noise, e.g. hevc-1080p-main10-slow-crf24-noise.
# --list prints the selected names without making anything.
#
# The matrix: x264 presets veryfast, medium and slow at CRF 18, 23 and 28; x265 presets
# ultrafast, medium and slow at CRF 20, 24 and 28, Main and Main 10; each with and without
# temporal noise (noise=alls=8:allf=t, a film-grain stand-in), 300 frames at 1080p and 4K.
# At 4K x265's slow preset is left out: it is two to three times slower than medium, which
# already takes minutes per 4K stream on three threads.
#
# Environment: KWZ_BENCH_STREAMS the cache folder (default ~/.cache/sonderquay/bench-streams),
# KWZ_BENCH_THREADS encoder threads (default 3: the machine is shared).
set -euo pipefail

frames=300
cache=${KWZ_BENCH_STREAMS:-${XDG_CACHE_HOME:-$HOME/.cache}/sonderquay/bench-streams}
threads=${KWZ_BENCH_THREADS:-3}

list_only=0
selectors=()
for a in "$@"; do
    case $a in
        --list) list_only=1 ;;
        -*) echo "usage: $0 [--list] [SELECTOR...]" >&2; exit 2 ;;
        *) selectors+=("$a") ;;
    esac
done

# Every stream name of the matrix, one a line.
matrix() {
    local size preset crf noise profile
    for size in 1080p 4k; do
        for preset in veryfast medium slow; do
            for crf in 18 23 28; do
                for noise in clean noise; do
                    echo "h264-$size-$preset-crf$crf-$noise"
                done
            done
        done
        for profile in main main10; do
            for preset in ultrafast medium slow; do
                [[ $size == 4k && $preset == slow ]] && continue
                for crf in 20 24 28; do
                    for noise in clean noise; do
                        echo "hevc-$size-$profile-$preset-crf$crf-$noise"
                    done
                done
            done
        done
    done
}

selected() {
    local name=$1 s f hit
    local IFS=-
    local -a fields
    read -ra fields <<<"$name"
    for s in "${selectors[@]}"; do
        hit=0
        for f in "${fields[@]}"; do
            # shellcheck disable=SC2053  # the selector is a pattern
            [[ $f == $s ]] && { hit=1; break; }
        done
        ((hit)) || return 1
    done
}

# Encodes stream `name` into `out` with ffmpeg; the fields of the name say how.
make_stream() {
    local name=$1 out=$2
    local IFS=-
    local -a f
    read -ra f <<<"$name"
    IFS=' '
    local codec=${f[0]} size=${f[1]}
    local dims=1920x1080
    [[ $size == 4k ]] && dims=3840x2160
    local noise=${f[-1]} crf=${f[-2]#crf} preset=${f[-3]}
    local vf=()
    [[ $noise == noise ]] && vf=(-vf noise=alls=8:allf=t)
    local enc
    if [[ $codec == h264 ]]; then
        enc=(-pix_fmt yuv420p -c:v libx264 -preset "$preset" -crf "$crf" -threads "$threads" -f h264)
    else
        local pix=yuv420p
        [[ ${f[2]} == main10 ]] && pix=yuv420p10le
        enc=(-pix_fmt "$pix" -c:v libx265 -preset "$preset" -crf "$crf"
             -x265-params "log-level=error:pools=$threads" -f hevc)
    fi
    nice ffmpeg -nostdin -hide_banner -loglevel error -y -filter_threads 1 \
        -f lavfi -i "testsrc2=size=$dims:rate=25" -frames:v "$frames" "${vf[@]}" "${enc[@]}" "$out"
}

names=()
while read -r name; do
    selected "$name" && names+=("$name")
done < <(matrix)
if ((${#names[@]} == 0)); then
    echo "no stream of the matrix matches: ${selectors[*]}" >&2
    exit 1
fi
if ((list_only)); then
    printf '%s\n' "${names[@]}"
    exit 0
fi

mkdir -p "$cache"
for name in "${names[@]}"; do
    ext=264
    [[ $name == hevc-* ]] && ext=hevc
    file=$cache/$name.$ext
    if [[ ! -s $file ]]; then
        echo "making $name ..." >&2
        start=$SECONDS
        # A stream interrupted half-way must not pass for a made one.
        part=$cache/.$name.$$.part.$ext
        make_stream "$name" "$part"
        mv "$part" "$file"
        echo "  $((SECONDS - start)) s, $(($(stat -c %s "$file") / 1024)) KiB" >&2
    fi
    echo "$file"
done
