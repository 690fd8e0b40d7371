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
enum class SettingsAction : uint8_t {
    CheckForUpdates = 0,
    UpdateNow,
    CancelDownload,
    RestartNow,
    Close,
    SkipVersion,
    AddToMenu,
    NoThanks,
    ClearHistory,
    AudioSettings,
    Theme,
    DefaultPlayerPage,
    ToggleMenuEntry,
    CheckFromSettings,
    VizOrder,
    VizCycleTime,
    SetAsDefault,
    CheckAll,
    PreviewTheme,
    ApplyTheme,
    ResetTheme,
};

// What a switch row stands for; the argument is the file-kind row of kind 5.
enum class SettingsToggle : uint8_t { AutoCheck = 0, MenuEntry, Tooltips, VizCycle, HistoryPaused, FileKind };
struct ToggleRow {
    SettingsToggle kind = SettingsToggle::Tooltips;
    uint8_t argument = 0;
    friend bool operator==(const ToggleRow&, const ToggleRow&) = default;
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
