// The application's side of the data folder: a damaged record is kept aside and told before
// anything replaces it, and what the folder should hold is written anew when its files went
// away while the program ran.
#include <algorithm>

#include "kwz-app/src/lib.h"

namespace kwz::app {
namespace {

constexpr int64_t write_back_settle = 2'000'000;

}  // namespace

bool App::keep_damaged_record(const host::DesktopHost& host, std::string_view key, std::string_view label,
                              std::string_view outcome, std::span<const uint8_t> bytes) {
    const auto copy = host::storage::keep_rejected(host.storage, key, bytes);
    std::string report = std::string(label) + " (" + std::string(outcome);
    if (copy) {
        report += "; its copy is " + copy->string() + ")";
    } else {
        // A value that could not be kept aside is never written over.
        held_keys.emplace(key);
        report += "; it could not be copied aside (" + copy.error() +
                  "), so it is left as it is and changes to it are not saved)";
    }
    // Files found damaged while their notice is still to be read are told together in it.
    const int64_t now = host.now_us();
    advance_notices(now);
    const std::string told = damaged_files_text(damage_reports);
    if (std::ranges::find(notices, told, &LibraryNotice::text) == notices.end()) damage_reports.clear();
    damage_reports.push_back(std::move(report));
    keep_notice(damaged_files_text(damage_reports), now, told);
    return copy.has_value();
}

void App::set_aside_damaged_record(const host::DesktopHost& host, std::string_view key, std::string_view label,
                                   std::string_view outcome, std::span<const uint8_t> bytes) {
    // Its copy holds it now: the record reads as absent from here on, and is told once.
    if (keep_damaged_record(host, key, label, outcome, bytes)) remove_record(host, key);
}

// By the writer of the key's own writes, so that the removal never lands after a newer value.
void App::remove_record(const host::DesktopHost& host, std::string_view key) {
    if (key.starts_with(resume_prefix)) {
        const std::string file = host::storage::key_file_name(key);
        resume_saves.put(file, {});
        if (resume_files) resume_files->erase(file);
    } else if (key == position_key) {
        queue_save.position_removal_due = true;
    } else {
        write_record(host, key, std::string_view());
    }
}

void App::write_record(const host::DesktopHost& host, std::string_view key, std::span<const uint8_t> bytes) {
    if (held_keys.contains(key)) return;
    library_writes.put(std::string(key), std::vector<uint8_t>(bytes.begin(), bytes.end()), true);
    if (!library_writes_paused(host)) library_writes.start(host.storage);
}

std::optional<std::vector<uint8_t>> App::stored_record(const host::DesktopHost& host, std::string_view key) const {
    const std::vector<uint8_t>* waiting = library_writes.newest(std::string(key));
    if (!waiting) return host::storage::read_key(host.storage, key);
    // Empty bytes delete the key.
    if (waiting->empty()) return std::nullopt;
    return *waiting;
}

void App::write_record(const host::DesktopHost& host, std::string_view key, std::string_view text) {
    write_record(host, key, std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

void App::follow_data_folder(host::DesktopHost& host, bool quitting) {
    // The quit is a save: a lock file that could not be made again is tried once more now.
    if (quitting) (void)host.storage.writable();
    if (!resume_files) resume_files = host::storage::read_key_files(host.storage, resume_prefix, resume_value_bytes);
    const uint32_t losses = host.storage.losses();
    const int64_t now = host.now_us();
    if (losses != folder_losses_seen) {
        folder_losses_seen = losses;
        // A removal still under way (rm going on through the folder after the lock file) may
        // take what is written now: everything is written once more when it is over.
        write_back_again_at = now + write_back_settle;
    } else if (!write_back_again_at || (now < *write_back_again_at && !quitting)) {
        return;
    } else {
        write_back_again_at.reset();
    }
    write_back_data_folder(host);
}

void App::write_back_data_folder(host::DesktopHost& host) {
    ++folder_write_backs;
    if (library_loaded) {
        mark_library_unsaved();
        save_library(host);
    }
    if (setup.loaded) write_record(host, "settings/setup", setup.to_text());
    if (settings_read) save_app_settings(host);
    if (audio_settings_read) write_record(host, "settings/audio", audio_settings.text());
    if (active_theme) write_record(host, "settings/theme", ui::theme::to_text(*active_theme));
    // The queue and its position go with this frame's save; the folders with the host's.
    queue_save.mark = {};
    // Off the frame, as there may be thousands; only those the folder does not hold as they
    // are, as this runs again 2 s later. A newer value still to be written stays.
    for (const auto& [name, bytes] : *resume_files) resume_saves.put_back(name, bytes);
    save_resume_position(host, true);
    host.roots.roots_changed = true;
}

}  // namespace kwz::app
