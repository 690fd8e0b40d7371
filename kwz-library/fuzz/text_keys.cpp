// Tag texts through the key functions, and a library made of them through its search.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "kwz-library/fuzz/pieces.h"
#include "kwz-library/src/index/model.h"
#include "kwz-library/src/index/text_keys.h"

using namespace kwz::library;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<std::string_view> pieces = fuzz::pieces_of(std::string_view(reinterpret_cast<const char*>(data), size));
    Library lib;
    for (size_t i = 0; i < pieces.size(); ++i) {
        const std::string_view p = pieces[i];
        (void)natural_key(normalize_key(p));
        (void)name_sort_key(p);
        const std::string text(p);
        // The different remainders mix filled and empty tags: track 0 has only an album artist,
        // track 1 a title, artist and album but no album artist.
        Track t{.id = static_cast<uint32_t>(i + 1), .rel_path = text + "/" + text, .title = i % 3 ? text : ""};
        t.artist = t.album = i % 2 ? text : "";
        t.album_artist = i % 4 ? "" : text;
        // Going through uint8_t keeps a byte such as 0xE9 at 233 even where char is signed.
        t.track_no = p.empty() ? 0 : static_cast<uint8_t>(p[0]);
        lib.tracks.push_back(std::move(t));
        // There are at most 16 pieces, so track ids end at 16 and never meet the video ids from
        // 100.
        lib.videos.push_back({.id = static_cast<uint32_t>(100 + i), .rel_path = text, .title = text});
    }
    lib.rebuild_index();
    for (const std::string_view p : pieces) (void)lib.search(p);
    return 0;
}
