#pragma once
// The help texts: the keyboard-shortcut page's sections (generated from the shortcut table
// and merged with fixed rows), its tips, the About sentence, and the tooltip texts of the
// player controls, the side rail, dialogs and the audio panel.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kwz-ui/src/command.h"
#include "kwz-ui/src/view.h"
#include "kwz-ui/src/actions.h"

namespace kwz::ui::help {

struct HelpRow {
    std::string keys;  // one key label, or several joined by " / "
    std::string description;
    friend bool operator==(const HelpRow&, const HelpRow&) = default;
};

struct HelpSection {
    std::string name;
    std::vector<HelpRow> rows;
};

struct FixedRow {
    std::string_view keys, description, section;
    bool needs_tag_editing = false;
};

// Playback, Library, Visualizer, App, Mouse and touch, in that order.
std::vector<HelpSection> sections(bool tag_editing, bool can_quit);
// The section and description of a command; none for commands the page does not list.
std::optional<std::pair<std::string, std::string>> command_text(const ui::UiCommand& command);
// Adds a key to the row of the same description in the named section, or a new row.
void append_key_alias(std::vector<HelpSection>& sections, std::string_view section, std::string_view keys,
                      std::string_view description);
const std::vector<FixedRow>& fixed_rows();
std::vector<std::string> tips(bool can_quit);

// (text, key hint) pairs.
using Tip = std::pair<std::string, std::string>;
// A player control by its chrome region kind; `library` says the library is shown and
// `page` is its current page.
Tip chrome_tooltip(uint8_t kind, const ui::ViewModel& view, bool library, uint8_t page);
Tip rail_tooltip(uint8_t index);
// The seek bar and the volume slider (the volume in percent, rounded half up), in the player
// and in the library's bar.
Tip seek_tooltip();
Tip volume_tooltip(float volume);
// An audio-panel row by its id (0 to 6); none past the table.
std::optional<Tip> audio_panel_tooltip(uint8_t row);
// A dialog row: its label, with ". " and the description when there is one.
std::string dialog_row_text(std::string_view label, std::string_view description);
// A dialog button by its label.
std::string dialog_button_text(std::string_view label);

struct AboutWord {
    std::string text;
    bool link = false;
    uint8_t link_id = 0;
    bool joined = false;  // no space before it
};
// The About page's feedback sentence; the wide form adds the two addresses.
std::vector<AboutWord> about_text(bool compact);

}  // namespace kwz::ui::help
