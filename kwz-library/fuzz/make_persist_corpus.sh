#!/bin/sh
# Seeds the library-file fuzz targets with the golden files of the tests.
set -eu
here=$(dirname "$0")
data="$here/../tests/data/persist"
seed() {  # target, golden file
    mkdir -p "$here/corpus/$1"
    sed 's/#.*//' "$data/$2.hex" | xxd -r -p > "$here/corpus/$1/$2"
}
seed load_library_index library_index
seed load_library_index library_index_v1
seed load_videos videos
seed load_playlists playlists
seed load_favorites favorites
seed load_history history
seed load_thumbnail thumbnail
