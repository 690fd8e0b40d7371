// The library view's tooltips: after the pointer or the focus has rested on one element for
// 450 ms, its sentence and key hint, pointing at where the element was drawn this frame.
#include "kwz-ui/src/lib_ui/draw/tips.h"

#include <algorithm>
#include <array>

#include "kwz-ui/src/lib_ui/input/input.h"
#include "kwz-ui/src/lib_ui/tagform/tagform.h"
#include "kwz-ui/src/text.h"

namespace kwz::ui {
namespace {

using help::Tip;
namespace hit = lib_input::hit;

// In microseconds, the unit of ui.now and ui.tooltip_timer_since, whose difference library_tooltip
// compares with it.
constexpr int64_t rest_time = 450'000;
// One text for two controls, hit::add_folder and page button 10, so that both read the same.
constexpr std::string_view add_folder_text =
    "Add a folder of music or videos to your library. Files stay where they are.";

// Copies both views into strings, so a caller may pass text built on the spot. Without a hint the
// second string is empty.
Tip tip(std::string_view text, std::string_view hint = {}) { return {std::string(text), std::string(hint)}; }

// The hovered index can outlive the list it was taken from, so it is checked against the current
// layout. No layout, or an index at or past item_count(), gives none, and item_tip and
// library_tip_anchor then give up.
std::optional<RowItem> page_item(const Ui& ui, uint64_t index) {
    if (!ui.layout || index >= ui.layout->item_count()) return std::nullopt;
    return ui.layout->item(index);
}

std::string by(std::string_view title, std::string_view artist) {
    return std::string(title) + " by " + std::string(artist);
}

// The name an item goes by; empty when its record is gone.
std::string item_name(Painter& p, const RowItem& item) {
    // Artists and albums are found by position in lib.index, tracks and videos by id. The playlist
    // kinds go through p.in.library and queue entries through the view's queue rows.
    const library::Library& lib = p.library();
    switch (item.kind) {
    case ItemKind::Artist:
        return item.index < lib.index.artists.size() ? lib.index.artists[item.index].name : std::string();
    case ItemKind::Album: {
        if (item.index >= lib.index.albums.size()) return {};
        const library::Album& a = lib.index.albums[item.index];
        return by(a.name, a.artist);
    }
    case ItemKind::Track: {
        const library::Track* t = lib.track(item.id);
        if (!t) return {};
        // An empty artist is replaced here, so the sentence does not end in a bare "by".
        return by(t->display_title(), t->artist.empty() ? "Unknown Artist" : t->artist);
    }
    case ItemKind::Video: {
        const library::VideoEntry* v = lib.video(item.id);
        return v ? std::string(v->display_title()) : std::string();
    }
    // Needs both the id and the index to find the queue row; when find gives no place the name is
    // empty.
    case ItemKind::QueueEntry: {
        const auto place = p.view.queue_rows->find(item.id, item.index);
        return place ? p.view.queue_rows->row(*place).title : std::string();
    }
    case ItemKind::Playlist: {
        const library::Playlist* list = p.in.library.playlist(item.id);
        return list ? list->name : std::string();
    }
    // The id names the playlist and the index the entry within it. The index is checked because
    // the list may have become shorter than the item assumes.
    case ItemKind::PlaylistEntry: {
        const library::Playlist* list = p.in.library.playlist(item.id);
        if (!list || item.index >= list->entries.size()) return {};
        const library::PlaylistEntry& e = list->entries[item.index];
        // An entry without a title of its own goes by the last part of its path.
        return e.title ? *e.title : text::after_last_slash(e.path);
    }
    }
    return {};
}

// Puts the name in front of what a click, a double-click or a key does for that kind. Rows whose
// hint is Enter are the ones played by a double-click; the others open something on a single
// click.
Tip item_description(ItemKind kind, const std::string& name) {
    switch (kind) {
    case ItemKind::Artist: return tip(name + ". Click to see their albums. Right-click for more.");
    // Ctrl+F and E act on the selected row, not on the one under the pointer: a click selects.
    case ItemKind::Album: return tip(name + ". Click to open, its play button plays it. Right-click for more.");
    case ItemKind::Track:
        return tip(name + ". Double-click to play. Click it, then Ctrl+F hearts it and E edits its tags; right-click for more.",
                   "Enter");
    case ItemKind::Video:
        return tip(name + ". Double-click to play. Click it, then Ctrl+F hearts it; right-click for more.", "Enter");
    case ItemKind::QueueEntry:
        return tip(name + ". Double-click to play it now, drag to move it, Delete takes it out.", "Enter");
    case ItemKind::Playlist: return tip(name + ". Click to open it, right-click to rename, export or delete it.");
    case ItemKind::PlaylistEntry:
        return tip(name + ". Double-click to play from here, drag to move it, Delete takes it out.", "Enter");
    }
    // A kind without a case gets an empty Tip, which library_tooltip takes as no tooltip at all.
    return {};
}

// Kinds 14 (the item), 15 (its play button) and 16 (its heart).
std::optional<Tip> item_tip(Painter& p, uint8_t kind, uint64_t index) {
    const std::optional<RowItem> item = page_item(p.ui, index);
    if (!item) return std::nullopt;
    const std::string name = item_name(p, *item);
    if (kind == hit::row) return item_description(item->kind, name);
    // Only albums get the extra words, as in "Play the album X by Y."; other kinds are just "Play"
    // and the name.
    if (kind == hit::row_play) return tip(item->kind == ItemKind::Album ? "Play the album " + name + "." : "Play " + name + ".", "Enter");
    // What is left is the heart. A queue or playlist row is not itself a library track, so the
    // item is first resolved to one, and the favourite state is asked of that. When nothing
    // resolves, the sentence is the "Add" one.
    const auto track = lib_input::lib_row_resolve(p.in.library, *p.view.queue_rows, *item);
    const bool favourite = track && p.library().is_favorite(*track);
    return tip((favourite ? "Remove " : "Add ") + name + (favourite ? " from your favorites." : " to your favorites."), "Ctrl+F");
}

// The action number is the position in the table, so the order of the rows must follow the numbers
// of the detail page's buttons: 0 plays from the first song, 7 deletes the playlist. An empty
// second text means no key hint.
std::optional<Tip> detail_button_tip(uint8_t action) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 8> texts{{
        {"Play from the first song.", "Enter"},
        {"Play in a random order.", ""},
        {"Add to the end of the queue.", "Shift+Enter"},
        {"Heart every song here, or take the hearts off if they all have one.", ""},
        {"Save this playlist as an M3U8 file.", ""},
        {"Save this playlist as a PLS file.", ""},
        {"Give this playlist another name.", ""},
        {"Delete this playlist. The songs stay in your library.", ""},
    }};
    // Keeps numbers from 8 up from reading past the table.
    if (action >= texts.size()) return std::nullopt;
    return tip(texts[action].first, texts[action].second);
}

// The same action number means different things on different pages, so the order of the tests
// matters: an open detail page first, then the two numbers that do not depend on the page, then
// the page's own buttons.
std::optional<Tip> page_button_tip(const Ui& ui, uint8_t action) {
    // Returns whatever the detail table says, even none, so with a detail page open 10 and 11 have
    // no text.
    if (ui.detail.open()) return detail_button_tip(action);
    if (action == 10) return tip(add_folder_text);
    if (action == 11) return tip("Open a file to play without adding it to the library.");
    const uint8_t page = ui.library_page;
    // Playlists and queue are settled here for actions 0 and 1; the switches below have no case
    // for them and would give none.
    if (page == page::playlists && action <= 1)
        return tip(action == 0 ? "Make a new, empty playlist." : "Import an M3U, M3U8 or PLS playlist file.");
    if (page == page::queue && action <= 1) return tip(action == 0 ? "Empty the queue." : "Save the queue as a playlist.");
    if (action == 0) {
        switch (page) {
        case page::now_playing: return tip("Go and pick an album to play.");
        case page::albums:
        case page::tracks: return tip("Shuffle every song in your library and play.");
        case page::videos: return tip("Show the videos as a list or as posters.");
        case page::favorites: return tip("Play every favorite, songs first, from the top.");
        case page::history: return tip("Forget every play. Your library, favorites and playlists stay.");
        case page::about: return tip("Open Quillmere's site, " + std::string(about_links::site) + ", in your browser.");
        default: return std::nullopt;
        }
    }
    if (action == 1) {
        switch (page) {
        case page::videos:
            return tip("Change the order: by title, newest first, longest first, most played or last played.");
        case page::favorites: return tip("Play every favorite in a random order.");
        case page::about: return tip("Say hello to Kaito Wren on Mastodon: the profile opens in your browser.");
        default: return std::nullopt;
        }
    }
    if (action == 2 && page == page::about) return tip("Save the licenses of everything Sonderquay is made of.");
    return std::nullopt;
}

// Buttons 0 to 4 have fixed texts. Any other number is taken as the toggle for automatic change,
// whose sentence depends on whether view.viz_cycle is on.
std::optional<Tip> visualizer_tip(const ui::ViewModel& view, uint8_t button) {
    switch (button) {
    case 0: return tip("The previous effect.", "Left");
    case 1: return tip("The next effect.", "Right");
    case 2: return tip("The next colour scheme.", "C");
    case 3: return tip("Show or hide the title and artist over the picture.", "T");
    case 4: return tip("Pause or resume the animation.", "Enter");
    default:
        return tip(view.viz_cycle ? "The effect changes by itself. Click to stop. Order and time are in Settings."
                                  : "Change the effect by itself, in the order and every so often as Settings say.",
                   "Shift+V");
    }
}

// The index is a place in the form's field list, not a TagFormField. In a form holding only
// AlbumArtist and Year, index 1 is the year field, whose value 9 picks the last text.
std::optional<Tip> form_field_tip(const Ui& ui, uint64_t index) {
    if (!ui.tag_form || index >= ui.tag_form->request.fields.size()) return std::nullopt;
    // Must stay in the order of TagFormField, from Title at 0 to Year at 9, since the field's
    // value is the index.
    static constexpr std::string_view texts[] = {
        "The title of the song.",
        "Who performs it.",
        "The album it belongs to. Songs with the same album name and album artist are grouped.",
        "The artist of the whole album, such as Various Artists for a compilation.",
        "The genre, as text.",
        "The track number on its disc.",
        "How many tracks the disc has.",
        "Which disc of the set this is.",
        "How many discs the set has.",
        "The year it came out, four digits.",
    };
    const TagFormRequest::Field& f = ui.tag_form->request.fields[index];
    const auto key = size_t(f.field);
    if (key >= std::size(texts)) return std::nullopt;
    std::string text(texts[key]);
    // A mixed field opens empty, so the tooltip explains why nothing is shown and that leaving it
    // is allowed.
    if (f.mixed) text += " The songs differ here: type to give them all the same, or leave it.";
    return tip(text, "Tab");
}

std::optional<Tip> form_button_tip(const Ui& ui, uint8_t button) {
    switch (button) {
    case 0: return tip("Write these tags into the file or files. Nothing is changed until you do.", "Enter");
    // A form with a root error or a running save is not editable, so there is no talk of saving.
    case 1: return tip(ui.tag_form && !ui.tag_form->editable() ? "Close this." : "Close without saving.", "Esc");
    case 2: return tip("Choose a JPEG or PNG picture for the cover.");
    // Takes button 3 and any higher number.
    default: return tip("Take the cover picture out of the file or files, or put it back.");
    }
}

// Finds the first region recorded with this tag. None means that the control was not drawn in this
// frame, and so no tooltip appears.
std::optional<Rect> tagged(const std::vector<Region>& regions, uint64_t tag) {
    const auto it = std::ranges::find_if(regions, [&](const Region& r) { return r.tag == tag; });
    // The std::optional around the rectangle gives both arms of the conditional a common type; a
    // bare Rect beside std::nullopt would not compile. The functions below use the same form.
    return it == regions.end() ? std::nullopt : std::optional(it->rect);
}

// Looks the row up by its item index, the first of each pair, because the position in row_regions
// need not equal it.
std::optional<Rect> row_region(const Ui& ui, uint64_t index) {
    const auto it = std::ranges::find(ui.row_regions, index, &std::pair<uint64_t, Rect>::first);
    return it == ui.row_regions.end() ? std::nullopt : std::optional(it->second);
}

// Goes through the lists in turn and takes the first match, so an action number found in two of
// them points at the one in g.actions.
std::optional<Rect> page_button_anchor(const Ui& ui, const LibraryGeometry& g, uint8_t action) {
    // The About card's and the Now playing page's buttons are recorded with the drawn ones.
    for (const auto* list : {&g.actions, &ui.header_button_regions, &ui.empty_button_regions}) {
        const auto it = std::ranges::find(*list, action, &PageButton::action);
        if (it != list->end()) return it->rect;
    }
    return std::nullopt;
}

// The drawn bar controls come first. Only the favourite has a second place: with the Now playing
// page shown and no heart among the bar controls, the bubble points at the heart of that page's
// layout.
std::optional<Rect> bar_control_anchor(Painter& p, const LibraryGeometry& g, uint8_t kind) {
    if (auto r = tagged(g.bar_controls, kind)) return r;
    if (kind != region::favourite || !now_playing_shown(p.ui)) return std::nullopt;
    return now_playing_layout(p.s, g, p.view).heart;
}

// Takes the rectangles from the layout that draw_tag_form returns for the full window size; no
// layout means no anchor.
std::optional<Rect> tag_form_anchor(Ui& ui, uint8_t kind, uint64_t index) {
    const auto l = draw_tag_form(ui, float(ui.width), float(ui.height));
    if (!l) return std::nullopt;
    // Boxes are matched by position, the same index that form_field_tip uses for request.fields.
    if (kind == hit::form_field) return index < l->boxes.size() ? std::optional(l->boxes[index]) : std::nullopt;
    // Buttons are matched by their own number rather than by position, so the layout may leave one
    // out without shifting the others.
    const auto it = std::ranges::find(l->buttons, uint8_t(index), &TagFormButton::index);
    return it == l->buttons.end() ? std::nullopt : std::optional(it->rect);
}

// The controls of this frame a bubble could be taken to describe.
std::vector<Rect> drawn_controls(const Ui& ui, const LibraryGeometry& g) {
    std::vector<Rect> out;
    for (const auto* list : {&g.rail_entries, &g.columns, &g.bar_controls, &g.viz_controls})
        for (const Region& r : *list) out.push_back(r.rect);
    for (const auto* list : {&g.actions, &ui.header_button_regions, &ui.empty_button_regions})
        for (const PageButton& b : *list) out.push_back(b.rect);
    for (const FolderRow& f : g.folder_rows) out.push_back(f.rect);
    for (const auto& [n, r] : ui.row_regions) out.push_back(r);
    // These four are optional and count only when set.
    for (const auto& o : {g.sort_button, g.back_button, g.menu_button, g.volume_hit})
        if (o) out.push_back(*o);
    // These are plain rectangles, where a width of zero stands for a control that is absent;
    // without the test such empty ones would get into the list.
    for (const Rect& r : {g.switch_library, g.switch_player, g.add_folder, g.settings, g.about, g.search, g.seek_hit})
        if (r.w > 0) out.push_back(r);
    return out;
}

}  // namespace

// Chooses the sentence from the kind of target and, where one kind covers several controls, from
// its payload. Each kind answered here needs a case in library_tip_anchor too, or its text is
// never shown.
std::optional<Tip> library_tip_text(Painter& p, const HoverTarget& t) {
    const Ui& ui = p.ui;
    // For kinds whose payload is a small number. Folders, rows and form fields use t.first whole,
    // since narrowing would turn 300 into 44 and describe another element.
    const auto index = uint8_t(t.first);
    switch (t.kind) {
    case hit::rail_page: return help::rail_tooltip(index);
    case hit::rail_switch:
        // Odd is the library switch and even the player switch; library_tip_anchor makes the same
        // test, and the two must agree.
        return tip(index % 2 == 1 ? "Show the library." : "Show the player: the picture and its controls.", "B");
    case hit::add_folder: return tip(add_folder_text);
    case hit::settings: return tip("Settings: theme, audio, visualizer, tooltips, updates and more.", "Ctrl+,");
    case hit::about: return tip("About Sonderquay: who made it, the version, the links and the licenses.", "F1");
    case hit::folder: {
        const auto& roots = p.library().roots;
        std::string name = "This folder";
        // Prefers the label, then the path. A root that is no longer in the list keeps the general
        // "This folder".
        if (t.first < roots.size()) name = roots[t.first].label.empty() ? roots[t.first].path : roots[t.first].label;
        return tip(name + ". Right-click to scan it again or take it out of the library.");
    }
    case hit::search:
        return tip("Type to search albums, artists, songs and videos. Accents and case do not matter.", "/");
    case hit::search_clear: return tip("Clear the search.", "Esc");
    case hit::sort: return tip("Choose how the songs are ordered.");
    case hit::column: {
        static constexpr std::string_view by_what[] = {"title", "artist", "album", "length"};
        // The clamp keeps the lookup inside the four names, so any index above 3 reads "length".
        return tip("Sort by " + std::string(by_what[std::min<size_t>(index, 3)]) + ". Click again to reverse.");
    }
    case hit::back: return tip("Go back to where you were.", "Backspace");
    case hit::drawer: return tip("Open the menu: the views, folders and settings.");
    case hit::row:
    case hit::row_play:
    case hit::row_heart: return item_tip(p, t.kind, t.first);
    case hit::scrollbar: return tip("Scroll the list. The mouse wheel and Page Up and Page Down do it too.");
    case hit::page_button: return page_button_tip(ui, index);
    case hit::bar_info: return tip("Open the now-playing screen.", "6");
    case hit::bar_control: return help::chrome_tooltip(index, p.view, true, ui.library_page);
    case hit::seek: return help::seek_tooltip();
    case hit::volume: return help::volume_tooltip(p.view.volume);
    case hit::viz: return visualizer_tip(p.view, index);
    case hit::up_next: return tip("Play this item next.", "Enter");
    case hit::form_field: return form_field_tip(ui, t.first);
    case hit::form_button: return form_button_tip(ui, index);
    case hit::prompt_confirm: return tip("Go ahead with this name.", "Enter");
    case hit::prompt_cancel: return tip("Close without changing anything.", "Esc");
    default: return std::nullopt;
    }
}

// Takes each rectangle from this frame's geometry or from the regions recorded in ui, so the
// bubble follows an element that moved while the pointer rested. Changing a kind here means
// checking its case in library_tip_text.
std::optional<Rect> library_tip_anchor(Painter& p, const LibraryGeometry& g, const HoverTarget& t) {
    Ui& ui = p.ui;
    const auto index = uint8_t(t.first);
    switch (t.kind) {
    case hit::rail_page: return tagged(g.rail_entries, index);
    case hit::rail_switch: return index % 2 == 1 ? g.switch_library : g.switch_player;
    case hit::add_folder: return g.add_folder;
    case hit::settings: return g.settings;
    case hit::about: return g.about;
    case hit::search: return g.search;
    case hit::search_clear: return g.search_clear;
    case hit::scrollbar: return g.scroll_track;
    case hit::bar_info: return g.bar_info;
    case hit::seek: return g.seek_hit;
    case hit::sort: return g.sort_button;
    case hit::back: return g.back_button;
    case hit::drawer: return g.menu_button;
    case hit::volume: return g.volume_hit;
    case hit::folder: {
        // Matched by the root's number and not by position, as a drawn folder row carries the root
        // it stands for.
        const auto it = std::ranges::find(g.folder_rows, t.first, &FolderRow::root);
        return it == g.folder_rows.end() ? std::nullopt : std::optional(it->rect);
    }
    case hit::column: return tagged(g.columns, index);
    case hit::bar_control: return bar_control_anchor(p, g, index);
    case hit::viz: return tagged(g.viz_controls, index);
    // The play button has no rectangle of its own here, so its bubble points at the whole row.
    case hit::row:
    case hit::row_play: return row_region(ui, t.first);
    case hit::row_heart: {
        const std::optional<RowItem> item = page_item(ui, t.first);
        const auto r = row_region(ui, t.first);
        // An item is found only when ui.layout is set, so this test also covers the use of the
        // layout on the next line.
        if (!item || !r) return std::nullopt;
        return lib_input::row_heart_rect(item->kind, ui.layout->video_list, *r, p.s);
    }
    case hit::page_button: return page_button_anchor(ui, g, index);
    case hit::up_next: {
        // The rows up next are not in g, so the layout is worked out from the same scale, geometry
        // and view; an index past its rows gives none.
        const NowPlayingLayout l = now_playing_layout(p.s, g, p.view);
        return t.first < l.up_next.size() ? std::optional(l.up_next[t.first]) : std::nullopt;
    }
    case hit::form_field:
    case hit::form_button: return tag_form_anchor(ui, t.kind, t.first);
    case hit::prompt_confirm: return lib_input::prompt_rects(ui).confirm;
    case hit::prompt_cancel: return lib_input::prompt_rects(ui).cancel;
    default: return std::nullopt;
    }
}

// Runs its checks in order, target and time first, then text, then anchor, and stops with none at
// the first that fails.
std::optional<Tooltip> library_tooltip(Painter& p, const LibraryGeometry& g) {
    const Ui& ui = p.ui;
    const auto target = tooltip_target(ui);
    // The timer must belong to the element now targeted, or the time spent on the previous one
    // would count for this one. With a start of 2,000,000, a now of 2,449,999 shows nothing and
    // 2,450,000 shows the tooltip.
    if (!target || !ui.tooltip_timer_target || !target->eq(*ui.tooltip_timer_target) ||
        ui.now - ui.tooltip_timer_since < rest_time)
        return std::nullopt;
    auto text = library_tip_text(p, *target);
    if (!text || text->first.empty()) return std::nullopt;
    const auto anchor = library_tip_anchor(p, g, *target);
    if (!anchor) return std::nullopt;
    Tooltip out = Tooltip::of(std::move(*text), *anchor);
    // The list may hold the anchor's own rectangle too; nothing is filtered out here.
    out.neighbours = drawn_controls(ui, g);
    return out;
}

}  // namespace kwz::ui
