#pragma once
// The services dialogs: Settings, the theme page, the default-player and app-menu offers and
// the clear-history confirmation, described afresh from the application's state each time
// the view is rebuilt, with the action of each button and the setting of each switch row.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kwz-ui/src/view.h"

namespace kwz::app {

class App;

// Which dialog is open.
enum class ServicesDialog : uint8_t {
    DefaultPlayerPage = 0,  // opened from Settings
    DefaultPlayerOffer = 1,
    Update = 2,
    AppMenuOffer = 3,
    Settings = 4,
    ThemePage = 5,
    ClearHistory = 7,
    None = 255,
};

// What a button does (numbers as stored beside the dialog).
namespace settings_action {
inline constexpr uint8_t close = 4, no_thanks = 7, clear_history = 8, audio_settings = 9, theme = 10,
                         default_player = 11, menu_entry = 12, check_updates = 13, viz_order = 14, viz_cycle_time = 15,
                         register_kinds = 16, tick_all = 17, preview = 18, apply = 19, reset = 20, none = 255;
}

// What a switch row stands for; the argument is the file-kind row of kind 5.
enum class SettingsToggle : uint8_t { AutoCheck = 0, MenuEntry, Tooltips, VizCycle, HistoryPaused, FileKind };
struct ToggleRow {
    SettingsToggle kind = SettingsToggle::Tooltips;
    uint8_t argument = 0;
};

// How the host's desktop services stand, as far as the dialogs read them.
struct DefaultPlayerNote {
    std::string text;
    bool sets_default_directly = false;
};
struct ServicesSnapshot {
    std::string version;  // the running version; empty while the host never had services
    std::optional<DefaultPlayerNote> default_player_note;
    bool has_services = false;  // the host has desktop services
    bool can_update = false;    // the installation can update itself
    uint8_t menu_status = 0;    // app-menu entry: 0 not applicable, 1 absent, 2 present
};

inline constexpr size_t theme_paste_limit = 400'000;  // characters

// One tick per file-kind row, all set.
std::vector<bool> default_kind_ticks();

// The open dialog as the screens draw it, or none; rewrites the row actions and toggles.
std::optional<ui::ServicesPanel> build_services_panel(App& app);

// "30 s", "5 min".
std::string cycle_time_text(uint16_t seconds);
// What the paste box shows of its text: the text itself, or a count for long or many lines.
std::string paste_box_text(std::string_view paste);
// Appends pasted text: tabs and line feeds kept, other controls dropped, up to the limit.
void append_pasted(std::string& box, std::string_view pasted);

}  // namespace kwz::app
