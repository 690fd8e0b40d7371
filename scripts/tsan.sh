#!/usr/bin/env bash
# Builds the threaded packages under ThreadSanitizer and runs their suites, slow ones
# included: the job and worker pools, the threaded and frame-parallel decoders (with their
# damaged-stream corpora), the colour conversion's row loops, the canvas's pictures and
# shadows drawn in bands, the player's decoder threads, the data folder's owner asked by the
# threads that save, and the resume positions and library records written on threads of their own. Not part of CI: it takes several
# minutes. Any report fails the test it came from.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
out="$here/build-tsan"
"$here"/scripts/setup.sh
cmake -S "$here" -B "$out" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKWZ_TSAN=ON >/dev/null
cmake --build "$out" --parallel "$(nproc)" --target kwz-par-tests kwz-par-tests-slow kwz-core-tests kwz-player-tests kwz-ui-tests \
  kwz-host-desktop-tests kwz-app-tests \
  fuzz-h264_frames-replay fuzz-hevc_frames-replay fuzz-listfile-replay
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=0 second_deadlock_stack=1}
jobs=$(nproc)
status=0
ctest --test-dir "$out/kwz-par" --output-on-failure -j "$jobs" || status=1
ctest --test-dir "$out/kwz-core" --output-on-failure -j "$jobs" -R '^(InstallExecutor|ForEach|ToRgba)' || status=1
ctest --test-dir "$out/kwz-ui" --output-on-failure -j "$jobs" -R '^(BlitScaled|BlitScaledRounded|BlitFrame|DrawShadow)$' || status=1
ctest --test-dir "$out/kwz-player" --output-on-failure -j "$jobs" || status=1
ctest --test-dir "$out/kwz-host-desktop" --output-on-failure -j "$jobs" -R '^(FolderOwner|StorageKeys)$' || status=1
ctest --test-dir "$out/kwz-app" --output-on-failure -j "$jobs" -R '^(AppResume|LibrarySaves|LibraryStep|LibraryStages|DamagedRecords)$' || status=1
exit $status
