// The update dialog: where the self-update stands and the next step, rebuilt from the
// update status at every view rebuild.
#include "kwz-app/src/lib.h"

namespace kwz::app {
namespace {

using C = UpdateView::Code;
using A = SettingsAction;

// Puts the value in place of the first "{}" only. The result is not searched again, so braces
// inside the value stay as they are, and a pattern without "{}" comes back unchanged.
std::string fill(std::string_view pattern, std::string_view value) {
    std::string out(pattern);
    if (const size_t at = out.find("{}"); at != std::string::npos) out.replace(at, 2, value);
    return out;
}

// Progress in tenths of a percent; 0 without a total.
uint16_t per_mille(uint64_t done, uint64_t total) {
    if (total == 0) return 0;
    // The product is taken in 128 bits because a large byte count times 1000 can overflow 64.
    // Capping done at total keeps the result at 1000 or less, which fits the 16-bit return type.
    const auto wide = static_cast<unsigned __int128>(std::min(done, total)) * 1000 / total;
    return static_cast<uint16_t>(wide);
}

}  // namespace

// Picks title, text and buttons by the update code, then adds the pending message and the
// switches. Besides returning the panel it rewrites row_actions and toggle_rows, which must stay
// in step with the panel's buttons and switches, index by index.
ServicesPanel App::build_update_dialog() {
    const UpdateView& u = services_snapshot.update;
    const std::string& current = services_snapshot.version;
    ServicesPanel panel;
    panel.title = "Updates";
    if (update_from_settings) panel.back = "Settings";
    // Each button is kept with its action until the end, so a case cannot add one without the
    // other.
    std::vector<std::pair<DialogButton, A>> buttons;
    const auto button = [&](std::string label, bool primary, A action) {
        buttons.push_back({DialogButton{std::move(label), primary, true}, action});
    };
    switch (u.code) {
    case C::Idle:
    case C::UpToDate:
        panel.paragraphs = {fill(u.code == C::Idle ? "You are running Sonderquay {}." : "Sonderquay {} is the newest version.",
                                 current)};
        button("Check for updates", true, A::CheckForUpdates);
        button("Close", false, A::Close);
        break;
    case C::Checking:
        panel.paragraphs = {"Checking for a newer version\u2026"};
        button("Close", false, A::Close);
        break;
    case C::Elsewhere:
        // The meaning of u.text depends on the code: a whole paragraph here and in Failed, but a
        // version number in Available and ReadyToRestart.
        panel.paragraphs = {fill("You are running Sonderquay {}.", current), u.text};
        button("Close", true, A::Close);
        break;
    case C::Available:
        panel.title = fill("Sonderquay {} is available", u.text);
        // With advice present the dialog shows that text and offers no Update button, so Close
        // becomes the primary one. Skipping the version is possible either way.
        if (u.advice) {
            panel.paragraphs = {fill("You have {}.", current), *u.advice};
            button("Close", true, A::Close);
        } else {
            panel.paragraphs = {fill("You have {}. The update is downloaded, checked against the release signature and "
                                     "installed in place.",
                                     current)};
            button("Update now", true, A::UpdateNow);
            button("Later", false, A::Close);
        }
        button("Skip this version", false, A::SkipVersion);
        break;
    case C::Downloading:
        panel.title = fill("Downloading Sonderquay {}", services_snapshot.offered_version);
        panel.progress = per_mille(u.done, u.total);
        // Whole percent, rounded down: 1,500,000 of 4,000,000 bytes is 375 per mille and shows
        // "37%". "100%" therefore appears only once done has reached total.
        panel.paragraphs = {std::to_string(*panel.progress / 10) + "%"};
        button("Cancel", false, A::CancelDownload);
        break;
    // This state adds no buttons, and the switches are left out below, so the panel offers no
    // action while the update is put in place.
    case C::Installing:
        panel.title = fill("Installing Sonderquay {}", services_snapshot.offered_version);
        panel.paragraphs = {"Checking the signature and putting the update in place\u2026"};
        break;
    case C::ReadyToRestart:
        panel.title = "Restart to finish updating";
        panel.paragraphs = {fill("Sonderquay {} is installed. Restart to start using it.", u.text)};
        button("Restart now", true, A::RestartNow);
        button("Later", false, A::Close);
        break;
    case C::Failed:
        panel.title = "Update problem";
        panel.paragraphs = {u.text};
        button("Check for updates", true, A::CheckForUpdates);
        button("Close", false, A::Close);
        break;
    }
    if (panel_message) panel.paragraphs.push_back(*panel_message);
    // The previous build's actions must go first, or the new buttons would be paired with old
    // entries.
    row_actions.clear();
    for (auto& [b, action] : buttons) {
        panel.buttons.push_back(std::move(b));
        row_actions.push_back(action);
    }
    // Cleared outside the condition, so that no toggles from an earlier build remain while
    // downloading or installing, when the panel has no switches.
    toggle_rows.clear();
    if (u.code != C::Downloading && u.code != C::Installing) {
        if (services_snapshot.can_update) {
            panel.switches.push_back({"Check for updates automatically", "At most once a day. It only asks for the version file.",
                                      settings.auto_check});
            toggle_rows.push_back({SettingsToggle::AutoCheck, 0});
        }
        // Either switch can be missing, so a position has no fixed meaning: without the automatic
        // check, this one is row 0. Each push to switches therefore needs its matching push to
        // toggle_rows.
        if (services_snapshot.menu_status != host::services::menu_not_applicable) {
            panel.switches.push_back({"Show in the app menu", "A launcher entry and icons for this AppImage.",
                                      services_snapshot.menu_status == host::services::menu_present});
            toggle_rows.push_back({SettingsToggle::MenuEntry, 0});
        }
    }
    return panel;
}

}  // namespace kwz::app
