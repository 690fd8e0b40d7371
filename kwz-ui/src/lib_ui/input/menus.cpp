// The library's context menus: the general menu, one per row kind, the folder, rail-page and
// sort menus. Entries carry the commands the application or the view runs.
#include <algorithm>

#include "kwz-ui/src/actions.h"
#include "kwz-ui/src/lib_ui/input/input.h"
#include "kwz-ui/src/menus.h"

namespace kwz::ui::lib_input {
namespace {

using ui::Command;
using ui::UiCommand;
namespace act = library_action;

// Builds each menu as a plain vector from the current library and view state; nothing runs until
// an entry is chosen. row_menu looks up the row, has item_menu choose a builder by its kind, and
// falls back to library_menu when the row cannot be matched. The builders share helpers for
// playlists, favourites and album links, so the same action sends the same command from each menu.
// Labels and enabled flags are fixed when the menu is built, so a menu has to be built anew each
// time it opens.
constexpr size_t most_playlists = 14;

// An empty hint is replaced by the key the shortcut table has for the command. Keys handled
// directly by the library view, such as Delete or Alt+Up, are passed in as text.
MenuItem entry(std::string label, UiCommand command, std::string hint = {}, bool separator = false) {
    MenuItem m;
    m.label = std::move(label);
    m.hint = hint.empty() ? key_label_for_command(command) : std::move(hint);
    m.command = command;
    m.separator = separator;
    return m;
}

// The parent gets no command of its own; its children carry them.
MenuItem submenu(std::string label, std::vector<MenuItem> children, bool separator = false) {
    MenuItem m;
    m.label = std::move(label);
    m.children = std::move(children);
    m.separator = separator;
    return m;
}

UiCommand show(uint8_t page_number) { return UiCommand::with_byte(Command::ShowLibraryPage, page_number); }

std::vector<MenuItem> go_to_menu() {
    std::vector<MenuItem> m;
    m.push_back(entry("Search", show(page::search)));
    m.push_back(entry("Now playing", show(page::now_playing)));
    m.push_back(entry("Albums", show(page::albums), {}, true));
    m.push_back(entry("Artists", show(page::artists)));
    m.push_back(entry("Tracks", show(page::tracks)));
    m.push_back(entry("Videos", show(page::videos)));
    // These hints are written out and have to stay in step with page_of_digit and page_keys.
    m.push_back(entry("Favorites", show(page::favorites), "9"));
    m.push_back(entry("History", show(page::history), "0"));
    m.push_back(entry("Playlists", show(page::playlists)));
    m.push_back(entry("Queue", show(page::queue)));
    m.push_back(entry("Visualizer", show(page::visualizer), {}, true));
    m.push_back(entry("About SQ", show(page::about), "F1"));
    m.push_back(entry("Keyboard shortcuts", UiCommand::of(Command::ToggleShortcuts), "H / ?"));
    return m;
}

// Offers a new playlist first, then at most most_playlists existing ones in library order: with 20
// playlists, the first 14 appear. The separator on the first of them sets the group apart.
MenuItem add_to_playlist(const LibraryItem& item, const LibraryContext& lib) {
    std::vector<MenuItem> children{entry("New playlist\u2026", act::new_playlist_from(item))};
    for (size_t i = 0; i < lib.library.playlists.size() && i < most_playlists; ++i)
        children.push_back(entry(lib.library.playlists[i].name, act::add_to_playlist(lib.library.playlists[i].id, item), {}, i == 0));
    return submenu("Add to playlist", std::move(children));
}

// Adds nothing when the track has no album in the index, so callers need not check first. The
// artist is the album's, which can differ from the one named on the track.
void go_to_entries(std::vector<MenuItem>& m, uint32_t track, const library::Library& lib) {
    const auto at = lib.index.album_position_of(track);
    if (!at || *at >= lib.index.albums.size()) return;
    const library::Album* album = &lib.index.albums[*at];
    m.push_back(entry("Go to album", open_detail(DetailKind::Album, album->id), {}, true));
    m.push_back(entry("Go to artist", open_detail(DetailKind::Artist, album->artist_id)));
}

// Only the label depends on the current state; the command is the same toggle either way.
MenuItem favourite_entry(uint32_t file, const library::Library& lib) {
    return entry(lib.is_favorite(file) ? "Remove from favorites" : "Add to favorites", act::toggle_favorite(file), "Ctrl+F", true);
}

std::vector<MenuItem> album_menu(const library::Album& a, const ui::ViewModel& view, const LibraryContext& lib) {
    // The first number of a LibraryItem is its kind; here 2 is an album with its id. The play
    // modes used below are 0 to play, 1 to shuffle, 2 to play next and 3 to add to the queue.
    const LibraryItem item{2, a.id, 0};
    std::vector<MenuItem> m{entry("Open", open_detail(DetailKind::Album, a.id)), entry("Play", play(0, item)),
                            entry("Shuffle", play(1, item)), entry("Play next", play(2, item), {}, true),
                            entry("Add to queue", play(3, item)), add_to_playlist(item, lib),
                            entry("Favorite all or none", act::favorite_all(item), {}, true)};
    // Added only when tags can be edited, the same condition row_keys puts on the E key.
    if (view.can_edit_tags) m.push_back(entry("Edit tags\u2026", act::edit_tags(item)));
    m.push_back(entry("Go to artist", open_detail(DetailKind::Artist, a.artist_id)));
    return m;
}

// Takes the artist's id, not its position in the index; item_menu does that lookup.
std::vector<MenuItem> artist_menu(uint32_t id, const LibraryContext& lib) {
    const LibraryItem item{3, id, 0};
    return {entry("Open", open_detail(DetailKind::Artist, id)), entry("Play all", play(0, item)),
            entry("Shuffle", play(1, item)), entry("Play next", play(2, item), {}, true),
            entry("Add to queue", play(3, item)), add_to_playlist(item, lib)};
}

std::vector<MenuItem> track_menu(const RowItem& r, const ui::ViewModel& view, const LibraryContext& lib) {
    const LibraryItem item{0, r.id, 0};
    // Play sends the row's index with kind 9, while the entries below send the track's own id with
    // kind 0. The two numbers are not interchangeable.
    std::vector<MenuItem> m{entry("Play", play(0, {9, uint32_t(r.index), 0}), "Enter"),
                            entry("Play next", play(2, item), "Ctrl+Enter"),
                            entry("Add to queue", play(3, item), "Shift+Enter"), add_to_playlist(item, lib),
                            favourite_entry(r.id, lib.library)};
    if (view.can_edit_tags) m.push_back(entry("Edit tags\u2026", act::edit_tags(item), "E"));
    go_to_entries(m, r.id, lib.library);
    return m;
}

// Shorter than the track menu: a video gets no playlist, tag or album entries. Play uses the row's
// index here as well.
std::vector<MenuItem> video_menu(const RowItem& r, const LibraryContext& lib) {
    const LibraryItem item{1, r.id, 0};
    return {entry("Play", play(0, {9, uint32_t(r.index), 0}), "Enter"),
            entry("Play next", play(2, item), "Ctrl+Enter"), entry("Add to queue", play(3, item), "Shift+Enter"),
            favourite_entry(r.id, lib.library)};
}

std::vector<MenuItem> queue_menu(const RowItem& r, const ui::ViewModel& view, const LibraryContext& lib) {
    // These entries address the queue entry by its own id, so they act on this one entry even when
    // the same track is queued twice.
    std::vector<MenuItem> m{entry("Play", UiCommand::with_value(Command::PlayEntry, r.id), "Enter"),
                            entry("Play next", act::play_queue_entry_next(r.id)),
                            entry("Remove from queue", UiCommand::with_value(Command::RemoveEntry, r.id), "Delete"),
                            entry("Move up", move_entry(r.id, -1), "Alt+Up", true),
                            entry("Move down", move_entry(r.id, 1), "Alt+Down"),
                            entry("Clear queue", UiCommand::of(Command::ClearQueue), {}, true),
                            entry("Save queue as playlist\u2026", act::new_playlist_from({11, 0, 0}))};
    // The library entries need a file. An entry that is no longer in the queue, or has no library
    // item, keeps only the queue actions above.
    const auto place = view.queue_rows->find(r.id, r.index);
    const auto item = place ? view.queue_rows->library_item(*place) : std::nullopt;
    if (!item) return m;
    const uint32_t track = *item;
    m.push_back(favourite_entry(track, lib.library));
    if (view.can_edit_tags) m.push_back(entry("Edit tags\u2026", act::edit_tags({0, track, 0})));
    go_to_entries(m, track, lib.library);
    return m;
}

std::vector<MenuItem> playlist_menu_of(uint32_t id) {
    const LibraryItem item{4, id, 0};
    // The first argument of the export command picks the format: 0 for M3U8, 1 for PLS.
    return {entry("Open", open_detail(DetailKind::Playlist, id)), entry("Play", play(0, item)),
            entry("Shuffle", play(1, item)), entry("Add to queue", play(3, item)),
            entry("Rename\u2026", act::rename_playlist(id), {}, true), entry("Export as M3U8", act::export_playlist_file(0, id)),
            entry("Export as PLS", act::export_playlist_file(1, id)), entry("Delete", act::delete_playlist(id), {}, true)};
}

std::vector<MenuItem> playlist_entry_menu(const RowItem& r, std::optional<uint32_t> track, const ui::ViewModel& view,
                                          const LibraryContext& lib) {
    // Names the entry by its playlist and position, so playback can start from this place in the
    // playlist.
    const LibraryItem here{5, r.id, uint32_t(r.index)};
    // The fallback only gives the commands something to hold; without a track the entries that use
    // it are disabled just below.
    const LibraryItem item = track ? LibraryItem{0, *track, 0} : here;
    std::vector<MenuItem> m{entry("Play from here", play(0, here), "Enter"), entry("Play next", play(2, item)),
                            entry("Add to queue", play(3, item))};
    // Has to run while `m` holds only the three play entries. Remove and the two moves are added
    // afterwards and stay enabled, so an entry whose track is missing can still be moved or
    // deleted.
    for (MenuItem& e : m) e.enabled = track.has_value();
    const int64_t index = int64_t(r.index);
    m.push_back(entry("Remove from playlist", act::remove_playlist_entry(r.id, index), "Delete", true));
    m.push_back(entry("Move up", act::move_playlist_entry(-1, r.id, index), "Alt+Up"));
    m.push_back(entry("Move down", act::move_playlist_entry(1, r.id, index), "Alt+Down"));
    if (!track) return m;
    m.push_back(favourite_entry(*track, lib.library));
    if (view.can_edit_tags) m.push_back(entry("Edit tags\u2026", act::edit_tags({0, *track, 0})));
    go_to_entries(m, *track, lib.library);
    return m;
}

// Album and artist rows point into the index by position, so the position is checked first; the
// other kinds carry ids. None tells row_menu to show the library menu instead.
std::optional<std::vector<MenuItem>> item_menu(Ctx& c, const RowItem& r) {
    const library::Library& lib = c.lib.library;
    switch (r.kind) {
    case ItemKind::Album:
        if (r.index >= lib.index.albums.size()) return std::nullopt;
        return album_menu(lib.index.albums[r.index], c.view, c.lib);
    case ItemKind::Artist:
        if (r.index >= lib.index.artists.size()) return std::nullopt;
        return artist_menu(lib.index.artists[r.index].id, c.lib);
    case ItemKind::Track: return track_menu(r, c.view, c.lib);
    case ItemKind::Video: return video_menu(r, c.lib);
    case ItemKind::QueueEntry: return queue_menu(r, c.view, c.lib);
    case ItemKind::Playlist: return playlist_menu_of(r.id);
    case ItemKind::PlaylistEntry:
        // Resolved here once, so the menu and the row's heart agree on whether the entry has a
        // track.
        return playlist_entry_menu(r, lib_row_resolve(c.lib, *c.view.queue_rows, r), c.view, c.lib);
    }
    return std::nullopt;
}

}  // namespace

std::vector<MenuItem> library_menu(const ui::ViewModel& view, const LibraryContext& lib) {
    std::vector<MenuItem> m{submenu("Go to", go_to_menu()), entry("Add folder\u2026", act::add_folder(), {}, true),
                            entry("Scan folders again", act::rescan_folders(every_root)), entry("Import playlist\u2026", act::import_playlist_file()),
                            entry("Shuffle all tracks", play(1, {6, 0, 0})),
                            entry("Player", UiCommand::with_byte(Command::SetLibraryOpen, 0), {}, true)};
    // Positions 2 and 4 are "Scan folders again" and "Shuffle all tracks" in the list above. An
    // entry inserted before them shifts these numbers. With no folders or no tracks, the matching
    // entry is shown disabled.
    m[2].enabled = !lib.library.roots.empty();
    m[4].enabled = !lib.library.index.listing.empty();
    bool first = true;
    // The player's own menu follows the library entries.
    for (MenuItem& e : player_menu(view)) {
        const Command k = e.command.command();
        // Both are covered above already: "Player" closes the library, and the shortcuts are
        // listed under "Go to".
        if (e.has_command() && (k == Command::ToggleLibrary || k == Command::ToggleShortcuts)) continue;
        // The first entry that is kept gets a separator, whichever it is, so the player's group
        // stays set apart even when its leading entries are skipped.
        e.separator = e.separator || first;
        first = false;
        m.push_back(std::move(e));
    }
    return m;
}

std::vector<MenuItem> row_menu(Ctx& c, uint64_t row) {
    const RowLayout* layout = c.layout();
    // The row may be out of range if the list changed after it was chosen, so it is checked here
    // and not only by the caller.
    if (!layout || row >= layout->item_count()) return library_menu(c.view, c.lib);
    auto m = item_menu(c, layout->item(row));
    if (!m) return library_menu(c.view, c.lib);
    // A row with a play record gets this extra entry after the menu of its kind; it removes that
    // one play, as Delete does on the History page.
    if (const std::optional<HistoryDetail> play = layout->history_of(row))
        m->push_back(entry("Remove from history", act::remove_play(play->seq), "Delete"));
    // Moves the vector out of the optional; returning *m directly would copy it.
    return std::move(*m);
}

// The root arrives as the 64-bit value of a hover target and is narrowed to the 32 bits the
// commands take.
std::vector<MenuItem> folder_menu(uint64_t root) {
    return {entry("Scan again", act::rescan_folders(uint32_t(root))), entry("Remove from library", act::remove_folder(uint32_t(root)))};
}

std::vector<MenuItem> rail_page_menu(uint8_t page_number) { return {entry("Open", show(page_number))}; }

std::vector<MenuItem> sort_menu(bool ascending, uint8_t sort) {
    // A label's position is its sort key, so the order here must match the keys set_sort takes,
    // and the loop's 8 must match the number of labels.
    static constexpr std::string_view labels[] = {"Title",          "Artist",      "Album",      "Length",
                                                  "Year",           "Recently added", "Most played", "Last played"};
    std::vector<MenuItem> m;
    for (uint8_t key = 0; key < 8; ++key) {
        const bool current = key == sort;
        // Choosing the current key again reverses its direction. Another key starts ascending for
        // 0 to 4 (Title to Year) and descending for 5 to 7, which puts the newest or most played
        // first. When sorted by Album ascending, "Album" sends (2, false), "Title" (0, true) and
        // "Most played" (6, false).
        const bool up = current ? !ascending : key <= 4;
        MenuItem e = entry(std::string(labels[key]), act::set_sort(key, up));
        e.checked = current;
        m.push_back(std::move(e));
    }
    return m;
}

}  // namespace kwz::ui::lib_input
