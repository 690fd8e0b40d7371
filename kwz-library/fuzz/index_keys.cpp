// Builds the index over tracks whose texts share one long beginning and differ after it, then
// takes every track order: nothing may fail, and the title order must follow the key texts.
// The first byte sets how many times the first piece repeats to make the shared beginning.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "kwz-library/fuzz/pieces.h"
#include "kwz-library/src/index/model.h"
#include "kwz-library/src/index/sort.h"

using namespace kwz::library;

namespace {

// Long enough for a thousand rounds of the eight-byte key heads, short enough for many runs a
// second; keys longer than any tag text are the unit tests' part.
constexpr size_t kMaxShared = size_t{1} << 13;

std::string shared_beginning(std::string_view piece, size_t times) {
    std::string shared;
    for (size_t i = 0; i < times && !piece.empty() && shared.size() + piece.size() <= kMaxShared; ++i) shared += piece;
    return shared;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const std::vector<std::string_view> pieces = fuzz::pieces_of(std::string_view(reinterpret_cast<const char*>(data + 1), size - 1));
    const std::string shared = shared_beginning(pieces[0], size_t{data[0]} * 8);
    Library lib;
    lib.roots = {{"/m", "m"}};
    for (size_t i = 0; i < pieces.size(); ++i) {
        const std::string text = shared + std::string(pieces[i]);
        const std::string next = shared + std::string(pieces[(i + 1) % pieces.size()]);
        lib.tracks.push_back({.id = static_cast<uint32_t>(i + 1), .rel_path = "d/" + std::to_string(i) + ".flac",
                              .title = i % 4 == 3 ? "" : text, .artist = i % 3 ? next : text,
                              .album_artist = i % 5 ? "" : next, .album = i % 2 ? text : next,
                              .track_no = static_cast<uint16_t>(i % 3), .disc_no = static_cast<uint16_t>(i % 2)});
    }
    lib.next_id = static_cast<uint32_t>(pieces.size() + 1);
    lib.rebuild_index();
    for (int sort = 0; sort <= static_cast<int>(TrackSort::LastPlayed); ++sort) {
        if (lib.sorted_track_ids(TrackSort(sort), true).size() != lib.index.listing.size()) std::abort();
    }
    std::vector<SortRow> rows;
    for (const size_t at : lib.index.listing) {
        const Track& t = lib.tracks[at];
        rows.push_back({title_key(t.display_title()) + '\0' + std::to_string(t.id), t.id});
    }
    if (lib.sorted_track_ids(TrackSort::Title, true) != sorted_ids(rows, true)) std::abort();
    (void)lib.search(pieces.back());
    return 0;
}
