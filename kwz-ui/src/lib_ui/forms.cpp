// Opening the playlist prompts and the tag form.
#include "kwz-ui/src/ui.h"

namespace kwz::ui {

void Ui::open_name_prompt(const LibraryItem& pending) {
    playlist_prompt = PlaylistPrompt{.rename = false, .pending = pending, .playlist_id = 0, .text = {}};
    prompt_open = true;
    close_menus();
    needs_redraw = true;
}

void Ui::open_rename_prompt(uint32_t playlist_id, std::string name) {
    playlist_prompt = PlaylistPrompt{.rename = true, .pending = {0xFFFFFFFF, 0, 0}, .playlist_id = playlist_id,
                                     .text = std::move(name)};
    prompt_open = true;
    close_menus();
    needs_redraw = true;
}

void Ui::open_tag_form(TagFormRequest request) {
    tag_form = TagForm{.request = std::move(request), .cover_choice = cover_choice::keep, .cover_name = {}};
    close_menus();
    needs_redraw = true;
}

}  // namespace kwz::ui
