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
        if (at > start) words.emplace_back(text.substr(static_cast<size_t>(start), static_cast<size_t>(at - start)));
        start = i;
    }
    if (length > start) words.emplace_back(text.substr(static_cast<size_t>(start)));
    return words;
}

bool matches(std::string_view candidate, const std::vector<std::string>& words) {
    return std::ranges::all_of(words, [&](const std::string& w) { return candidate.find(w) != std::string_view::npos; });
}

}  // namespace

SearchResults Library::search(std::string_view query) const {
    SearchResults found;
    const std::vector<std::string> words = split_words(normalize_key(query));
    if (words.empty()) return found;
    // Every hit of the longest word in the one block of search texts names an entry to try.
    const std::string& longest = *std::ranges::max_element(words, {}, &std::string::size);
    const std::string_view block = index.search_texts;
    for (size_t at = block.find(longest); at != std::string_view::npos;) {
        const auto next = std::ranges::upper_bound(index.search_starts, at);
        const size_t entry = static_cast<size_t>(next - index.search_starts.begin()) - 1;
        if (matches(index.search_text(entry), words)) found.tracks.push_back(tracks[index.listing[entry]].id);
        at = next == index.search_starts.end() ? std::string_view::npos : block.find(longest, *next);
    }
    for (size_t i = 0; i < index.albums.size(); ++i) {
        const Album& a = index.albums[i];
        if (matches(normalize_key(a.name) + " " + normalize_key(a.artist), words)) found.albums.push_back(i);
    }
    for (size_t i = 0; i < index.artists.size(); ++i)
        if (matches(normalize_key(index.artists[i].name), words)) found.artists.push_back(i);
    for (const VideoEntry& v : videos)
        if (!v.unreadable && matches(normalize_key(std::string(v.display_title()) + " " + v.rel_path), words))
            found.videos.push_back(v.id);
    return found;
}

}  // namespace kwz::library
