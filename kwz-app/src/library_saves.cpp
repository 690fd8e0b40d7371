// Loading the library files at start and saving each one that changed. A damaged file is
// copied aside, what could be read of it is kept and written back at once, and the user is
// told. A write that fails marks its file changed again, the user is told until a save
// works, and the saves are tried again at most every 5 s. The files and the pictures are
// written on a thread of their own (see library_writes.h), their failures told once it is done.
#include "kwz-app/src/library_saves.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <ranges>

#include "kwz-app/src/lib.h"
#include "kwz-app/src/offers.h"
#include "kwz-host-desktop/src/storage.h"
#include "kwz-library/src/persist/persist.h"

namespace kwz::app {
namespace {

constexpr int64_t retry_spacing = 5'000'000;
constexpr int64_t notice_time = 12'000'000;
// Notices waiting behind the one shown. A burst of skips beyond (a playlist whose files all
// moved) is folded into its last one, so the status line is not held for minutes.
constexpr size_t max_waiting = 3;

using Loader = std::expected<void, std::string> (*)(library::Library&, std::span<const uint8_t>);

// A library file, what the user calls it and the mark that has it written.
struct LibraryFile {
    std::string_view key;
    std::string_view label;
    Loader load;
    bool library::Library::*dirty;
};

// In reading order: the videos are placed by the roots of the index, so they come after it.
constexpr LibraryFile library_files[] = {
    {library::kIndexKey, "library index", library::load_library_index, &library::Library::index_dirty},
    {library::kPlaylistsKey, "playlists", library::load_playlists, &library::Library::playlists_dirty},
    {library::kFavoritesKey, "favorites", library::load_favorites, &library::Library::favorites_dirty},
    {library::kVideosKey, "video list", library::load_videos, &library::Library::videos_dirty},
    {library::kHistoryKey, "play history", library::load_history, &library::Library::history_dirty},
};

// The picture a thumbnail's storage key names.
std::optional<library::ArtKey> art_key(std::string_view key) {
    constexpr std::string_view prefix = "library/art/";
    if (!key.starts_with(prefix)) return std::nullopt;
    key.remove_prefix(prefix.size());
    library::ArtKey art = 0;
    const auto [end, ec] = std::from_chars(key.data(), key.data() + key.size(), art, 16);
    if (ec != std::errc() || end != key.data() + key.size()) return std::nullopt;
    return art;
}

std::string joined(const std::vector<std::string>& parts) {
    std::string out;
    for (const std::string& part : parts) out += (out.empty() ? "" : "; ") + part;
    return out;
}

}  // namespace

std::string damaged_files_text(const std::vector<std::string>& reports) {
    if (reports.size() == 1) return "A data file was damaged: " + reports[0];
    return "Data files were damaged: " + joined(reports);
}

std::string save_failed_text(std::string_view records) {
    return "Couldn't save " + std::string(records) + "; Sonderquay keeps trying";
}

std::string saved_again_text(const std::vector<std::string>& names) {
    static constexpr std::string_view one_thing[] = {"the library", "the history", "the queue", "the window size"};
    std::string text = and_list(names);
    if (!text.empty()) text[0] = 'T';
    const bool one = names.size() == 1 && std::ranges::find(one_thing, names[0]) != std::end(one_thing);
    return text + (one ? " is saved again" : " are saved again");
}

uint32_t heard_ms(int64_t heard) {
    return static_cast<uint32_t>(std::clamp<int64_t>(heard / 1000, 0, std::numeric_limits<uint32_t>::max()));
}

void App::load_library_files(host::DesktopHost& host) {
    bool damaged = false;
    for (const LibraryFile& file : library_files) {
        if (!load_library_file(host, file.key, file.label, file.load)) continue;
        damaged = true;
        // What was read is written back over the damaged file once it is copied aside.
        if (!held_keys.contains(file.key)) library.*file.dirty = true;
    }
    library_loaded = true;
    if (damaged) save_library(host);
}

bool App::load_library_file(host::DesktopHost& host, std::string_view key, std::string_view label, Loader load) {
    const auto bytes = stored_record(host, key);
    if (!bytes) return false;
    const auto loaded = load(library, *bytes);
    if (loaded) return false;
    keep_damaged_record(host, key, label, loaded.error() + "; what could still be read was kept", *bytes);
    return true;
}

void App::keep_notice(std::string text, int64_t now, std::string_view in_place_of, bool of_a_burst) {
    advance_notices(now);
    const auto same = std::ranges::find(notices, text, &LibraryNotice::text);
    const auto old = in_place_of.empty() ? notices.end() : std::ranges::find(notices, in_place_of, &LibraryNotice::text);
    if (same == notices.end() && old == notices.end()) {
        // Only a notice of a burst is folded, and only into one of a burst: a failure is told
        // in its own words, and none takes its place.
        if (of_a_burst && notices.size() > max_waiting && notices.back().of_a_burst) {
            LibraryNotice& last = notices.back();
            const uint32_t passed_over = last.passed_over + 1;
            last = {.text = std::move(text) + " (and " + std::to_string(passed_over) + " more before it)",
                    .passed_over = passed_over, .of_a_burst = true};
            return;
        }
        notices.push_back(LibraryNotice{.text = std::move(text), .of_a_burst = of_a_burst});
        advance_notices(now);
        return;
    }
    const auto told = same != notices.end() ? same : old;
    told->text = std::move(text);
    // Told again while it shows: it stands its whole time from now.
    if (told == notices.begin()) {
        told->until = 0;
        advance_notices(now);
    }
}

void App::tell_save_failure(std::optional<std::string> text, int64_t now) {
    advance_notices(now);
    save_failure_told = text;
    const auto told = std::ranges::find_if(notices, &LibraryNotice::save_failure);
    if (!text) {
        // The failure's notice, if it still shows or waits, is over: this one takes its place.
        std::string again = saved_again_text(std::exchange(save_failure_names, {}));
        if (told == notices.end()) return keep_notice(std::move(again), now);
        *told = LibraryNotice{.text = std::move(again)};  // first, it shows now
        return advance_notices(now);
    }
    // Each record that failed since the saves last worked is said saved again at the end.
    for (std::string& name : failing_names())
        if (std::ranges::find(save_failure_names, name) == save_failure_names.end()) save_failure_names.push_back(std::move(name));
    std::ranges::stable_sort(save_failure_names, {}, record_rank);
    if (told != notices.end()) {
        // Still failing, maybe for another reason now: the notice says the latest.
        told->text = std::move(*text);
        if (told == notices.begin() && now < told->until) {
            ui.set_status(told->text, now);
            ui.status_deadline = told->until;
        }
        return;
    }
    // The notice showing shows its whole time again once the saves work.
    if (!notices.empty()) notices.front().until = 0;
    notices.push_front(LibraryNotice{.text = std::move(*text), .save_failure = true});
    advance_notices(now);
}

void App::advance_notices(int64_t now) {
    while (!notices.empty() && notices.front().until != 0 && now >= notices.front().until) {
        // Past its time a save failure stays first while the saves fail: the others wait.
        if (notices.front().save_failure && save_failure_told) return;
        notices.pop_front();
    }
    if (notices.empty() || notices.front().until != 0) return;
    LibraryNotice& shown = notices.front();
    shown.until = now + std::max(notice_time, ui::status_time_us(shown.text));
    ui.set_status(shown.text, now);
    ui.status_deadline = shown.until;
}

void App::keep_library_notice(int64_t now) {
    advance_notices(now);
    if (notices.empty()) return;
    // Another text does not hide a notice the user has not had time to read.
    const LibraryNotice& shown = notices.front();
    if (now >= shown.until) return;  // a save failure past its time: kept standing
    if (ui.status != shown.text) {
        ui.set_status(shown.text, now);
        ui.status_deadline = shown.until;
    }
}

void App::keep_read_only_notice(const host::DesktopHost& host, int64_t now) {
    if (const auto notice = host.storage.read_only_notice()) keep_standing_notice(*notice, now);
}

void App::keep_save_failure_notice(int64_t now) {
    std::optional<std::string> text = save_failure_text();
    if (text != save_failure_told) tell_save_failure(text, now);
    if (text) keep_standing_notice(*text, now);
}

std::vector<UnsavedRecord> App::failing_records(bool held_back_too) const {
    std::vector<UnsavedRecord> records;
    const auto add = [&](const UnsavedRecord& r) {
        if (held_back_too || r.second != host::storage::withheld_text) records.push_back(r);
    };
    for (const UnsavedRecord& r : unsaved_records) add(r);
    if (queue_save.failure) add({"the queue", *queue_save.failure});
    std::ranges::stable_sort(records, {}, [](const UnsavedRecord& r) { return record_rank(r.first); });
    return records;
}

std::optional<std::string> App::save_failure_text() const {
    std::vector<UnsavedRecord> records = failing_records(false);
    // Held back, the window says already why nothing is saved.
    if (const auto& resume = resume_saves.failure(); resume && !resume->withheld)
        records.emplace_back(resume_positions_text(resume->files), resume->why);
    if (records.empty()) return std::nullopt;
    return save_failed_text(unsaved_records_text(records));
}

std::vector<std::string> App::failing_names() const {
    std::vector<std::string> names;
    for (const auto& [name, why] : failing_records(false))
        if (std::ranges::find(names, name) == names.end()) names.push_back(name);
    if (const auto& resume = resume_saves.failure(); resume && !resume->withheld) names.emplace_back("the resume positions");
    return names;
}

void App::keep_standing_notice(const std::string& text, int64_t now) {
    if (!ui.status || now >= ui.status_deadline) ui.set_status(text, now);
    if (ui.status == text) ui.status_deadline = now + ui::status_duration_us;
}

bool App::library_writes_paused(const host::DesktopHost& host) const {
    return library_save_failed_at && host.now_us() - *library_save_failed_at < retry_spacing;
}

void App::put_library_record(std::string_view key, std::vector<uint8_t> bytes) {
    if (!held_keys.contains(key)) library_writes.put(std::string(key), std::move(bytes));
}

void App::save_library(host::DesktopHost& host) {
    if (library_writes_paused(host)) return;
    bool items_written = false;
    if (library.index_dirty) {
        items_written = true;
        put_library_record(library::kIndexKey, library::save_library_index(library));
    }
    if (library.videos_dirty) {
        items_written = true;
        put_library_record(library::kVideosKey, library::save_videos(library));
    }
    if (library.playlists_dirty) put_library_record(library::kPlaylistsKey, library::save_playlists(library));
    if (library.favorites_dirty) put_library_record(library::kFavoritesKey, library::save_favorites(library));
    if (library.history_dirty) put_library_record(library::kHistoryKey, library::save_history(library));
    // The pictures last, as they start the batch that writes all of them at once.
    if (items_written) save_art(host);
    library_writes.start(host.storage);
}

// The records go to their thread; a picture stays unsaved, and so is never evicted, until its
// record is written.
void App::save_art(host::DesktopHost& host) {
    if (library_writes_paused(host)) return;
    library::ImageCache& cache = library.image_cache;
    for (auto it = cache.unsaved.begin(); it != cache.unsaved.end();) {
        const auto picture = cache.pictures.find(*it);
        std::string key = library::art_storage_key(*it);
        if (picture == cache.pictures.end() || held_keys.contains(key)) {
            it = cache.unsaved.erase(it);
            continue;
        }
        if (!library_writes.writes(key)) library_writes.put(std::move(key), library::thumbnail_record(picture->second.thumbnail));
        ++it;
    }
    for (const library::ArtKey art : std::exchange(cache.dropped, {})) {
        // A picture used again since it was dropped (a rescan while saves were paused) keeps
        // the record written for it.
        std::string key = library::art_storage_key(art);
        if (!cache.holds(art) && !held_keys.contains(key)) library_writes.put(std::move(key), {});
    }
    library_writes.start(host.storage);
}

void App::step_library_writes(host::DesktopHost& host) {
    if (const auto written = library_writes.take_written()) note_written_records(host, *written);
    if (!library_writes_paused(host)) library_writes.start(host.storage);
}

void App::finish_library_writes(host::DesktopHost& host) {
    do {
        library_writes.wait();
        if (const auto written = library_writes.take_written()) note_written_records(host, *written);
    } while (library_writes.start(host.storage));
}

void App::note_written_records(host::DesktopHost& host, const WrittenRecords& written) {
    library::ImageCache& cache = library.image_cache;
    // A key put again meanwhile is settled by its newer record; a picture that could not be
    // written stays unsaved.
    for (const std::string& key : written.saved)
        if (const auto art = art_key(key); art && !library_writes.waits(key)) cache.unsaved.erase(*art);
    for (const std::string& key : written.unwritten) {
        const auto file = std::ranges::find(library_files, key, &LibraryFile::key);
        if (file != std::ranges::end(library_files) && !library_writes.waits(key)) library.*file->dirty = true;
    }
    for (const std::string& key : written.undeleted)
        if (const auto art = art_key(key); art && !library_writes.waits(key) && !cache.holds(*art)) cache.dropped.push_back(*art);
    cache.evict();
    note_unsaved_keys(written);
    // A refused write waits before it is tried again; one held back waits for the folder.
    if (std::ranges::any_of(written.why, [](const auto& w) { return w.second != host::storage::withheld_text; }))
        library_save_failed_at = host.now_us();
    keep_save_failure_notice(host.now_us());
}

void App::note_unsaved_keys(const WrittenRecords& written) {
    for (const auto* done : {&written.saved, &written.deleted})
        for (const std::string& key : *done) unsaved_keys.erase(key);
    for (const auto& [key, why] : written.why) unsaved_keys.insert_or_assign(key, why);
    for (const std::string& key : written.withheld) unsaved_keys.insert_or_assign(key, std::string(host::storage::withheld_text));
    unsaved_records.clear();
    for (const auto& [key, why] : unsaved_keys) {
        UnsavedRecord record{std::string(record_name(key)), why};
        if (std::ranges::find(unsaved_records, record) == unsaved_records.end()) unsaved_records.push_back(std::move(record));
    }
}

void App::save_favorites(host::DesktopHost& host) {
    if (!library.favorites_dirty || library_writes_paused(host)) return;
    put_library_record(library::kFavoritesKey, library::save_favorites(library));
    library_writes.start(host.storage);
}

void App::save_playlists(host::DesktopHost& host) {
    if (!library.playlists_dirty || library_writes_paused(host)) return;
    put_library_record(library::kPlaylistsKey, library::save_playlists(library));
    library_writes.start(host.storage);
}

void App::save_history(host::DesktopHost& host) {
    // Marked, so that a paused or failed write is made by the next save.
    library.history_dirty = true;
    if (library_writes_paused(host)) return;
    put_library_record(library::kHistoryKey, library::save_history(library));
    library_writes.start(host.storage);
}

void App::save_history_if_changed(host::DesktopHost& host) {
    if (play_tracker.history_row) {
        const auto plays = std::views::reverse(library.plays);
        const auto it = std::ranges::find(plays, *play_tracker.history_row, &library::Play::seq);
        const uint32_t ms = heard_ms(play_tracker.heard);
        if (it != plays.end() && (it->listened_ms != ms || it->finished != play_tracker.finished)) {
            it->listened_ms = ms;
            it->finished = play_tracker.finished;
            library.history_dirty = true;
        }
    }
    if (library.history_dirty) save_history(host);
}

void App::retry_library_saves(host::DesktopHost& host) {
    if (!library_save_failed_at || library_writes_paused(host)) return;
    library_save_failed_at.reset();
    library_writes.retry();
    save_library(host);
    if (!library.image_cache.unsaved.empty() || !library.image_cache.dropped.empty()) save_art(host);
}

void App::save_art_and_wait(host::DesktopHost& host) {
    save_art(host);
    finish_library_writes(host);
}

bool App::library_unsaved() const {
    const library::Library& l = library;
    return l.index_dirty || l.videos_dirty || l.playlists_dirty || l.favorites_dirty || l.history_dirty ||
           !l.image_cache.unsaved.empty() || library_writes.holds_unwritten();
}

void App::mark_library_unsaved() {
    library.index_dirty = library.videos_dirty = library.playlists_dirty = true;
    library.favorites_dirty = library.history_dirty = true;
    for (const auto& [key, picture] : library.image_cache.pictures) library.image_cache.unsaved.insert(key);
    // Those only stored may have gone with the files: the next scan looks for them again.
    library.image_cache.stored_only.clear();
    // Records being written may land before the files went away.
    library_writes.again();
}

std::optional<std::string> App::save_library_at_quit(host::DesktopHost& host) {
    follow_data_folder(host, true);
    // What the thread of the library's records could not write is tried once more below.
    finish_library_writes(host);
    // Each save tried, though an earlier one failed: what can be written is.
    library_writes.retry();
    std::optional<int64_t> failed_at;
    for (const auto save : {&App::save_history_if_changed, &App::save_library, &App::save_art_and_wait}) {
        library_save_failed_at.reset();
        (this->*save)(host);
        if (library_save_failed_at) failed_at = library_save_failed_at;
    }
    library_save_failed_at = failed_at;
    return library_lost_report();
}

std::optional<std::string> App::library_lost_report() const {
    const std::vector<UnsavedRecord> records = failing_records(true);
    if (records.empty()) return std::nullopt;
    const std::string& why = records[0].second;
    std::string text = unsaved_records_text(records) + " could not be saved";
    if (std::ranges::all_of(records, [&](const UnsavedRecord& r) { return r.second == why; })) {
        std::vector<std::string> names;
        for (const auto& [name, reason] : records)
            if (std::ranges::find(names, name) == names.end()) names.push_back(name);
        text = and_list(names) + " could not be saved (" + why + ")";
    }
    return text + "; changes since the last save are lost";
}

}  // namespace kwz::app
