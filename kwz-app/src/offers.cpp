// The update check and integration offers, once per frame.
#include <chrono>
#include <cstdlib>

#include "kwz-app/src/lib.h"
#include "kwz-app/src/messages.h"

namespace kwz::app {
namespace {

using C = UpdateView::Code;
constexpr int64_t day = 86'400;
constexpr int64_t second_us = 1'000'000;

// Unset, empty and "0" all allow offers. Any other value turns them off, so "false" does too.
bool offers_allowed() {
    const char* value = std::getenv("KWZ_NO_OFFERS");
    return !value || !*value || std::string_view(value) == "0";
}

// In seconds. A last check of 0 counts as not checked yet, and one later than now means the clock
// was set back; both are due at once, so a wrong clock can't put checks off for long. Otherwise
// 86,399 s since the last check is too soon and 86,400 s is due.
bool check_due(int64_t last_check, int64_t now) { return last_check == 0 || now < last_check || now - last_check >= day; }

}  // namespace

int64_t system_unix_seconds() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    return std::max<int64_t>(0, std::chrono::duration_cast<std::chrono::seconds>(since).count());
}

std::string count_label(size_t n, std::string_view singular, std::string_view plural) {
    return std::to_string(n) + " " + std::string(n == 1 ? singular : plural);
}

std::string and_list(const std::vector<std::string>& names) {
    std::string out;
    // The test for the first name comes before the test for the last, so a lone name gets no " and
    // " in front. Three names take "", ", " and " and " in turn; an empty list gives an empty
    // text.
    for (size_t i = 0; i < names.size(); ++i) out += (i == 0 ? "" : i + 1 == names.size() ? " and " : ", ") + names[i];
    return out;
}

uint8_t App::cached_menu_status(host::services::DesktopServices& services, int64_t now) {
    // update_offers asks each frame, but the desktop is queried again once a full second has
    // passed; frames in between get the stored answer.
    if (!services.menu_status_at || now - *services.menu_status_at >= second_us) {
        services.menu_status = services.menu_entry_status();
        services.menu_status_at = now;
    }
    return services.menu_status;
}

void App::start_update_check(host::services::DesktopServices& services) {
    if (services.notice) services.elsewhere_check = true;
    else services.updater.start_check();
}

void App::update_offers(host::DesktopHost& host, int64_t now) {
    if (!host.services) {
        services_snapshot.has_services = false;
        return;
    }
    auto& services = *host.services;
    // A cache tool the desktop services had to stop, told once.
    for (const std::string& note : services.take_notes()) ui.set_status(messages::status_sentence(note), now);
    ServicesSnapshot next;
    next.version = services.version;
    next.update = services.update_status();
    next.menu_status = cached_menu_status(services, now);
    next.note = services.default_player_note();
    next.offers_allowed = offers_allowed();
    next.has_services = next.can_update = true;
    // The snapshot is built anew, so the version last offered is carried over by hand; it stays
    // known after the update status has moved on.
    next.offered_version = services_snapshot.offered_version;
    if (next.update.code == C::Available || next.update.code == C::ReadyToRestart) next.offered_version = next.update.text;

    bool save = false;
    const int64_t unix_now = unix_clock();
    if (check_due(settings.last_check, unix_now) && next.update.code == C::Idle && settings.auto_check &&
        !offers.auto_checked) {
        // Set before any result is in: a run makes one automatic check at most, and a failed one
        // also waits a day, since its time is saved now.
        offers.auto_check_pending = offers.auto_checked = true;
        settings.last_check = unix_now;
        save = true;
        start_update_check(services);
        // The status above was read before the check began, so this frame shows the new state
        // itself.
        next.update = {C::Checking};
    }
    bool show_update = false;
    if (offers.auto_check_pending) {
        // An automatic check without a find stays quiet: its result is put back to idle, where a
        // check the user started would show it.
        if (next.update.code == C::UpToDate || next.update.code == C::Failed) {
            offers.auto_check_pending = services.elsewhere_check = false;
            services.updater.refresh_snapshot();
            next.update = {C::Idle};
        } else if (next.update.code == C::Available) {
            offers.auto_check_pending = false;
            if (next.update.text != settings.skipped && next.update.text != offered_mark) {
                offered_mark = next.update.text;
                show_update = true;
            }
        }
    }
    if (next.update.code == C::ReadyToRestart && offered_mark != "ready") {
        offered_mark = "ready";
        show_update = show_update || services_dialog == ServicesDialog::None;
    }
    if (!offers.menu_offer_considered && next.menu_status != host::services::menu_not_applicable) {
        // Settled once per run, as soon as the menu status applies, even if another dialog keeps
        // the offer from showing.
        offers.menu_offer_considered = true;
        if (next.menu_status == host::services::menu_absent && !show_update &&
            settings.integration == OfferState::Ask && services_dialog == ServicesDialog::None) {
            services_dialog = ServicesDialog::AppMenuOffer;
        } else if (next.menu_status == host::services::menu_present && settings.integration == OfferState::Ask) {
            settings.integration = OfferState::Done;
            save = true;
        }
    }
    if (show_update && services_dialog == ServicesDialog::None) services_dialog = ServicesDialog::Update;
    // The flag is set inside, so this offer waits behind an open dialog and is considered in a
    // later frame.
    if (!offers.player_offer_considered && services_dialog == ServicesDialog::None && next.offers_allowed && next.note) {
        offers.player_offer_considered = true;
        if (settings.default_player == OfferState::Ask) {
            kind_ticks = default_kind_ticks();
            services_dialog = ServicesDialog::DefaultPlayerOffer;
        }
    }
    services_snapshot = std::move(next);
    if (save) save_app_settings(host);
}

}  // namespace kwz::app
