// What activating a row, a row's play button, a page button, a player-bar control or a
// clicked target does: commands for the application and changes of the view's own state.
#include <algorithm>

#include "kwz-ui/src/chrome.h"
#include "kwz-ui/src/lib_ui/draw/paint.h"
#include "kwz-ui/src/lib_ui/input/input.h"
#include "kwz-ui/src/lib_ui/tagform/tagform.h"

namespace kwz::ui::lib_input {
namespace {

using ui::Command;
using ui::UiCommand;
namespace act = library_action;

// Kinds for the first field of a LibraryItem. Single tracks and videos use 0 and 1, written as
// plain numbers in activate_row.
enum : uint32_t { item_album = 2, item_artist = 3, item_playlist = 4, item_playlist_entry = 5, item_all_tracks = 6,
                  item_page_from = 9, item_favourites_shuffle = 10, item_queue = 11 };


// Turns a row's position in the album index into the album's id. A position past the end gives
// nothing, and the callers then do nothing.
std::optional<uint32_t> album_id(const library::Library& lib, uint64_t index) {
    if (index >= lib.index.albums.size()) return std::nullopt;
    return lib.index.albums[index].id;
}

std::optional<uint32_t> artist_id(const library::Library& lib, uint64_t index) {
    if (index >= lib.index.artists.size()) return std::nullopt;
    return lib.index.artists[index].id;
}

// Runs a button of an open album, artist or playlist. Actions 0 to 3 work for all three, 4 to 7
// for playlists alone.
void detail_action(Ctx& c, uint8_t action) {
    // A copy, so the id stays usable after library_back changes the view.
    const DetailRef d = c.ui.detail;
    // Indexed by d.kind, so the order must follow the values of DetailKind; the check below turns
    // away kinds past the end of the table.
    static constexpr uint32_t item_kinds[] = {item_album, item_artist, item_playlist};
    if (d.kind > uint32_t(DetailKind::Playlist)) return;
    const LibraryItem item{item_kinds[d.kind], d.id, 0};
    const bool playlist = d.is(DetailKind::Playlist);
    switch (action) {
    case 0: c.emit(play(0, item)); break;
    case 1: c.emit(play(1, item)); break;
    case 2: c.emit(play(3, item)); break;
    case 3: c.emit(act::favorite_all(item)); break;
    case 4:
    case 5:
        // Actions 4 and 5 differ just in the first argument, which becomes 0 or 1.
        if (playlist) c.emit(act::export_playlist_file(uint8_t(action - 4), d.id));
        break;
    case 6:
        if (playlist) c.emit(act::rename_playlist(d.id));
        break;
    case 7:
        if (playlist) {
            c.emit(act::delete_playlist(d.id));
            c.ui.library_back(c.view, c.lib);
        }
        break;
    default: break;
    }
}

// Steps through the five orders and wraps from 4 to 0. Title starts ascending, the other orders
// descending. The layout is dropped because its rows are in the old order.
void next_video_sort(Ui& ui) {
    ui.video_sort = uint8_t((ui.video_sort + 1) % 5);
    ui.video_ascending = ui.video_sort == uint8_t(library::VideoSort::Title);
    ui.scroll = 0;
    ui.layout.reset();
}

void list_page_action(Ctx& c, uint8_t action) {
    Ui& ui = c.ui;
    // Page and action are folded into one number, which is unambiguous for actions 0 and 1 alone:
    // a 2 would read as action 0 of the next page. page_action keeps larger values out.
    switch (ui.library_page * 2 + action) {
    case page::now_playing * 2: ui.show_page(page::albums); break;
    case page::albums * 2:
    case page::tracks * 2: c.emit(play(1, {item_all_tracks, 0, 0})); break;
    case page::videos * 2:
        ui.video_list = !ui.video_list;
        ui.scroll = 0;
        ui.cursor.reset();
        ui.layout.reset();
        break;
    case page::videos * 2 + 1: next_video_sort(ui); break;
    case page::favorites * 2: c.emit(play(0, {item_page_from, 0, 0})); break;
    case page::favorites * 2 + 1: c.emit(play(1, {item_favourites_shuffle, 0, 0})); break;
    case page::history * 2: c.emit(act::ask_clear_history()); break;
    case page::playlists * 2: c.emit(act::new_empty_playlist()); break;
    case page::playlists * 2 + 1: c.emit(act::import_playlist_file()); break;
    case page::queue * 2: c.emit(UiCommand::of(Command::ClearQueue)); break;
    case page::queue * 2 + 1: c.emit(act::new_playlist_from({item_queue, 0, 0})); break;
    default: break;
    }
}

// Action 3 toggles the shortcuts; 0, 1, 2, 4 and 5 go to about_link with their own number, and
// higher ones are ignored.
void about_action(Ctx& c, uint8_t action) {
    if (action == 3) c.emit(UiCommand::of(Command::ToggleShortcuts));
    else if (action <= 5) c.emit(act::about_link(action));
}

// These kinds open a page of their own on the first click; tracks, videos and entries wait for a
// double click, so that one click can just select them.
bool single_click_activates(ItemKind kind) {
    return kind == ItemKind::Artist || kind == ItemKind::Album || kind == ItemKind::Playlist;
}

void row_click(Ctx& c, uint64_t row) {
    Ui& ui = c.ui;
    ui.cursor = row;
    // Compared before last_click is overwritten, or each click would match itself. Both clicks
    // must hit the same row: row 4 and then row 5 is no double click, however fast.
    const bool double_click = ui.last_click && ui.last_click->first == row && ui.now - ui.last_click->second <= double_click_us;
    ui.last_click = std::pair{row, ui.now};
    const RowLayout* layout = c.layout();
    // The layout is missing on the visualizer page and the row may lie past its end, so both are
    // checked before the item is read.
    const bool single = layout && row < layout->item_count() && single_click_activates(layout->item(row).kind);
    if (single || double_click) activate_row(c, row, 0);
}

void rail_click(Ctx& c, const HoverTarget& t) {
    Ui& ui = c.ui;
    // Any click handled here closes the drawer, whichever entry was hit.
    ui.drawer_open = false;
    switch (t.kind) {
    case hit::rail_page: ui.show_page(uint8_t(t.first)); break;
    case hit::rail_switch: c.emit(UiCommand::with_byte(Command::SetLibraryOpen, uint8_t(t.first))); break;
    case hit::add_folder: c.emit(act::add_folder()); break;
    case hit::settings: c.emit(UiCommand::of(Command::OpenSettings)); break;
    case hit::about: ui.show_page(page::about); break;
    default: break;
    }
}

// The text is emptied before search_changed so that it sees the empty query. The focus is set
// last, so it ends in the search box whatever the calls before did to it.
void clear_search(Ui& ui) {
    ui.search_text.clear();
    ui.search_changed();
    if (ui.library_page == page::search) ui.leave_search();
    ui.focus_area = uint8_t(LibraryFocus::SearchBox);
}

}  // namespace

// Building the context lays out the frame and so changes the interface: compute may close the
// drawer and clamps the rail scroll. Anything but the idle state counts as loaded.
Ctx::Ctx(Ui& u, const ui::ViewModel& v, const LibraryContext& l, Commands& o)
    : ui(u), view(v), lib(l),
      g(LibraryGeometry::compute(u, v.queue_rows->empty(), v.state != ui::PlaybackState::Idle, l)),
      out(o) {}

// Gives null on the visualizer page, which has no rows; callers have to test for it.
const RowLayout* Ctx::layout() {
    if (ui.library_page == page::visualizer) return nullptr;
    return &ui.page_layout(g, lib, view);
}

// Mode 0 is the row's main action: it opens artists, albums and playlists and plays the rest.
// Other modes are handed to play as the way to play the item. A row outside the layout is ignored.
void activate_row(Ctx& c, uint64_t row, uint8_t mode) {
    const RowLayout* layout = c.layout();
    if (!layout || row >= layout->item_count()) return;
    // Copied out of the layout, so it does not depend on the layout while the view changes below.
    const RowItem item = layout->item(row);
    const library::Library& lib = c.lib.library;
    switch (item.kind) {
    case ItemKind::Artist:
        if (const auto id = artist_id(lib, item.index)) {
            if (mode == 0) c.ui.open_detail(uint32_t(DetailKind::Artist), *id);
            else c.emit(play(mode, {item_artist, *id, 0}));
        }
        break;
    case ItemKind::Album:
        if (const auto id = album_id(lib, item.index)) {
            if (mode == 0) c.ui.open_detail(uint32_t(DetailKind::Album), *id);
            else c.emit(play(mode, {item_album, *id, 0}));
        }
        break;
    case ItemKind::Track:
    case ItemKind::Video:
        // Mode 0 sends the row's index, so that playing starts from that place in the page; the
        // other modes name the single file by its id, with kind 0 for a track and 1 for a video.
        if (mode == 0) c.emit(play(0, {item_page_from, uint32_t(item.index), 0}));
        else c.emit(play(mode, {item.kind == ItemKind::Track ? 0u : 1u, item.id, 0}));
        break;
    case ItemKind::QueueEntry:
        // A queue entry knows two actions: mode 0 jumps to it, and any other mode, whatever its
        // number, plays it next.
        if (mode == 0) c.emit(UiCommand::with_value(Command::PlayEntry, item.id));
        else c.emit(act::play_queue_entry_next(item.id));
        break;
    case ItemKind::Playlist:
        if (mode == 0) c.ui.open_detail(uint32_t(DetailKind::Playlist), item.id);
        else c.emit(play(mode, {item_playlist, item.id, 0}));
        break;
    case ItemKind::PlaylistEntry:
        // Mode 0 sends the id together with the entry's index, which tells apart two entries of
        // the same track. The other modes need the file itself, and do nothing when row_file finds
        // none.
        if (mode == 0) c.emit(play(0, {item_playlist_entry, item.id, uint32_t(item.index)}));
        else if (const auto track = row_file(c, row)) c.emit(play(mode, {0, *track, 0}));
        break;
    }
}

// Differs from activating the row for albums, which play here instead of opening. Artists and
// playlists do nothing; other kinds behave as on activation with mode 0.
void row_play_button(Ctx& c, uint64_t row) {
    const RowLayout* layout = c.layout();
    if (!layout || row >= layout->item_count()) return;
    const RowItem item = layout->item(row);
    const ItemKind kind = item.kind;
    if (kind == ItemKind::Album) {
        if (const auto id = album_id(c.lib.library, item.index)) c.emit(play(0, {item_album, *id, 0}));
    } else if (kind != ItemKind::Artist && kind != ItemKind::Playlist) {
        activate_row(c, row, 0);
    }
}

// The order of the tests matters. An open detail takes the action first, since the numbers mean
// something else there; 10 and 11 work on any page without one; About comes before the `action <=
// 1` limit because it uses numbers up to 5.
void page_action(Ctx& c, uint8_t action) {
    if (c.ui.detail.open()) {
        detail_action(c, action);
    } else if (action == 10) {
        c.emit(act::add_folder());
    } else if (action == 11) {
        c.emit(UiCommand::of(Command::OpenFiles));
    } else if (c.ui.library_page == page::about) {
        about_action(c, action);
    } else if (action <= 1) {
        list_page_action(c, action);
    }
}

void player_bar_action(Ctx& c, uint8_t kind) {
    switch (kind) {
    case region::play_pause: c.emit(UiCommand::of(Command::PlayPause)); break;
    // The skip buttons move ten seconds, given in milliseconds; a negative value goes back.
    case region::back: c.emit(UiCommand::with_ms(Command::SeekBy, -10000)); break;
    case region::forward: c.emit(UiCommand::with_ms(Command::SeekBy, 10000)); break;
    case region::mute: c.emit(UiCommand::of(Command::ToggleMute)); break;
    case region::previous: c.emit(UiCommand::of(Command::Previous)); break;
    case region::next:
        // Without a next entry the click is dropped here; "previous" is sent in any case.
        if (c.view.has_next) c.emit(UiCommand::of(Command::Next));
        break;
    case region::shuffle: c.emit(UiCommand::of(Command::ToggleShuffle)); break;
    case region::repeat: c.emit(UiCommand::of(Command::CycleRepeat)); break;
    case region::queue: c.ui.show_page(page::queue); break;
    case region::visualizer: c.ui.toggle_visualizer_page(c.view, c.lib); break;
    // The byte 0 closes the library, since this button sits in the library's own bar.
    case region::library: c.emit(UiCommand::with_byte(Command::SetLibraryOpen, 0)); break;
    case region::favourite: c.emit(UiCommand::of(Command::FavoriteCurrent)); break;
    default: break;
    }
}

// Columns 0 to 3 are used directly as sort values. A click on the current column reverses the
// order; another column starts ascending. From sort 5, a click on column 1 gives sort 1,
// ascending.
void sort_by_column(Ui& ui, uint8_t column) {
    const uint8_t key = std::min<uint8_t>(column, 3);
    if (ui.track_sort == key) {
        ui.track_ascending = !ui.track_ascending;
    } else {
        ui.track_sort = key;
        ui.track_ascending = true;
    }
    ui.scroll = 0;
    ui.layout.reset();
}

// Sends a clicked target to its handler by kind. What t.first holds depends on the kind: a page, a
// row, a folder index, a button's action or a control's tag.
void click(Ctx& c, const HoverTarget& t) {
    Ui& ui = c.ui;
    switch (t.kind) {
    case hit::rail_page:
    case hit::rail_switch:
    case hit::add_folder:
    case hit::settings:
    case hit::about: rail_click(c, t); break;
    case hit::folder:
        // The menu opens at the pointer, so there has to be one, and the folder index must still
        // lie within the list.
        if (t.first < c.lib.library.roots.size() && ui.pointer)
            ui.open_menu(folder_menu(t.first), ui.pointer->first, ui.pointer->second, std::nullopt);
        break;
    case hit::search: ui.focus_area = uint8_t(LibraryFocus::SearchBox); break;
    case hit::search_clear: clear_search(ui); break;
    case hit::sort:
        // The sort button is optional in the geometry; its rectangle anchors the menu 4 units
        // below it.
        if (c.g.sort_button)
            ui.open_menu(sort_menu(ui.track_ascending, ui.track_sort), c.g.sort_button->x,
                         c.g.sort_button->y + c.g.sort_button->h + 4 * ui.scale, std::nullopt);
        break;
    case hit::column: sort_by_column(ui, uint8_t(t.first)); break;
    case hit::back: ui.library_back(c.view, c.lib); break;
    case hit::drawer: ui.drawer_open = !ui.drawer_open; break;
    case hit::outside_drawer: ui.drawer_open = false; break;
    case hit::row: row_click(c, t.first); break;
    case hit::row_play:
        // The cursor moves to the row before its button acts, so the selection follows the click
        // even if nothing is played.
        ui.cursor = t.first;
        row_play_button(c, t.first);
        break;
    case hit::row_heart:
        ui.cursor = t.first;
        // Rows for which row_file gives no file leave the favourites alone.
        if (const auto file = row_file(c, t.first)) c.emit(act::toggle_favorite(*file));
        break;
    case hit::page_button: page_action(c, uint8_t(t.first)); break;
    case hit::bar_info: ui.show_page(page::now_playing); break;
    case hit::bar_control: player_bar_action(c, uint8_t(t.first)); break;
    case hit::viz:
        // Controls 0 and 1 step the effect back or forward; -1 travels as the byte 255. Controls 2
        // to 5 become the command codes 24 to 27, so their order in the row must match those
        // codes.
        if (t.first <= 1) c.emit({uint8_t(ui::VisualizerAction::StepEffect), uint8_t(t.first == 0 ? -1 : 1)});
        else if (t.first <= 5) c.emit({uint8_t(22 + t.first)});
        break;
    case hit::up_next: {
        // t.first counts within the up-next list, not the queue. It is looked up there to get the
        // queue position, and from that the entry's id; an index past the list's end does nothing.
        const auto places = up_next_entries(c.view);
        if (t.first < places.size())
            c.emit(UiCommand::with_value(Command::PlayEntry, c.view.queue_rows->entry_id(places[t.first])));
        break;
    }
    case hit::menu_row:
        // A release between two menu rows chooses nothing.
        if (t.second != hit::between_rows) ui.menu_row_released(t.first, t.second, c.out);
        break;
    case hit::form_field:
    case hit::form_button:
        // The form may be gone by the time the click is handled, so it is tested first.
        if (ui.tag_form) tag_form::click(ui, t.kind, t.first);
        break;
    case hit::prompt_confirm: ui.confirm_prompt(); break;
    case hit::prompt_cancel: ui.playlist_prompt.reset(); break;
    default: break;
    }
}

}  // namespace kwz::ui::lib_input
