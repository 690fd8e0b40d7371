#pragma once
// The library view's navigation state: what is opened as a detail, the back stack, where
// Search was entered from and the state saved while the Visualizer page shows, plus the
// reference that library commands carry and the library as the pages read it.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kwz-library/src/index/model.h"

namespace kwz::ui {

inline constexpr uint32_t no_detail = 0xFFFFFFFF;
inline constexpr uint32_t nothing_saved = 0xFFFFFFFE;

enum class DetailKind : uint32_t { Album = 0, Artist = 1, Playlist = 2 };

// The pages of the library view, by their byte.
namespace page {
inline constexpr uint8_t now_playing = 0, albums = 1, artists = 2, tracks = 3, videos = 4, favorites = 5,
                         history = 6, playlists = 7, queue = 8, search = 9, visualizer = 10, about = 11;
}

enum class LibraryFocus : uint8_t { List = 0, Rail = 1, PlayerBar = 2, SearchBox = 3 };

// An album, artist or playlist opened over the page; ids are only meaningful when open.
struct DetailRef {
    uint32_t kind = no_detail;
    uint32_t id = 0;

    static DetailRef of(DetailKind k, uint32_t id) { return {uint32_t(k), id}; }
    bool open() const { return kind != no_detail; }
    bool is(DetailKind k) const { return kind == uint32_t(k); }
    friend bool operator==(const DetailRef& a, const DetailRef& b) {
        return a.kind == b.kind && (!a.open() || a.id == b.id);
    }
};

// The keyboard cursor: an item number of the current page layout.
using KeyCursor = std::optional<uint64_t>;

struct BackEntry {
    KeyCursor cursor;
    DetailRef detail;
    float scroll = 0;
    uint8_t page = page::albums;
};

// Everything the Visualizer page puts back when it is left.
struct LibrarySnapshot {
    KeyCursor cursor;
    DetailRef detail;
    float scroll = 0;
    uint8_t page = page::albums;
    std::vector<BackEntry> back_stack;
    std::string search_text;
    uint8_t search_return_page = 0;
    uint32_t search_return_kind = nothing_saved;
    uint32_t search_return_id = 0;
    bool library_open = false;
};

// What a library command applies to; kinds as in `library_item_track_ids`.
struct LibraryItem {
    uint32_t kind = 0;
    uint32_t id = 0;
    uint32_t extra = 0;
};

// Over a playlist's entries still in the library: the first cover, the summed length, and
// how many entries are missing.
struct PlaylistTotals {
    uint64_t art = 0;
    int64_t duration = 0;
    uint64_t missing = 0;
};
PlaylistTotals playlist_totals(const library::Playlist& playlist, const library::Library& library);

// A running background job of the library: its rail label ("Scanning", "Measuring",
// "Posters") and counts.
struct JobStatus {
    std::string label;
    uint64_t done = 0, total = 0;
    friend bool operator==(const JobStatus&, const JobStatus&) = default;
};

// The library as the pages read it.
struct LibraryContext {
    const library::Library& library;
    // The rail gives a running job room, so drawing and hit tests must see the same one.
    const JobStatus* job = nullptr;

    const library::Playlist* playlist(uint32_t id) const;
    // Whether an opened album, artist or playlist still exists.
    bool detail_exists(const DetailRef& detail) const;
    // Videos the pages list.
    size_t listed_videos() const;
};

// An empty library for frames drawn before the library has loaded.
const library::Library& empty_library();

}  // namespace kwz::ui
