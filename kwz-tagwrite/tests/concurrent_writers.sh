#!/bin/bash
# Check that two tag edits at once of a file with a second name (rewritten in place, as such
# a file is) never mix: for each of MP3, FLAC, Ogg and MP4, a file of AUDIO_SECONDS of noise
# (default 40, a few MB) is edited ROUNDS times (default 10) by two kwz-inspect tag-write runs
# started together, one through each name, whose titles differ so much in length that either
# moves the audio. Afterwards the file must be byte for byte what the runs' exit codes say:
# one edit then the other when both succeeded, the edit that succeeded when one did, the old
# version when none did (each edit was checked to change the file and keep its audio); both
# names one file, with no copy or temporary left; a run that failed must have said why.
# Usage: concurrent_writers.sh KWZ_INSPECT [ROUNDS]
set -euo pipefail
inspect=$(realpath "$1")
rounds=${2:-10}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
mkdir other

seconds=${AUDIO_SECONDS:-40}
declare -A codec=([mp3]="-c:a libmp3lame -b:a 320k" [flac]="-c:a flac" [ogg]="-c:a libvorbis -q:a 8" [m4a]="-c:a aac -b:a 320k")
declare -A edited=([A]=base [B]=base [AB]=A [BA]=B)  # what each version was made from
declare -A title=([A]="One" [B]="Two, $(printf 'a title long enough to move the audio %.0s' {1..150})")

decoded() { ffmpeg -v error -i "$1" -map 0:a -f md5 - 2>/dev/null; }
fail() { echo "$1"; ls -la . other; exit 1; }

total=0
declare -A seen=()
for format in mp3 flac ogg m4a; do
    base=base.$format
    # shellcheck disable=SC2086
    ffmpeg -v error -f lavfi -i anoisesrc=d=$seconds:c=pink:a=0.5:seed=3 -ac 2 -ar 44100 ${codec[$format]} "$base"
    cp "$base" A.$format && "$inspect" tag-write A.$format --title "${title[A]}"
    cp "$base" B.$format && "$inspect" tag-write B.$format --title "${title[B]}"
    cp A.$format AB.$format && "$inspect" tag-write AB.$format --title "${title[B]}"
    cp B.$format BA.$format && "$inspect" tag-write BA.$format --title "${title[A]}"
    declare -A version=() sum_of=()
    audio=$(decoded "$base")
    for v in base A B AB BA; do
        file=$v.$format
        [ "$v" = base ] && file=$base
        [ "$(decoded "$file")" = "$audio" ] || fail "$format: the edit $v changed the audio"
        sum=$(md5sum < "$file")
        sum_of[$v]=$sum
        [ "$v" = base ] || [ "$sum" != "${sum_of[${edited[$v]}]}" ] || fail "$format: the edit $v changed nothing"
        # Edits that make the same bytes give one file several names.
        version[$sum]="${version[$sum]:-} $v"
    done
    for ((round = 0; round < rounds; round++)); do
        rm -f track.$format other/track.$format
        cp "$base" track.$format
        ln track.$format other/track.$format
        status_a=0 status_b=0
        "$inspect" tag-write track.$format --title "${title[A]}" 2>a.err &
        pid_a=$!
        "$inspect" tag-write other/track.$format --title "${title[B]}" 2>b.err &
        pid_b=$!
        wait $pid_a || status_a=$?
        wait $pid_b || status_b=$?
        [ $status_a = 0 ] || [ -s a.err ] || fail "$format round $round: a failed edit said nothing"
        [ $status_b = 0 ] || [ -s b.err ] || fail "$format round $round: a failed edit said nothing"
        case $status_a,$status_b in
            0,0) expected="AB BA" ;;
            0,*) expected=A ;;
            *,0) expected=B ;;
            *) expected=base ;;
        esac
        is=${version[$(md5sum < track.$format)]:- none of the versions}
        now=""
        for v in $expected; do
            if [[ "$is " = *" $v "* ]]; then now=$v; fi
        done
        [ -n "$now" ] ||
            fail "$format round $round: the runs ended $status_a $status_b, so the file should be $expected, but it is$is"
        [ "$(stat -c %i track.$format)" = "$(stat -c %i other/track.$format)" ] || fail "$format round $round: the names were parted"
        leftovers=$(find . -name '.*.kwz-*' | wc -l)
        [ "$leftovers" = 0 ] || fail "$format round $round: $leftovers copies or temporaries left"
        seen[$now]=$((${seen[$now]:-0} + 1))
        total=$((total + 1))
    done
done
echo "$total rounds over 4 formats, two edits at once each, all whole:" \
     "old ${seen[base]:-0}, one ${seen[A]:-0}, the other ${seen[B]:-0}, one then the other $((${seen[AB]:-0} + ${seen[BA]:-0}))"
