// Opening the playlist prompts and the tag form.
#include "kwz-ui/src/ui.h"

namespace kwz::ui {

// Assigning replaces a prompt that is already open, along with its typed text.
void Ui::open_name_prompt(const LibraryItem& pending) {
    playlist_prompt = PlaylistPrompt{.rename = false, .pending = pending, .playlist_id = 0, .text = {}};
    close_menus();
    needs_redraw = true;
}

void Ui::open_rename_prompt(uint32_t playlist_id, std::string name) {
    // A rename adds no item, so pending carries the kind that stands for none.
    playlist_prompt = PlaylistPrompt{.rename = true, .pending = {0xFFFFFFFF, 0, 0}, .playlist_id = playlist_id,
                                     .text = std::move(name)};
    close_menus();
    needs_redraw = true;
}

void Ui::open_tag_form(TagFormRequest request) {
    std::vector<std::string> values;
    // Copied before the request is moved into the form below; afterwards the fields would be gone.
    // This gives one value per field, in the same order.
    for (const TagFormRequest::Field& f : request.fields) values.push_back(f.text);
    tag_form = TagForm{.request = std::move(request), .cover_choice = cover_choice::keep, .cover_name = {},
                       .values = std::move(values), .focused = 0, .saving = false, .failure = std::nullopt};
    close_menus();
    needs_redraw = true;
}

void Ui::end_tag_save(std::optional<std::string> failure) {
    // A result that arrives once the form is closed, or when no save is running, is dropped.
    if (!tag_form || !tag_form->saving) return;
    needs_redraw = true;
    if (!failure) return tag_form.reset();
    // Makes the form editable again, with its texts kept for another try.
    tag_form->saving = false;
    tag_form->failure = std::move(failure);
}

void Ui::confirm_prompt() {
    if (!playlist_prompt) return;
    // Moved out before the reset, which would destroy it.
    PlaylistPrompt answer = std::move(*playlist_prompt);
    playlist_prompt.reset();
    answer.text = trimmed(answer.text);
    prompt_answers.push_back({std::move(answer)});
    needs_redraw = true;
}

}  // namespace kwz::ui
