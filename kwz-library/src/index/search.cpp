/*
 * Answers a library search with the tracks, albums, artists and videos that match the query's
 * words. The query is normalized and split at white space, then the words are matched against the
 * kept text blocks, while each readable video's text is put together and normalized during the
 * search. Only the last query's results are kept, with the items generation they were made from.
 */
#include "kwz-library/src/index/search.h"

#include <algorithm>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "kwz-library/src/index/model.h"
#include "kwz-library/src/index/text_keys.h"

namespace kwz::library {
namespace {

// Pieces of `text` between runs of Unicode white space.
std::vector<std::string> split_words(std::string_view text) {
    std::vector<std::string> words;
    const auto* s = reinterpret_cast<const uint8_t*>(text.data());
    const int32_t length = static_cast<int32_t>(std::min<size_t>(text.size(), INT32_MAX));
    int32_t start = 0;
    for (int32_t i = 0; i < length;) {
        const int32_t at = i;
        UChar32 c;
        U8_NEXT(s, i, length, c);
        if (c < 0 || !u_isUWhiteSpace(c)) continue;
        // For "a  b", the space at 1 closes "a" and the one at 2 finds start at 2, so no empty
        // word is added.
        if (at > start) words.emplace_back(text.substr(static_cast<size_t>(start), static_cast<size_t>(at - start)));
        start = i;
    }
    if (length > start) words.emplace_back(text.substr(static_cast<size_t>(start)));
    return words;
}

}  // namespace

SearchResults Library::search(std::string_view query) const {
    // A play or a heart leaves the results as they were: the page made again after one asks
    // for the same query.
    LastSearch& last = derived.search;
    // After the items change, the results made before stand until the thread's land.
    if (last.query == query && made_off_the_frame(last.generation, items_generation(), kSearchList)) return last.results;
    // Tested again because the early return also turns down results that are still current.
    if (last.generation != items_generation() || last.query != query)
        last = {items_generation(), std::string(query), search_items(query)};
    return last.results;
}

template <typename Tracks, typename Videos>
SearchResults search_items(std::string_view query, const SearchTexts& texts, std::span<const size_t> listing,
                           const Tracks& tracks, const Videos& videos) {
    SearchResults found;
    const std::vector<std::string> words = split_words(normalize_key(query));
    if (words.empty()) return found;
    // A match is a place in the listing: with listing[2] == 7, entry 2 gives tracks[7].id. Texts
    // and listing must therefore come from the same build.
    for (const size_t entry : texts.tracks.matching(words)) found.tracks.push_back(tracks[listing[entry]].id);
    found.albums = texts.albums.matching(words);
    found.artists = texts.artists.matching(words);
    for (const auto& v : videos) {
        if (v.unreadable) continue;
        std::string text(v.display_title());
        // Words hold no white space, so none can match across the end of the title and the start
        // of the path.
        text += ' ';
        text += v.rel_path;
        if (holds_every_word(normalize_key(text), words)) found.videos.push_back(v.id);
    }
    return found;
}

// The template's body is in this source file, so other sources can link only to the container
// pairs instantiated here.
template SearchResults search_items(std::string_view, const SearchTexts&, std::span<const size_t>,
                                    const std::vector<Track>&, const std::vector<VideoEntry>&);
template SearchResults search_items(std::string_view, const SearchTexts&, std::span<const size_t>, const TrackTable&,
                                    const VideoTable&);

SearchResults Library::search_items(std::string_view query) const {
    // The member hides the free function of the same name, hence the qualifier.
    return library::search_items(query, {index.search_texts, index.album_texts, index.artist_texts}, index.listing,
                                 tracks, videos);
}

}  // namespace kwz::library
