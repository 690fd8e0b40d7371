// Play-list files the user picked or dropped become library playlists.
#include <algorithm>

#include "kwz-app/src/lib.h"
#include "kwz-app/src/messages.h"
#include "kwz-core/src/text.h"

namespace kwz::app {

// An entry without a track counts as missing. With 10 entries of which 3 have no track, the text
// ends in ": 3 missing of 10"; an empty playlist has none missing and gives "(0 tracks)".
std::string imported_text(const library::Playlist& playlist) {
    const size_t total = playlist.entries.size();
    const auto missing = std::ranges::count_if(playlist.entries, [](const auto& e) { return !e.track; });
    if (missing == 0)
        return "Imported " + playlist.name + " (" + std::to_string(total) + (total == 1 ? " track)" : " tracks)");
    return "Imported " + playlist.name + ": " + std::to_string(missing) + " missing of " + std::to_string(total);
}

void App::import_picked_files(host::DesktopHost& host, int64_t now) {
    if (!background_tasks.empty()) background_tasks.poll_all();
    // The exchange empties the inbox before the first file is handled, so no file is imported
    // again on the next call.
    for (const PickedFile& file : std::exchange(*picked_file_inbox, {})) {
        if (!file.bytes) {
            ui.set_status(messages::couldnt_open(file.name, file.bytes.error()), now);
            continue;
        }
        const uint32_t id =
            library.import_playlist(title_from_file_name(file.name), core::utf8_lossy(*file.bytes), file.folder);
        // The import returns just an id, so the playlist is looked up for its name and entries;
        // without a match only the status is skipped.
        const auto playlist = std::ranges::find(library.playlists, id, &library::Playlist::id);
        if (playlist != library.playlists.end()) ui.set_status(imported_text(*playlist), now);
        save_playlists(host);
        // Done for each imported file, so after several the last one's detail is the last opened.
        ui.show_page(ui::page::playlists);
        ui.open_detail(static_cast<uint32_t>(ui::DetailKind::Playlist), id);
    }
}

}  // namespace kwz::app
