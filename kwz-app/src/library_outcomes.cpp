// What the library view left for the application after an event: playlists made or renamed
// through the name prompt, tag edits and cover-picture requests from the tag form.
#include "kwz-app/src/lib.h"
#include "kwz-ui/src/lib_ui/navigation.h"

namespace kwz::app {

void App::drain_outcomes(int64_t now) {
    auto outcomes = std::exchange(ui.outcomes, {});
    for (ui::UiOutcome& o : outcomes) {
        if (auto* made = std::get_if<ui::outcome::NewPlaylist>(&o)) {
            const uint32_t id = library.create_playlist(made->name);
            if (made->item.kind != ui::empty_playlist_kind)
                library.add_to_playlist(id, ui::library_item_track_ids(ui, made->item, library_context(), view));
            ui.set_status("Made playlist " + library.playlists.back().name, now);
            ui.layout.reset();
        } else if (auto* renamed = std::get_if<ui::outcome::RenamePlaylist>(&o)) {
            if (!renamed->name.empty()) library.rename_playlist(renamed->id, renamed->name);
            ui.layout.reset();
        } else if (std::holds_alternative<ui::outcome::PickCover>(o)) {
            host_requests.emplace_back(host::request::ChooseCoverPicture{});
        } else if (auto* edit = std::get_if<ui::outcome::TagEdit>(&o)) {
            tag_edits.push_back(std::move(*edit));
        }
    }
    if (!outcomes.empty()) view_dirty = redraw_needed = true;
}

}  // namespace kwz::app
