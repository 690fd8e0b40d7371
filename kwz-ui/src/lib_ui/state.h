#pragma once
// The library view's navigation state: what is opened as a detail, the back stack, where
// Search was entered from and the state saved while the Visualizer page shows, plus the
// reference that library commands carry and the library as the pages read it.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "kwz-library/src/index/model.h"
#include "kwz-ui/src/command.h"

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
enum class VideoSort : uint8_t { Title = 0, Added, Length, Plays, LastPlayed };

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

// Library actions carry their item as: kind in `second`, id in `value`, extra in the low half
// of `wide`; `upper` (action 1's playlist id) in the high half.
constexpr ui::UiCommand library_action(uint8_t tag, uint8_t byte, const LibraryItem& item, uint32_t upper = 0) {
    return {tag, byte, uint8_t(item.kind), item.id, int64_t((uint64_t(upper) << 32) | item.extra)};
}
constexpr LibraryItem command_item(const ui::UiCommand& c) {
    return {c.second, c.value, uint32_t(uint64_t(c.wide))};
}
constexpr uint32_t command_upper(const ui::UiCommand& c) { return uint32_t(uint64_t(c.wide) >> 32); }

// Prompt purposes besides a library item: a new empty playlist, a rename of playlist `id`.
inline constexpr uint32_t empty_playlist_kind = 0xFFFFFFFF;
inline constexpr uint32_t rename_kind = 0xFFFFFFFE;

// The open name prompt: its heading, the text being typed and what confirming does.
struct NamePrompt {
    std::string title;
    std::string text;
    LibraryItem purpose;
};

// One changed tag field: the new text, none to clear it.
struct TagFieldChange {
    uint8_t field = 0;
    std::optional<std::string> text;
    friend bool operator==(const TagFieldChange&, const TagFieldChange&) = default;
};

// Results the library view leaves for the application, drained every frame.
namespace outcome {
struct NewPlaylist {
    LibraryItem item;
    std::string name;
};
struct TagEdit {
    uint8_t cover_action = 0;
    uint32_t album = 0;
    uint32_t id = 0;
    std::vector<TagFieldChange> changes;
};
struct PickCover {};
struct RenamePlaylist {
    uint32_t id = 0;
    std::string name;
};
}  // namespace outcome
using UiOutcome = std::variant<outcome::NewPlaylist, outcome::TagEdit, outcome::PickCover, outcome::RenamePlaylist>;

// The tag editor form: the application fills the first part, the form keeps the rest.
struct TagFormEntry {
    std::string old_text;
    uint8_t field = 0;  // 0 title, 1 artist, 2 album, 3 album artist, 4 genre, 5 track, 6 of, 7 disc, 8 of, 9 year
    bool differs = false;
};
struct TagForm {
    std::string title, subtitle;
    std::vector<TagFormEntry> fields;
    std::optional<std::string> message;  // present: read-only
    uint32_t album = 0;
    uint32_t edited_id = 0;
    uint64_t cover = 0;
    std::vector<std::string> values;
    std::string replacement;  // the accepted picture's name
    uint64_t focused = 0;
    uint8_t cover_action = 0;  // 0 keep, 1 remove, 2 replace

    bool editable() const { return !message; }
};

// A saved playlist as the pages show it.
struct PlaylistEntryView {
    std::string path;
    std::optional<std::string> title;
    std::optional<double> duration_secs;
    std::optional<uint32_t> track_id;  // the library track it resolves to
};

struct PlaylistView {
    uint32_t id = 0;
    std::string name;
    std::vector<PlaylistEntryView> entries;

    std::vector<uint32_t> track_ids() const;

    // Over the entries still in the library: the first cover, the summed length, and how
    // many entries are missing.
    struct Totals {
        uint64_t art = 0;
        int64_t duration = 0;
        uint64_t missing = 0;
    };
    Totals totals(const library::Library& library) const;
};

// The library as the pages read it: the model and the saved playlists beside it.
struct LibraryContext {
    const library::Library& library;
    std::span<const PlaylistView> playlists{};

    const PlaylistView* playlist(uint32_t id) const;
    // Whether an opened album, artist or playlist still exists.
    bool detail_exists(const DetailRef& detail) const;
    // Videos the pages list.
    size_t listed_videos() const;
};

// An empty library for frames drawn before the library has loaded.
const library::Library& empty_library();

}  // namespace kwz::ui
