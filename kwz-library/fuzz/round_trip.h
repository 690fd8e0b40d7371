#pragma once
// What every library-file fuzz target checks besides memory safety: what the reader kept of
// a file, whole or damaged, is written back to bytes that read again to the same bytes.
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "kwz-library/src/persist/persist.h"

namespace kwz::library::fuzz {

// A library with two roots and a track, for the readers that read into one.
inline Library base_library() {
    Library lib;
    lib.roots = {{"/m/a", "a"}, {"/m/b", "B"}};
    lib.tracks = {{.id = 3, .root = 0, .rel_path = "x/1.flac", .title = "T"}};
    lib.next_id = 9;
    lib.rebuild_index();
    return lib;
}

// Reads `bytes` into a fresh base library with `load`, saves what it kept, reads the saved
// bytes again and insists that saving once more gives the same bytes.
template <typename Load, typename Save>
void check_round_trip(std::span<const uint8_t> bytes, Load load, Save save) {
    Library first = base_library();
    (void)load(first, bytes);
    const std::vector<uint8_t> saved = save(first);
    Library second = base_library();
    if (!load(second, saved) || save(second) != saved) std::abort();
}

}  // namespace kwz::library::fuzz
