// The library commands of the library pages: playlists, library folders, export, the About
// links, the tag editor, favourites, the history, the sort order and the visualizer.
#include <algorithm>
#include <array>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "kwz-app/src/library_commands.h"
#include "kwz-app/src/lib.h"
#include "kwz-app/src/licenses.h"
#include "kwz-library/src/persist/persist.h"
#include "kwz-ui/src/lib_ui/library_action.h"
#include "kwz-ui/src/lib_ui/navigation.h"

namespace kwz::app {
namespace {

namespace act = ui::library_action;
using ui::LibraryAction;

constexpr uint32_t queue_item_kind = 11;  // the play queue as a selection

// about_link picks these by position, so a reordered or inserted address changes which link a
// button opens.
constexpr std::array<std::string_view, 3> about_links = {
    "https://quillmere.example/", "https://social.example/@kaitowren",
    "https://code.example/kaitowren/sonderquay/issues"};

// The address of an About link, none for the numbers that save the licences text.
std::optional<std::string_view> about_link(uint8_t link) {
    // Numbers 1 and 4 share the second address. 2, 3 and everything above 5 give nullopt, which
    // the AboutLink command takes as the request to save the licences text.
    switch (link) {
    case 0: return about_links[0];
    case 1:
    case 4: return about_links[1];
    case 5: return about_links[2];
    default: return std::nullopt;
    }
}

// Strips ASCII blanks (space and the range tab to carriage return) from both ends and leaves inner
// ones, so "  a b " becomes "a b". The end is trimmed first, so a string of blanks only is already
// empty when the start is searched.
std::string trim_spaces(std::string s) {
    const auto space = [](unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    while (!s.empty() && space(s.back())) s.pop_back();
    const auto start = std::ranges::find_if_not(s, space);
    return {start, s.end()};
}

// The result points into library.playlists, so use it before that list is changed. An unknown id
// gives nullptr.
const library::Playlist* find_playlist(const library::Library& lib, uint32_t id) {
    const auto it = std::ranges::find(lib.playlists, id, &library::Playlist::id);
    return it == lib.playlists.end() ? nullptr : &*it;
}

// Returns a copy, which stays usable after the playlist is gone. An unknown id gives an empty
// name.
std::string playlist_name(const library::Library& lib, uint32_t id) {
    const library::Playlist* p = find_playlist(lib, id);
    return p ? p->name : std::string();
}

// Zero and below count as "not set" and leave the form field blank: 1999 gives "1999", 0 gives "".
std::string decimal_or_empty(int64_t value) { return value > 0 ? std::to_string(value) : std::string(); }

// The tag form's fields of the album's tracks: the shared text, or empty and mixed.
ui::TagFormRequest::Field shared_field(ui::TagFormField field, const std::vector<const library::Track*>& tracks,
                                       auto text_of) {
    // Needs at least one track, which edit_tags ensures by returning early on an empty list.
    // Genres "Rock", "Rock", "Jazz" give an empty text with mixed set; three times "Rock" gives
    // "Rock" with mixed clear.
    const std::string first = text_of(*tracks.front());
    const bool same = std::ranges::all_of(tracks, [&](const library::Track* t) { return text_of(*t) == first; });
    return {field, same ? first : std::string(), !same};
}

}  // namespace

// Kinds 4 and 5 carry a playlist id and are answered from the library in playlist order; other
// kinds are worked out by the UI from the current view. A playlist that no longer exists gives an
// empty list.
std::vector<uint32_t> library_item_track_ids(const App& app, const ui::LibraryItem& item) {
    if (item.kind == 4 || item.kind == 5) {
        const library::Playlist* p = find_playlist(app.library, item.id);
        return p ? p->track_ids() : std::vector<uint32_t>{};
    }
    return ui::library_item_track_ids(app.ui, item, app.library_context(), app.view);
}

// Kind 0 is a single track and kind 2 an album; other kinds give an empty list, on which edit_tags
// opens no form. The id of a single track isn't checked here, so callers must expect ids the
// library doesn't know.
std::vector<uint32_t> tag_target_track_ids(const library::Library& library, const ui::LibraryItem& item) {
    if (item.kind == 0) return {item.id};
    if (item.kind != 2) return {};
    const library::Album* album = library.index.album(item.id);
    return album ? album->track_ids : std::vector<uint32_t>{};
}

// A track stores its folder as an index into library.roots. An index past the end gives nullopt
// instead of reading outside the list.
std::optional<std::string> track_root_path(const library::Library& library, const library::Track& track) {
    if (track.root >= library.roots.size()) return std::nullopt;
    return library.roots[track.root].path;
}

// Keeps letters and digits of any script, spaces, hyphens and underscores, and turns each other
// code point into one underscore: "AC/DC Vol. 2" becomes "AC_DC Vol_ 2". Dots are replaced too, so
// an extension has to be appended afterwards.
std::string sanitize_file_name(std::string_view name) {
    std::string out;
    for (int32_t i = 0, n = int32_t(name.size()); i < n;) {
        const int32_t start = i;
        UChar32 c = 0;
        // U8_NEXT moves i past the whole code point and sets c negative for malformed UTF-8. The
        // bytes from start to i are therefore one complete character, and a malformed sequence
        // ends up as an underscore.
        U8_NEXT(name.data(), i, n, c);
        if (c >= 0 && (u_isalnum(c) || c == ' ' || c == '-' || c == '_')) out.append(name.substr(start, i - start));
        else out += '_';
    }
    return out;
}

// Runs one command on the UI thread of control: changes to the library are made at once and then
// saved, while dialogs, folder scans and links are queued in host_requests for the host to carry
// out.
void App::run_library_command(host::DesktopHost& host, const UiCommand& command, int64_t now) {
    switch (act::action(command)) {
    case LibraryAction::PlaySelection: play_selection(host, command, now); break;
    case LibraryAction::AddToPlaylist: {
        const uint32_t playlist = act::item_extra(command);
        const auto ids = library_item_track_ids(*this, act::item(command));
        library.add_to_playlist(playlist, ids);
        ui.set_status("Added " + std::to_string(ids.size()) + (ids.size() == 1 ? " track" : " tracks") + " to " +
                          playlist_name(library, playlist),
                      now);
        save_playlists(host);
        break;
    }
    // Only the name is asked for here. The selection travels with the prompt, and
    // take_form_answers hands both to make_playlist once a name is given.
    case LibraryAction::NewPlaylistFrom: ui.open_name_prompt(act::item(command)); break;
    // no_item_kind marks a prompt without a selection, which make_playlist turns into an empty
    // playlist.
    case LibraryAction::NewEmptyPlaylist: ui.open_name_prompt({ui::no_item_kind, 0, 0}); break;
    case LibraryAction::AddFolder: host_requests.emplace_back(host::request::AddLibraryFolder{}); break;
    case LibraryAction::ImportPlaylistFile: host_requests.emplace_back(host::request::ImportPlaylist{}); break;
    case LibraryAction::RescanFolders: {
        const uint32_t root = act::target(command);
        // The target is either one index into roots or every_root, which queues one rescan for
        // each folder.
        for (size_t i = 0; i < library.roots.size(); ++i)
            if (root == ui::every_root || root == i)
                host_requests.emplace_back(host::request::RescanLibraryFolder{library.roots[i].path});
        ui.set_status("Scanning\u2026", now);
        break;
    }
    case LibraryAction::RemoveFolder: {
        const uint32_t root = act::target(command);
        if (root >= library.roots.size()) break;
        // A copy, not a reference: the path and label are still needed after remove_root has taken
        // the entry out of the list.
        const library::LibraryRoot removed = library.roots[root];
        // This call and keep_queue_texts come before remove_root, while the index still means this
        // folder and its tracks can still be looked up.
        library_jobs.root_removed(static_cast<uint16_t>(root), removed.path);
        keep_queue_texts();
        library.remove_root(removed.path);
        save_library(host);
        ui.set_status("Removed " + removed.label + " from the library", now);
        host_requests.emplace_back(host::request::RemoveLibraryFolder{removed.path});
        break;
    }
    case LibraryAction::ExportPlaylistFile: {
        const bool pls = command.byte == 1;
        auto items = library.export_playlist(act::target(command));
        if (!items) break;
        // The extension goes on last, since sanitizing would turn its dot into an underscore. A
        // playlist called "Mix: 1/2 " is offered as "Mix_ 1_2.m3u8".
        std::string name =
            trim_spaces(sanitize_file_name(playlist_name(library, act::target(command)))) + (pls ? ".pls" : ".m3u8");
        // The paths are written once the list's place is known, relative to its folder.
        auto content = [items = std::move(*items), pls](const std::filesystem::path& chosen) {
            // Runs after this command has returned, so the closure owns the exported items instead
            // of referring to the library. For a chosen /music/lists/mix.m3u8 the folder passed on
            // is /music/lists.
            const std::string text = library::list_file_text(items, pls ? 1 : 0, chosen.parent_path().string());
            return std::vector<uint8_t>(text.begin(), text.end());
        };
        // The save dialog says "Saved" once the file is written; a cancelled export says nothing.
        host_requests.emplace_back(
            host::request::ExportPlaylist{name, pls ? "audio/x-scpls" : "audio/x-mpegurl", std::move(content)});
        break;
    }
    case LibraryAction::DeletePlaylist: {
        const uint32_t id = act::target(command);
        // Read before the erase, since afterwards the lookup would find nothing and the status
        // would lack the name.
        const std::string name = playlist_name(library, id);
        std::erase_if(library.playlists, [&](const library::Playlist& p) { return p.id == id; });
        // The entry is erased from the list directly, so the dirty flag and the change counter
        // have to be set by hand here, before save_playlists.
        library.playlists_dirty = true;
        ++library.change_counter;
        ui.set_status("Deleted " + name, now);
        // If the deleted playlist's own page is open, go back, as there is nothing left for it to
        // show.
        if (ui.detail == ui::DetailRef::of(ui::DetailKind::Playlist, id)) ui.library_back(view, library_context());
        save_playlists(host);
        break;
    }
    case LibraryAction::RenamePlaylist:
        ui.open_rename_prompt(act::target(command), playlist_name(library, act::target(command)));
        break;
    case LibraryAction::RemovePlaylistEntry:
        library.remove_playlist_entry(act::target(command), act::entry_index(command));
        save_playlists(host);
        break;
    case LibraryAction::MovePlaylistEntry:
        library.move_playlist_entry(act::target(command), act::entry_index(command), command.step());
        save_playlists(host);
        break;
    case LibraryAction::PlayQueueEntryNext:
        queue.move_after(act::target(command), std::nullopt);
        // The move can change which entry follows the current one, so a next track that was
        // already preloaded may be the wrong one.
        forget_preloaded_next();
        ui.set_status("Playing next", now);
        break;
    case LibraryAction::AboutLink:
        if (const auto link = about_link(command.byte)) {
            host_requests.emplace_back(host::request::OpenLink{std::string(*link)});
        } else {
            // The licences text goes through the same request as a playlist export, with its own
            // name and type. The chosen path is ignored because the text doesn't depend on it.
            host_requests.emplace_back(host::request::ExportPlaylist{
                "sonderquay-licenses.md", "text/markdown", [](const std::filesystem::path&) {
                    const std::string_view text = licenses_text();
                    return std::vector<uint8_t>(text.begin(), text.end());
                }});
        }
        break;
    case LibraryAction::EditTags: edit_tags(act::item(command), now); break;
    case LibraryAction::ToggleFavorite: {
        const uint32_t id = act::target(command);
        const uint8_t result = library.set_favorite(id, !library.is_favorite(id));
        // 2 is neither added nor removed: nothing is reported or saved. 1 means the item is now a
        // favourite.
        if (result == 2) break;
        const library::Track* track = library.track(id);
        // The id can belong to a track or a video; the track is tried first, and an id that is
        // neither leaves the title empty.
        const library::VideoEntry* video = library.video(id);
        const std::string title(track ? track->display_title() : video ? video->display_title() : std::string_view());
        ui.set_status((result == 1 ? "Added " : "Removed ") + title + (result == 1 ? " to favorites" : " from favorites"),
                      now);
        save_favorites(host);
        break;
    }
    case LibraryAction::FavoriteAll: {
        const auto ids = library_item_track_ids(*this, act::item(command));
        // Without this, all_of would be true for the empty list and the command would report a
        // removal.
        if (ids.empty()) break;
        // One direction for the whole selection: add unless everything in it is already a
        // favourite. With 1 of 3 songs marked, the other 2 are added and the count is 2; using the
        // command again removes all 3.
        const bool on = !std::ranges::all_of(ids, [&](uint32_t id) { return library.is_favorite(id); });
        size_t count = 0;
        for (const uint32_t id : ids)
            if (library.is_favorite(id) != on && library.set_favorite(id, on) != 2) ++count;
        ui.set_status(std::string(on ? "Added " : "Removed ") + count_label(count, "song", "songs") +
                          (on ? " to favorites" : " from favorites"),
                      now);
        save_favorites(host);
        break;
    }
    case LibraryAction::RemovePlay:
        // History is written and reported only when an entry was really removed.
        if (library.remove_play(act::play_seq(command))) {
            save_history(host);
            ui.set_status("Removed from history", now);
        }
        break;
    // Only opens the confirmation dialog; no history is removed at this point.
    case LibraryAction::AskClearHistory:
        panel_message.reset();
        services_dialog = ServicesDialog::ClearHistory;
        build_view(now);
        break;
    case LibraryAction::SetSort:
        ui.track_sort = command.byte;
        ui.track_ascending = command.second != 0;
        // A new order puts other rows at the old position, so the list returns to the top and the
        // layout made for the old order is dropped.
        ui.scroll = 0;
        ui.layout.reset();
        ui.needs_redraw = true;
        break;
    default:
        // Tags from StepEffect upwards belong to the visualizer, so the numbering of both enums
        // matters: a library action placed at or above that value without its own case would end
        // up there.
        if (command.tag >= static_cast<uint8_t>(ui::VisualizerAction::StepEffect))
            run_visualizer_action(host, command, now);
        break;  // 21 and 22 do nothing here
    }
}

// Fills the tag form for one track or an album and opens it; nothing is written here. The answers
// come back through take_form_answers. Ids the library doesn't know are skipped, and if none
// remain no form opens.
void App::edit_tags(const ui::LibraryItem& item, int64_t now) {
    std::vector<const library::Track*> tracks;
    for (const uint32_t id : tag_target_track_ids(library, item))
        if (const library::Track* t = library.track(id)) tracks.push_back(t);
    if (tracks.empty()) return;
    // One tag edit at a time: while a save is pending, a new form is refused with a status
    // message.
    if (pending_tag_edit) {
        ui.set_status("Still saving the last edit", now);
        return;
    }
    using F = ui::TagFormField;
    const library::Track& first = *tracks.front();
    ui::TagFormRequest r;
    const auto root = track_root_path(library, first);
    // The check uses the folder of the first track, and an empty path if that folder is unknown.
    // Its result goes into the form with the fields.
    r.root_error = host::roots::check_root_writable(root.value_or(""));
    const auto year = [](const library::Track& t) { return decimal_or_empty(t.year); };
    const auto disc_total = [](const library::Track& t) { return decimal_or_empty(t.disc_total); };
    // An album form offers only fields that tracks can share, so title and track numbers are left
    // out. Fields whose values differ between tracks start empty and are marked as mixed.
    if (item.kind == 2) {
        const library::Album* album = library.index.album(item.id);
        r.heading = "Edit album tags";
        r.subtitle = (album ? album->name : std::string()) + " \u00b7 " + count_label(tracks.size(), "song", "songs");
        r.fields = {shared_field(F::Artist, tracks, [](const library::Track& t) { return t.artist; }),
                    shared_field(F::Album, tracks, [](const library::Track& t) { return t.album; }),
                    shared_field(F::AlbumArtist, tracks, [](const library::Track& t) { return t.album_artist; }),
                    shared_field(F::Genre, tracks, [](const library::Track& t) { return t.genre; }),
                    shared_field(F::Year, tracks, year), shared_field(F::DiscTotal, tracks, disc_total)};
        r.album = true;
        r.target_id = item.id;
    } else {
        r.heading = "Edit tags";
        r.subtitle = std::string(library::path_file_name(first.rel_path));
        r.fields = {{F::Title, first.title},
                    {F::Artist, first.artist},
                    {F::Album, first.album},
                    {F::AlbumArtist, first.album_artist},
                    {F::Genre, first.genre},
                    {F::TrackNumber, decimal_or_empty(first.track_no)},
                    {F::TrackTotal, decimal_or_empty(first.track_total)},
                    {F::DiscNumber, decimal_or_empty(first.disc_no)},
                    {F::DiscTotal, disc_total(first)},
                    {F::Year, year(first)}};
        r.target_id = first.id;
    }
    // The cover shown is that of the first track that has one; art 0 means no cover.
    const auto with_art = std::ranges::find_if(tracks, [](const library::Track* t) { return t->art != 0; });
    r.cover = with_art == tracks.end() ? 0 : (*with_art)->art;
    // A picture chosen for an earlier form must not carry over into this one.
    picked_cover.reset();
    ui.open_tag_form(std::move(r));
}

// Playlists hold library tracks only: what else the selection (or the queue) held is left
// out, and said, and a selection with none of them makes no playlist.
void App::make_playlist(const ui::PlaylistPrompt& prompt, int64_t now) {
    const bool from_selection = prompt.pending.kind != ui::no_item_kind;
    const auto ids = from_selection ? library_item_track_ids(*this, prompt.pending) : std::vector<uint32_t>{};
    const auto tracks = size_t(std::ranges::count_if(ids, [&](uint32_t id) { return library.track(id) != nullptr; }));
    // The ids of a queue selection can be fewer than its entries, so the queue itself is counted.
    // With 5 entries of which 3 are library tracks, offered is 5 and 2 are reported as left out.
    const size_t offered = prompt.pending.kind == queue_item_kind ? queue.entries().size() : ids.size();
    // Both counts are unsigned, so the comparison keeps the subtraction from wrapping round to a
    // huge number.
    const size_t left_out = offered > tracks ? offered - tracks : 0;
    // Needs left_out as well: a prompt without a selection has 0 of both and still goes on to make
    // an empty playlist.
    if (tracks == 0 && left_out > 0) {
        ui.set_status(left_out == 1 ? std::string("Made no playlist: the one entry isn't a library track.")
                                    : "Made no playlist: none of the " + std::to_string(left_out) + " entries is a library track.",
                      now);
        return;
    }
    const uint32_t id = library.create_playlist(prompt.text);
    if (from_selection) library.add_to_playlist(id, ids);
    // Looked up again so that the status shows the name as stored in the library.
    const library::Playlist* made = find_playlist(library, id);
    if (!made) return;
    std::string status = "Made playlist " + made->name;
    if (left_out == 1) status += ". Left out 1 entry that isn't a library track.";
    else if (left_out > 1) status += ". Left out " + std::to_string(left_out) + " entries that aren't library tracks.";
    ui.set_status(std::move(status), now);
}

// Handles what the UI's forms have left behind. Tag saves go first, because pending_tag_edit is
// read right after them to decide whether the form still has a save to wait for.
void App::take_form_answers(host::DesktopHost& host, int64_t now) {
    // exchange empties the list before the loop starts, so each request is handled once and the
    // loop isn't disturbed if a new one is added meanwhile.
    for (const ui::TagSaveRequest& r : std::exchange(ui.tag_saves, {}))
        save_tag_edit(r.target_kind, r.target_id, r.changes, r.cover_choice, now);
    // A save that found nothing to change leaves the form nothing to wait for.
    if (!pending_tag_edit) ui.end_tag_save(std::nullopt);
    if (std::exchange(ui.cover_pick_wanted, false)) host_requests.emplace_back(host::request::ChooseCoverPicture{});
    const auto answers = std::exchange(ui.prompt_answers, {});
    for (const ui::PromptAnswer& answer : answers) {
        const ui::PlaylistPrompt& p = answer.prompt;
        // A rename keeps the playlist's id and changes only its name; other answers make a new
        // playlist.
        if (p.rename) {
            library.rename_playlist(p.playlist_id, p.text);
        } else {
            make_playlist(p, now);
        }
        save_playlists(host);
    }
    // The layout is dropped and a redraw asked for once, after all answers, since they can change
    // the playlists and names on show.
    if (!answers.empty()) {
        ui.layout.reset();
        view_dirty = redraw_needed = true;
    }
}

}  // namespace kwz::app
