// Moving between library pages: page switches start afresh, details stack up with a back
// stack, Search remembers where it was entered from, and the Visualizer page saves the whole
// state on the way in and restores it on the way out.
#include <algorithm>

#include "kwz-ui/src/lib_ui/navigation.h"
#include "kwz-ui/src/ui.h"

namespace kwz::ui {
namespace {

// Resets a state to the top of Albums. The return page and id may keep old values, since
// leave_search reads them only when search_return_kind is not nothing_saved.
void fresh_page(LibrarySnapshot& s) {
    s.page = page::albums;
    s.detail = {};
    s.cursor.reset();
    s.scroll = 0;
    s.back_stack.clear();
    s.search_text.clear();
    s.search_return_kind = nothing_saved;
}

// Whether leaving the Visualizer shows the saved state, and with the library open.
std::pair<bool, bool> restore_choice(const LibrarySnapshot& saved, const ui::ViewModel& view) {
    const bool idle = view.state == ui::PlaybackState::Idle;
    // Entered with the library closed: it closes again over the saved state, unless playback is
    // idle, when a fresh Albums page opens instead.
    if (!saved.library_open) return idle ? std::pair{false, true} : std::pair{true, false};
    // Now Playing is restored only while playback is not idle.
    if (saved.page == page::now_playing) return {!idle, true};
    if (saved.page == page::queue) {
        if (!view.queue_rows->empty()) return {true, true};
        // The saved queue is empty by now, so its page is not restored; the library stays open
        // unless a video is active.
        return {false, idle || !view.has_video};
    }
    return {true, true};
}

}  // namespace

void Ui::set_library_open(bool open) {
    // With no change, menus, prompt and drag stay untouched; a caller that needs the menus closed
    // regardless must do it itself, as leave_visualizer does.
    if (library_open == open) return;
    library_open = open;
    close_menus();
    playlist_prompt.reset();
    drag = no_library_drag;
    needs_redraw = true;
}

void Ui::show_page(uint8_t new_page) {
    if (new_page == page::visualizer) {
        // Asking again for the page already shown must not overwrite the snapshot with the
        // Visualizer's own state.
        if (library_open && library_page == page::visualizer) return;
        // Taken before set_library_open, so that library_open records whether the library was
        // closed on entry.
        LibrarySnapshot saved{cursor, detail, scroll, library_page, back_stack, search_text, search_return_page,
                              search_return_kind, search_return_id, library_open};
        // Closed on the Visualizer page: the way back is a fresh Albums page.
        if (library_page == page::visualizer) saved = LibrarySnapshot{};
        snapshot = std::move(saved);
    } else {
        // Going to another page gives up the way back that the Visualizer had saved.
        snapshot.reset();
    }
    set_library_open(true);
    const uint8_t old_page = library_page;
    if (old_page == page::search && new_page != page::search) search_text.clear();
    // Reads detail before it is cleared below. Only entering Search from another page records a
    // return point; showing Search again from Search forgets it, and going back then leads to
    // Albums.
    search_return_kind = old_page != page::search && new_page == page::search ? detail.kind : nothing_saved;
    search_return_page = old_page;
    search_return_id = detail.id;
    library_page = new_page;
    detail = {};
    back_stack.clear();
    scroll = 0;
    cursor.reset();
    // The layout describes the rows of the old page, so it is dropped whenever the page, detail or
    // search text changes.
    layout.reset();
    focus_area = uint8_t(new_page == page::search ? LibraryFocus::SearchBox : LibraryFocus::List);
    hover = {};
    needs_redraw = true;
}

void Ui::open_detail(uint32_t kind, uint32_t id) {
    snapshot.reset();
    set_library_open(true);
    // Pushed before anything below changes, so that going back restores the page, detail, scroll
    // and cursor as they were. Details opened from details stack up here.
    back_stack.push_back({cursor, detail, scroll, library_page});
    // These pages do not host details, so the detail opens over Albums; the entry just pushed
    // still names the page it came from.
    if (library_page == page::now_playing || library_page == page::queue || library_page == page::visualizer)
        library_page = page::albums;
    detail = {kind, id};
    scroll = 0;
    cursor.reset();
    layout.reset();
    focus_area = uint8_t(LibraryFocus::List);
    needs_redraw = true;
}

// Undoes one step, trying in order the Visualizer, the back stack, an open detail and Search. On a
// plain page with none of these the view stays where it is.
void Ui::library_back(const ui::ViewModel& view, const LibraryContext& ctx) {
    if (library_page == page::visualizer) {
        leave_visualizer(view, ctx);
        return;
    }
    if (!back_stack.empty()) {
        // Copied, because pop_back destroys the element.
        const BackEntry entry = back_stack.back();
        back_stack.pop_back();
        library_page = entry.page;
        detail = entry.detail;
        scroll = entry.scroll;
        cursor = entry.cursor;
    } else if (detail.open()) {
        // A detail can be open with an empty stack, as when leave_search brings one back after
        // entering Search cleared the stack. Back then shows the page beneath it.
        detail = {};
        scroll = 0;
        cursor.reset();
    } else if (library_page == page::search) {
        leave_search();
    }
    layout.reset();
    needs_redraw = true;
}

void Ui::leave_search() {
    search_text.clear();
    if (search_return_kind == nothing_saved) {
        library_page = page::albums;
        detail = {};
    } else {
        library_page = search_return_page;
        // The detail returns but its scroll and cursor do not, as neither was recorded on entering
        // Search.
        detail = {search_return_kind, search_return_id};
    }
    // A return point serves once.
    search_return_kind = nothing_saved;
    scroll = 0;
    cursor.reset();
    layout.reset();
    focus_area = uint8_t(LibraryFocus::List);
    needs_redraw = true;
}

void Ui::search_changed() {
    // The first character typed on another page switches to Search and records where to return.
    // Later edits, including emptying the text, stay on Search and only start the results from the
    // top.
    if (!search_text.empty() && library_page != page::search) {
        search_return_page = library_page;
        search_return_kind = detail.kind;
        search_return_id = detail.id;
        library_page = page::search;
        detail = {};
        back_stack.clear();
    }
    scroll = 0;
    cursor.reset();
    layout.reset();
    needs_redraw = true;
}

void Ui::toggle_visualizer_page(const ui::ViewModel& view, const LibraryContext& ctx) {
    if (library_open && library_page == page::visualizer) leave_visualizer(view, ctx);
    else show_page(page::visualizer);
}

void Ui::leave_visualizer(const ui::ViewModel& view, const LibraryContext& ctx) {
    LibrarySnapshot state;
    bool open = true;
    // No snapshot is left to return to, so the library opens on a fresh Albums page.
    if (!snapshot) {
        fresh_page(state);
    } else {
        state = std::move(*snapshot);
        // Items can disappear while the Visualizer shows, so back steps to details that no longer
        // exist are removed, and a missing current detail falls back to its page, scrolled to the
        // top.
        std::erase_if(state.back_stack, [&](const BackEntry& e) { return !ctx.detail_exists(e.detail); });
        if (!ctx.detail_exists(state.detail)) {
            state.detail = {};
            state.cursor.reset();
            state.scroll = 0;
        }
        const auto [restore, library] = restore_choice(state, view);
        open = library;
        if (!restore) fresh_page(state);
    }
    // Moving out of the optional leaves it engaged, so it has to be reset explicitly.
    snapshot.reset();
    // Needed here because set_library_open returns early when the library is already open.
    close_menus();
    library_page = state.page;
    detail = state.detail;
    scroll = state.scroll;
    cursor = state.cursor;
    back_stack = std::move(state.back_stack);
    search_text = std::move(state.search_text);
    search_return_page = state.search_return_page;
    search_return_kind = state.search_return_kind;
    search_return_id = state.search_return_id;
    focus_area = uint8_t(library_page == page::search && search_text.empty() ? LibraryFocus::SearchBox : LibraryFocus::List);
    layout.reset();
    hover = {};
    drag = no_library_drag;
    set_library_open(open);
    needs_redraw = true;
}

void Ui::cycle_focus(bool backwards) {
    const uint8_t zone = focus_area == uint8_t(LibraryFocus::SearchBox) ? 0 : focus_area;
    // Adding 2 modulo 3 is one step back: zone 0 goes to 2 backwards and to 1 forwards. The search
    // box counts as zone 0.
    const uint8_t next = uint8_t((zone + (backwards ? 2 : 1)) % 3);
    // Entering the rail puts its cursor on the entry of the current page.
    if (next == uint8_t(LibraryFocus::Rail)) rail_cursor = rail_position(library_page);
    focus_area = next;
    needs_redraw = true;
}

uint8_t rail_position(uint8_t page_number) {
    // Indexed by page number: page 0 is at rail position 1, page 9 at position 0. A number past
    // the table gives 0.
    static constexpr uint8_t positions[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 10};
    return page_number < std::size(positions) ? positions[page_number] : 0;
}

// Resolves an item to the ids it stands for, in order; an item that no longer exists gives an
// empty list. Kinds 1 and 8 give video ids, so the caller has to go by the kind to tell them from
// tracks.
std::vector<uint32_t> library_item_track_ids(const Ui& ui, const LibraryItem& item, const LibraryContext& ctx,
                                             const ui::ViewModel& view) {
    const library::Library& lib = ctx.library;
    switch (item.kind) {
    case 0:
        if (lib.track(item.id)) return {item.id};
        return {};
    case 1:
        if (lib.video(item.id)) return {item.id};
        return {};
    case 2:
        if (const library::Album* album = lib.index.album(item.id)) return album->track_ids;
        return {};
    case 3: {
        const library::Artist* artist = lib.index.artist(item.id);
        if (!artist) return {};
        std::vector<uint32_t> ids;
        // The artist holds positions in the album index, not ids, so each is checked against its
        // size before use.
        for (const size_t at : artist->albums)
            if (at < lib.index.albums.size()) std::ranges::copy(lib.index.albums[at].track_ids, std::back_inserter(ids));
        return ids;
    }
    case 4:
    case 5:
        if (const library::Playlist* p = ctx.playlist(item.id)) return p->track_ids();
        return {};
    // Uses the sort set in the interface, so the ids follow the chosen order.
    case 6: return lib.sorted_track_ids(library::TrackSort(ui.track_sort), ui.track_ascending);
    case 7: return lib.favorite_tracks();
    case 8: return lib.favorite_videos();
    case 9:
    // These kinds take whatever the current layout lists, so after a layout reset they give
    // nothing until it is built again.
    case 10: return ui.layout ? ui.layout->ids : std::vector<uint32_t>{};
    case 11: {
        std::vector<uint32_t> ids;
        const ui::QueueRows& queue = *view.queue_rows;
        // Queue rows without a library item are skipped, so the result can be shorter than the
        // queue and its positions need not match.
        for (size_t n = 0; n < queue.size(); ++n)
            if (const auto item = queue.library_item(n)) ids.push_back(*item);
        return ids;
    }
    default: return {};
    }
}

}  // namespace kwz::ui
