#!/bin/bash
# Check two moments of an in-place tag edit (of a FLAC file with a second name), each made to
# happen with strace:
# - Another program saves the file by renaming a new one over its name after the edit checked
#   the file and before it writes (the edit is held in its last read of the file's mark, which
#   comes after every check): that save must be left byte for byte, the edit must fail saying
#   the file changed, and the second name must keep the old file.
# - The edit is killed as it removes its copy, every new byte being on the disk: the copy must
#   say that the rewrite finished. The user then cuts the file to a 4 KiB boundary between the
#   old and the new length; the next tag-write of the file (one without options, as the
#   program's next walk of the folder would do) must remove the copy and leave the file as the
#   user left it.
# Usage: in_place_races.sh KWZ_INSPECT
set -euo pipefail
inspect=$(realpath "$1")
command -v strace >/dev/null || { echo "strace is missing"; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

fail() { echo "$1"; ls -la; exit 1; }
# The leak checker of a sanitized build cannot run under strace.
traced() { ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0" strace -f -qq "$@"; }
copies() { find . -maxdepth 1 -name '.song.flac.kwz-*.orig'; }

ffmpeg -v error -f lavfi -i anoisesrc=d=5:c=white:a=0.5:seed=7 -ac 2 -ar 44100 -c:a flac base.flac
# Far past the room the tags have, so that the file grows.
long_title="A long title $(printf 'x%.0s' {1..20000})"
cp base.flac saved.flac
"$inspect" tag-write saved.flac --title "Saved by another program"

# A rename over the name between the check and the write.
cp base.flac song.flac
ln song.flac other.flac
traced -o trace -e trace=fgetxattr -e inject=fgetxattr:delay_exit=3000000:when=2 \
    "$inspect" tag-write song.flac --title "$long_title" 2>edit.err &
pid=$!
for ((i = 0; i < 400; i++)); do
    grep -q DELAYED trace 2>/dev/null && break
    sleep 0.05
done
grep -q DELAYED trace || fail "the edit never read the mark a second time"
cp saved.flac .t && mv .t song.flac
status=0
wait $pid || status=$?
[ $status != 0 ] || fail "the edit reported success over another program's save"
cmp -s song.flac saved.flac || fail "another program's save was written over"
cmp -s other.flac base.flac || fail "the second name does not keep the old file"
grep -q "the file changed while it was being edited" edit.err || fail "the edit said: $(cat edit.err)"
[ -z "$(copies)" ] || fail "a copy was left"

# Killed as the copy is removed, then cut short by the user.
rm -f song.flac other.flac
cp base.flac song.flac
ln song.flac other.flac
old_size=$(stat -c %s song.flac)
status=0
traced -o /dev/null -e trace=unlink,unlinkat -e inject=unlink,unlinkat:signal=KILL \
    "$inspect" tag-write song.flac --title "$long_title" 2>/dev/null || status=$?
[ $status != 0 ] || fail "the edit was not killed"
new_size=$(stat -c %s song.flac)
copy=$(copies)
[ -n "$copy" ] || fail "the killed edit left no copy"
[ "$(od -An -tu1 -j5 -N1 "$copy" | tr -d ' ')" = 1 ] || fail "the copy does not say that the rewrite finished"
cut=$(( (old_size / 4096 + 1) * 4096 ))
[ $cut -lt "$new_size" ] || fail "the file grew by too little ($old_size to $new_size bytes)"
truncate -s $cut song.flac
cp song.flac users.flac
out=$("$inspect" tag-write song.flac 2>&1) || fail "the next tag-write failed: $out"
[ -z "$out" ] || fail "the next tag-write said: $out"
cmp -s song.flac users.flac || fail "the file is not as the user left it"
cmp -s other.flac users.flac || fail "the names were parted"
[ -z "$(copies)" ] || fail "the copy was not removed"
echo "a save renamed over the name during the edit was left alone; a finished rewrite's copy was only removed"
