/*
 * Builds the panel for whichever services dialog is open, and handles opening, leaving and pasting
 * into these dialogs. build_services_panel picks a page function by services_dialog, and that
 * function fills a Builder with what is drawn and, in parallel lists, what each button or switch
 * stands for. The drawn part is returned, while the lists go to row_actions and toggle_rows on
 * App, where toggle_settings_row finds a switch by its index. The App methods change that state
 * and then call build_view, except open_theme_page, which leaves the rebuild to its caller.
 */
#include "kwz-app/src/services.h"

#include <algorithm>

#include "kwz-app/src/lib.h"
#include "kwz-core/src/text.h"
#include "kwz-demux/src/file_kinds.h"
#include "kwz-ui/src/text.h"

namespace kwz::app {
namespace {

// paste_box_text shows a single line of up to this many characters as it is, and gives a count for
// anything longer.
constexpr size_t paste_shown_chars = 120;

// A panel and the actions and toggles of its buttons and rows, built together.
struct Builder {
    ServicesPanel panel;
    // Entry i belongs to panel.buttons[i], so a button has to be added through button(); pushing
    // one straight into the panel would shift the actions of those after it.
    std::vector<SettingsAction> actions;
    // Entry i belongs to panel.switches[i] in the same way, kept in step by row().
    std::vector<ToggleRow> toggles;

    void button(std::string label, SettingsAction action, bool primary = false, bool enabled = true) {
        panel.buttons.push_back({std::move(label), primary, enabled});
        actions.push_back(action);
    }
    void row(std::string label, std::string description, bool on, SettingsToggle kind, uint8_t argument = 0) {
        panel.switches.push_back({std::move(label), std::move(description), on});
        toggles.push_back({kind, argument});
    }
    // The message line alone with a Close button.
    void message_only(const std::string& message) {
        // Assigning drops any paragraphs added before, while the title and the compact flag set by
        // the page stay.
        panel.paragraphs = {message};
        button("Close", SettingsAction::Close, true);
    }
};

// Counts characters, not bytes, by letting next_char move pos forward: "é" takes two bytes in
// UTF-8 but counts as one.
size_t char_count(std::string_view text) {
    size_t n = 0;
    for (size_t pos = 0; pos < text.size(); ++n) ui::text::next_char(text, pos);
    return n;
}

void settings_page(const App& app, Builder& b) {
    const ServicesSnapshot& snap = app.services_snapshot;
    const AppSettings& s = app.settings;
    b.panel.title = "Settings";
    b.panel.compact = true;
    b.panel.paragraphs.push_back("Sonderquay " + (snap.version.empty() ? std::string(build_version) : snap.version));
    if (app.panel_message) b.panel.paragraphs.push_back(*app.panel_message);
    using A = SettingsAction;
    b.button("Audio settings\u2026", A::AudioSettings);
    b.button("Theme\u2026", A::Theme);
    b.button(s.viz_random ? "Visualizer order: random" : "Visualizer order: in turn", A::VizOrder);
    b.button("Visualizer cycle time: " + cycle_time_text(s.viz_secs), A::VizCycleTime);
    if (snap.note) b.button("Set as default media player\u2026", A::DefaultPlayerPage);
    // At most one of the next two buttons appears, and a status that is neither absent nor present
    // shows none. Both send the same action, so the label alone tells the user which way it goes.
    if (snap.menu_status == host::services::menu_absent) b.button("Add to app menu", A::ToggleMenuEntry);
    if (snap.menu_status == host::services::menu_present) b.button("Remove from app menu", A::ToggleMenuEntry);
    if (snap.can_update) b.button("Check for updates\u2026", A::CheckFromSettings);
    b.button("Close", A::Close, true);
    b.row("Show tooltips", "A note on what a control does, with its key, when the pointer rests on it or the keyboard reaches it.",
          s.tooltips, SettingsToggle::Tooltips);
    b.row("Change the visualizer's effect by itself",
          "Shift+V on the visualizer does the same. Reduced motion keeps it still.", s.viz_cycle,
          SettingsToggle::VizCycle);
    b.row("Pause history",
          "Plays are not recorded while this is on. What is already in History stays until you clear it.",
          s.history_paused, SettingsToggle::HistoryPaused);
    // Runs after the buttons are complete, because the focus is an index into them. An action
    // whose button is not shown this time leaves the panel's focus as it was.
    if (app.focus_action) {
        const auto it = std::ranges::find(b.actions, *app.focus_action);
        if (it != b.actions.end()) b.panel.focus = size_t(it - b.actions.begin());
    }
}

void default_player_page(App& app, Builder& b, bool offer) {
    b.panel.title = offer ? "Make Sonderquay your default media player?" : "Set as default media player";
    b.panel.compact = true;
    // A message takes the place of the whole question, leaving Close as the one button.
    if (app.panel_message) return b.message_only(*app.panel_message);
    const auto& note = app.services_snapshot.note;
    b.panel.paragraphs.push_back("Choose the kinds of files Sonderquay should open. Everything is ticked to start with.");
    if (note && !note->text.empty()) b.panel.paragraphs.push_back(note->text);
    // Ticks live on App so that they survive a rebuild of the view. A list of the wrong length,
    // such as an empty one, is replaced by all ticks set, which also keeps the indexing below in
    // range.
    if (app.kind_ticks.size() != demux::FILE_KINDS.size()) app.kind_ticks = default_kind_ticks();
    for (size_t i = 0; i < demux::FILE_KINDS.size(); ++i)
        b.row(std::string(demux::FILE_KINDS[i].description), "", app.kind_ticks[i], SettingsToggle::FileKind,
              uint8_t(i));
    // With no kind ticked the main button is disabled. With some but not all ticked, any is true
    // and all is false, so the second button reads "Check all".
    const bool any = std::ranges::find(app.kind_ticks, true) != app.kind_ticks.end();
    const bool all = std::ranges::find(app.kind_ticks, false) == app.kind_ticks.end();
    b.button(note && note->sets_default_directly ? "Set as default" : "Continue", SettingsAction::SetAsDefault, true,
             any);
    b.button(all ? "Uncheck all" : "Check all", SettingsAction::CheckAll);
    // The offer can be declined, while the page reached from Settings has a way back instead.
    if (offer) b.button("No thanks", SettingsAction::NoThanks);
    else b.panel.back = "Settings";
}

void app_menu_offer(const App& app, Builder& b) {
    b.panel.title = "Add Sonderquay to the app menu?";
    if (app.panel_message) return b.message_only(*app.panel_message);
    b.panel.paragraphs = {
        "Sonderquay is running from an AppImage file. Add it to your applications menu to start it like any other app "
        "and to pick it for opening media files.",
        "You can add or remove it later in Settings."};
    b.button("Add to the app menu", SettingsAction::AddToMenu, true);
    b.button("No thanks", SettingsAction::NoThanks);
}

void clear_history(Builder& b) {
    b.panel.title = "Clear history?";
    b.panel.paragraphs = {
        "This forgets every song and video you played, with the play counts and last-played dates. Your library, "
        "favorites and playlists stay as they are. It cannot be undone."};
    b.button("Clear history", SettingsAction::ClearHistory, true);
    b.button("Cancel", SettingsAction::Close);
}

void theme_page(const App& app, Builder& b) {
    b.panel.title = "Theme";
    b.panel.back = "Settings";
    b.panel.paragraphs = {
        "Now: " + (app.active_theme ? app.active_theme->name : std::string("Glimmerfen")) + ".",
        "Paste the link to a Claude Design system, or its CSS. Sonderquay reads its colors and corner radius, checks "
        "that everything stays readable, and shows you the result before you keep it."};
    b.panel.paragraphs.insert(b.panel.paragraphs.end(), app.theme_notes.begin(), app.theme_notes.end());
    // The box may show just a count; theme_paste itself keeps the full text.
    b.panel.input = InputBox{"Link or CSS", paste_box_text(app.theme_paste), "https://\u2026 or :root { --background: #\u2026 }"};
    const bool fetching = !app.theme_fetches.empty();
    const bool previewing = app.preview_theme.has_value();
    // Preview is the primary button until a preview exists, then Apply takes over and becomes
    // enabled. Preview cannot be pressed again while a fetch is running.
    b.button(fetching ? "Fetching\u2026" : "Preview", SettingsAction::PreviewTheme, !previewing, !fetching);
    b.button("Apply", SettingsAction::ApplyTheme, previewing, previewing);
    b.button("Reset to Glimmerfen", SettingsAction::ResetTheme);
    b.button("Close", SettingsAction::Close);
}

}  // namespace

std::vector<bool> default_kind_ticks() { return std::vector<bool>(demux::FILE_KINDS.size(), true); }

// Minutes are whole, so 90 would read "1 min"; the cycle times that the settings reader accepts
// from 60 up are exact multiples of a minute.
std::string cycle_time_text(uint16_t seconds) {
    return seconds < 60 ? std::to_string(seconds) + " s" : std::to_string(seconds / 60) + " min";
}

std::string paste_box_text(std::string_view paste) {
    const size_t chars = char_count(paste);
    const size_t feeds = size_t(std::ranges::count(paste, '\n'));
    if (chars <= paste_shown_chars && feeds == 0) return std::string(paste);
    // Text after the last line feed counts as one more line: "a\nb" and "a\nb\n" both have two.
    const size_t lines = feeds + (paste.ends_with('\n') ? 0 : 1);
    return std::to_string(chars) + " characters pasted (" + std::to_string(lines) + " lines)";
}

void append_pasted(std::string& box, std::string_view pasted) {
    // Counted once and then kept up by hand, since recounting the whole box for each character
    // would make a long paste slow.
    size_t chars = char_count(box);
    for (size_t pos = 0; pos < pasted.size() && chars < theme_paste_limit;) {
        const char32_t c = ui::text::next_char(pasted, pos);
        // A dropped control character does not use up any of the limit.
        if (ui::text::is_control(c) && c != U'\t' && c != U'\n') continue;
        core::append_utf8(box, c);
        ++chars;
    }
}

std::optional<ServicesPanel> build_services_panel(App& app) {
    using D = ServicesDialog;
    const D open = app.services_dialog;
    if (open == D::None) return std::nullopt;
    // Without desktop services just these three dialogs can stay open. Any other is closed in the
    // state too, so that it does not linger for the next rebuild.
    if (!app.services_snapshot.has_services && open != D::Settings && open != D::ThemePage && open != D::ClearHistory) {
        app.services_dialog = D::None;
        return std::nullopt;
    }
    Builder b;
    switch (open) {
    case D::Settings: settings_page(app, b); break;
    case D::ThemePage: theme_page(app, b); break;
    case D::ClearHistory: clear_history(b); break;
    case D::DefaultPlayerPage:
    case D::DefaultPlayerOffer: default_player_page(app, b, open == D::DefaultPlayerOffer); break;
    case D::AppMenuOffer: app_menu_offer(app, b); break;
    // Returning here skips the moves below, which would replace the rows it recorded with the
    // empty lists of b.
    case D::Update: return app.build_update_dialog();  // records its own rows
    case D::None: break;
    }
    // Stored together with the panel they describe; a stale list would tie a button to the action
    // of an earlier dialog.
    app.row_actions = std::move(b.actions);
    app.toggle_rows = std::move(b.toggles);
    return std::move(b.panel);
}

void App::open_settings(int64_t now) {
    panel_message.reset();
    services_dialog = ServicesDialog::Settings;
    // Forgets the button of an earlier visit, so that settings_page sets no focus of its own.
    focus_action.reset();
    build_view(now);
}

void App::open_settings_at_audio(int64_t now) {
    // Set before build_view, because settings_page reads it to put the focus on the audio button.
    focus_action = SettingsAction::AudioSettings;
    panel_message.reset();
    services_dialog = ServicesDialog::Settings;
    build_view(now);
}

// Goes back to Settings from the four dialogs named below and does nothing in the others.
// focus_action is left alone, so after the theme page the focus returns to the button that opened
// it.
void App::services_back(int64_t now) {
    using D = ServicesDialog;
    const D open = services_dialog;
    if (open != D::DefaultPlayerPage && open != D::DefaultPlayerOffer && open != D::Update && open != D::ThemePage)
        return;
    // Runs while services_dialog still names the theme page, before the switch to Settings.
    if (open == D::ThemePage) theme_ui::leave_theme_page(*this);
    panel_message.reset();
    update_from_settings = false;
    services_dialog = D::Settings;
    build_view(now);
}

// Drops the notes, preview and fetch state of an earlier visit before showing the page.
// theme_paste is not touched here.
void App::open_theme_page() {
    theme_notes.clear();
    preview_theme.reset();
    theme_fetches.clear();
    theme_sources.clear();
    too_many_sheets = false;
    remembered_css.reset();
    services_dialog = ServicesDialog::ThemePage;
}

void App::theme_paste_char(uint32_t code_point, int64_t now) {
    if (services_dialog != ServicesDialog::ThemePage) return;
    // A typed line feed or tab is refused, unlike a pasted one. The limit counts characters, so
    // the byte length may be larger.
    if (!ui::text::is_control(char32_t(code_point)) && char_count(theme_paste) < theme_paste_limit)
        core::append_utf8(theme_paste, code_point);
    build_view(now);
}

void App::theme_paste_backspace(int64_t now) {
    if (services_dialog != ServicesDialog::ThemePage) return;
    // Back to the lead byte of the last character.
    size_t end = theme_paste.size();
    while (end > 0 && (uint8_t(theme_paste[end - 1]) & 0xC0) == 0x80) --end;
    // Removes the lead byte along with the continuation bytes passed over: for "é", bytes C3 A9,
    // end goes from 2 to 1 and the size becomes 0. An empty box stays empty.
    theme_paste.resize(end > 0 ? end - 1 : 0);
    build_view(now);
}

void App::theme_paste_text(std::string_view pasted, int64_t now) {
    if (services_dialog != ServicesDialog::ThemePage) return;
    // A link replaces what the box held, while other text is added to it, so CSS can be pasted in
    // several pieces.
    if (theme_ui::is_link(pasted)) theme_paste.clear();
    append_pasted(theme_paste, pasted);
    build_view(now);
}

}  // namespace kwz::app
