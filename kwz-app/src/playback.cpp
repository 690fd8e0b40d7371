// Opening and playing queue entries, the session's settings, and the per-frame steps that
// follow the playing item: restore and resume, session events and hand-overs, the preload
// of the next entry and the move on after the end.
#include <algorithm>
#include <cmath>

#include "kwz-app/src/lib.h"
#include "kwz-app/src/messages.h"
#include "kwz-host-desktop/src/regular_file.h"
#include "kwz-library/src/art/art.h"
#include "kwz-ui/src/actions.h"
#include "kwz-viz/src/lib/analyser.h"

namespace kwz::app {
namespace {

// In microseconds, so 12 s; preload_next adds the crossfade's length to it.
constexpr int64_t preload_lead = 12'000'000;
constexpr uint32_t now_playing_cover_bound = 640;

player::MediaItem media_item(host::FileSource source) {
    return player::MediaItem::from_source(std::make_unique<host::FileSource>(std::move(source)));
}

bool has_video_stream(const player::Session& session) { return session.item()->borrow()->has_video_track(); }

// What a file that could not be opened plays as: an item failing for the host's reason.
player::MediaItem unopened_item(std::string reason) {
    // The reason is kept in the opener and the failure comes when the item is opened, so it takes
    // the same path as a file that fails to open by itself.
    return {[reason = std::move(reason)]() -> demux::Result<std::unique_ptr<player::MediaInput>> {
        return demux::fail(demux::DemuxError::source(reason));
    }};
}

}  // namespace

int64_t App::position_at(int64_t now) const { return session ? session->position(now) : 0; }

void App::hold_position(int64_t now) {
    if (session) session->pause(now);
}

std::optional<int64_t> App::duration() const {
    return session ? session->item()->borrow()->duration : std::nullopt;
}

// The longer of the two lengths, so that a position past a too short duration can still be
// resumed: 60 s found and 90 s stated give 90 s. Without a duration there is no answer yet, even
// if one is stated.
std::optional<int64_t> App::resume_length() const {
    if (!session) return std::nullopt;
    const auto s = session->item()->borrow();
    if (!s->duration || !s->stated_duration) return s->duration;
    return std::max(*s->duration, *s->stated_duration);
}

std::optional<uint32_t> App::current_entry_id() const {
    const auto cursor = queue.cursor();
    // The cursor is an index into the play order, not an entry id, and it can stand past the end.
    if (!cursor || *cursor >= queue.order().size()) return std::nullopt;
    return queue.order()[*cursor];
}

// Null for an id that has left the queue. The pointer leads into the queue's entries, so callers
// finish with it, or copy what they need, before they change the queue.
const player::QueueEntry* App::entry(uint32_t id) const {
    const auto it = std::ranges::find(queue.entries(), id, &player::QueueEntry::id);
    return it == queue.entries().end() ? nullptr : &*it;
}

// For an entry the library knows, the library's path wins over the entry's own, which may be out
// of date, but the entry's own title wins over the library's. Each falls back to the other when
// empty. The texts are views, so copy them before the queue or the library changes.
EntryTexts App::entry_texts(const player::QueueEntry& e) const {
    const auto texts = e.library_id ? library_item_texts(*e.library_id) : std::nullopt;
    const std::string_view own_path = queue.path(e), own_title = queue.title(e);
    if (!texts) return {own_path, own_title, false};
    return {texts->first.empty() ? own_path : texts->first, own_title.empty() ? texts->second : own_title, true};
}

std::string_view App::entry_path(const player::QueueEntry& e) const { return entry_texts(e).path; }

std::string_view App::entry_title(const player::QueueEntry& e) const { return entry_texts(e).title; }

void App::keep_queue_texts() {
    queue.keep_library_texts([&](uint32_t id) { return library_item_texts(id); });
}

uint32_t App::queue_path(const std::string& path, const std::string& title) {
    const uint32_t id = queue.push(path, title, std::nullopt);
    // Looked at without opening it, which could wait on a pipe for good.
    if (host::not_file_or_folder(path)) not_files.insert(id);
    if (names_from_start_folder(path)) typed_names.insert(id);
    return id;
}

void App::play_entry(host::DesktopHost& host, uint32_t entry_id, int64_t now) {
    const player::QueueEntry* e = entry(entry_id);
    if (!e) return;
    // A copy, since the entry's texts are views and the queue is changed below.
    const std::string path(entry_path(*e));
    if (path.empty()) {
        ui.set_status("Sonderquay can't reopen that file: this host only opens files you have just picked. Pick it "
                      "again (or add its folder to the library) to play it.",
                      now);
        return;
    }
    auto opened = open_file(path);
    std::string title(entry_title(*e));
    // Must run before the item is opened: open_item replaces the session, the open name and the
    // resume key that belong to the old position.
    save_resume_position(host, true);
    queue.jump_to(entry_id);
    if (opened) return open_source(host, std::move(*opened), entry_id, now);
    // The item fails with the reason, which stays in view as any failure's does; the queue
    // moves on from it as from any failed item.
    open_item(host, unopened_item(std::move(opened.error())), std::move(title), entry_id, now);
}

void App::open_source(host::DesktopHost& host, host::FileSource source, uint32_t entry_id, int64_t now) {
    std::string name = source.name();
    open_item(host, media_item(std::move(source)), std::move(name), entry_id, now);
}

void App::open_item(host::DesktopHost& host, player::MediaItem item, std::string name, uint32_t entry_id, int64_t now) {
    // An ordinary open cancels a restore still waiting, whose position would otherwise be applied
    // to this item.
    if (!restoring) {
        pending_open.reset();
        pending_restore_at.reset();
    }
    open_name = std::move(name);
    resume_key = "resume:" + open_name;
    // Lets restore_step look for a stored position once the item's length is known.
    resume_checked = false;
    resume_saved_at = now;
    loop_start.reset();
    loop_end.reset();
    preloaded_for.reset();

    // Reads the old session's state, so it has to come before the reset below.
    leave_held_item();
    player::Session next = player::Session::open(std::move(item), decoders);
    // Set before sync_session_settings, which looks up the loudness by this id.
    next.entry_id = entry_id;
    session.reset();  // the old item ends here; its sound must not run on into the new one
    host.audio.flush();
    session.emplace(std::move(next));
    session->analyser_maker = viz::analyser_maker();
    sync_session_settings();
    session->volume = std::clamp(volume, 0.0f, 1.0f);
    session->muted = muted;
    speed = std::clamp(speed, 0.25, 4.0);
    // A new session has its own speed. Calling set_speed just for a real difference avoids a
    // needless seek and a "Speed" message at each open.
    if (std::fabs(speed - session->speed) >= 1e-9) set_speed(speed, now);
    session->play();
    // Held before its first pump: paused a frame after it starts, it would already be heard.
    if (pause_on_start && !restoring) session->pause(now);
    if (restoring) pause_on_start = false;

    core::clear_picture(host.picture);
    view_dirty = redraw_needed = true;
    notes_shown = 0;
    build_view(now);
}

// A held item left whole has had its paused start; the next one plays. One that failed hands
// the hold on.
void App::leave_held_item() {
    if (pause_on_start && session && session->state_code() != 5) pause_on_start = false;
}

void App::stop(host::DesktopHost& host) {
    leave_held_item();
    session.reset();
    host.audio.flush();
    core::clear_picture(host.picture);
    open_name.clear();
    view_dirty = true;
}

// Copies the audio settings into the session; without a session it does nothing, as open_item
// calls it again for the next one. Values out of range are clamped: a crossfade of 1 s becomes 2 s
// and one of 15 s becomes 10 s.
void App::sync_session_settings() {
    if (!session) return;
    session->crossfade_on = audio_settings.crossfade;
    session->auto_level = audio_settings.auto_level;
    session->album_mode = audio_settings.level_mode == player::LevelMode::Album;
    session->crossfade_secs = std::clamp<uint8_t>(audio_settings.crossfade_secs, 2, 10);
    session->target_lufs = std::clamp<int8_t>(audio_settings.target_lufs, -23, -10);
    // A loudness measured while the track plays reaches its automatic level at once.
    session->library_loudness = library_loudness(session->entry_id);
}

void App::ab_loop(bool is_start, int64_t now) {
    if (!session) return;
    const int64_t p = std::max<int64_t>(position_at(now), 0);
    if (is_start) {
        loop_start = p;
        // A start moved to or past the old end drops that end, so the loop waits for a new one.
        if (loop_end && *loop_end <= p) loop_end.reset();
        ui.set_status("Loop start " + ui::format_clock(p), now);
    } else {
        if (!loop_start) {
            ui.set_status("Set the loop start first (I).", now);
            return;
        }
        // The end must lie more than 0.2 s after the start: with the start at 10 s, 10.2 s is
        // refused and 10.3 s is taken.
        if (p <= *loop_start + 200'000) {
            ui.set_status("Loop end must come after the start.", now);
            return;
        }
        loop_end = p;
        ui.set_status("Looping " + ui::format_clock(*loop_start) + " to " + ui::format_clock(p), now);
    }
    // An end is set just when there is a start, and both are cleared together, so the start can be
    // read here. With a start alone the session gets no loop.
    if (loop_end && *loop_start < *loop_end) session->ab_loop = std::pair{*loop_start, *loop_end};
    else session->ab_loop.reset();
}

void App::clear_loop(int64_t now) {
    loop_start.reset();
    loop_end.reset();
    if (session) session->ab_loop.reset();
    ui.set_status("Loop cleared", now);
}

void App::set_speed(double value, int64_t now) {
    // Clamping leaves NaN as it is, so NaN is first turned into normal speed.
    speed = std::clamp(std::isnan(value) ? 1.0 : value, 0.25, 4.0);
    if (session && std::fabs(session->speed - speed) >= 1e-9) {
        // Read before the speed changes; the clock is then set to this position and moment, so
        // that the new rate counts from here and not over time already played.
        const int64_t q = position_at(now);
        session->speed = speed;
        session->clock.base_us = q;
        session->clock.instant_us = now;
        session->clock.rate = speed > 0 ? speed : 0;
        session->seek(std::max<int64_t>(q, 0));
        if (session->audio_path) session->audio_path->set_speed(speed);
    }
    ui.set_status("Speed " + ui::format_speed(float(speed)), now);
}

void App::select_audio_track(uint32_t track_id, const std::string& label, int64_t now) {
    if (session) session->select_audio_track(track_id, now);
    ui.set_status("Audio: " + label, now);
}

void App::select_subtitles(bool on, uint32_t track_id, int64_t now) {
    if (session) session->select_subtitle(on ? std::optional(track_id) : std::nullopt);
    const auto it = std::ranges::find(view.subtitle_tracks, track_id, &TrackChoice::id);
    if (on && it != view.subtitle_tracks.end()) ui.set_status("Subtitles: " + it->label, now);
    else ui.set_status("Subtitles off", now);
}

void App::show_audio_status(std::string text, int64_t now) {
    if (ui.audio_panel == 2) ui.set_status(std::move(text), now);
}

// Both go together: with preloaded_for empty, preload_next can choose again from the queue as it
// now stands.
void App::forget_preloaded_next() {
    if (session) session->drop_preloaded();
    preloaded_for.reset();
}

// Chooses between picture and player once for an opened item. It is called again until the item
// has loaded, has a duration or has failed, as the tracks can't be judged earlier.
void App::pick_view_for_opened_item() {
    if (!pick_view_pending || !session) return;
    bool failed = false, loaded = false, known = false;
    {
        // The braces end this borrow before has_video_stream borrows the item again.
        const auto s = session->item()->borrow();
        failed = s->error.has_value();
        loaded = s->loaded;
        known = s->duration.has_value();
    }
    if (failed && !loaded) {
        pick_view_pending = false;
        return;
    }
    if (!loaded && !known) return;
    pick_view_pending = false;
    if (has_video_stream(*session)) {
        ui.set_library_open(false);
        view_dirty = redraw_needed = true;
    } else {
        // An item opened on the player face keeps the player; the library waits on Now playing.
        const bool open = ui.library_open;
        ui.show_page(ui::now_playing_page);
        ui.set_library_open(open);
    }
}

void App::refresh_now_playing() {
    if (!session) {
        if (now_playing.state != 2) now_playing = NowPlaying{};
        return;
    }
    bool ready = false;
    {
        const auto s = session->item()->borrow();
        ready = s->duration || s->error || s->loaded;
    }
    // State 0 is an item still opening and 1 one whose tags were read. Returning while nothing has
    // changed keeps the tags and the cover from being read and decoded again each frame.
    if (now_playing.state != 2 && now_playing.entry_id == session->entry_id && now_playing.state == (ready ? 1 : 0))
        return;
    // Clears the old item's texts and cover at once, also while the new item is still opening.
    now_playing = NowPlaying{.entry_id = session->entry_id, .state = uint8_t(ready ? 1 : 0)};
    if (!ready) return;
    const demux::Tags tags = session->tags();
    now_playing.title = tags.title.value_or("");
    now_playing.artist = tags.artist.value_or("");
    now_playing.album = tags.album.value_or("");
    if (!tags.cover) return;
    if (auto picture = library::decode_cover_image(tags.cover->data, now_playing_cover_bound))
        now_playing.cover = core::RgbaImage{.pixels = std::move(picture->pixels), .width = picture->width, .height = picture->height, .frame = {}};
}

void App::keep_no_device_notice(const host::DesktopHost& host, int64_t now) {
    const std::optional<std::string>& failure = host.audio.open_failure();
    if (!failure || !session || !session->audio_path) return;
    keep_standing_notice("No sound: Sonderquay found no sound device to play through (" + *failure +
                             "), so this plays silently. Connect one, then open the file again.",
                         now);
}

void App::pump(host::DesktopHost& host) {
    if (!session) return;
    player::OutputSink<host::AudioOutput> sink(host.audio);
    int64_t wake = std::numeric_limits<int64_t>::max();
    // The time is passed as a function, so the session can read it afresh while it works.
    player::PumpContext context{sink, host.picture, [&host] { return host.now_us(); }, wake};
    session->pump(context);
}

// Runs each frame but acts once per opened item, when its length is known. A position waiting from
// a restore comes first, then the stored one.
void App::restore_step(host::DesktopHost& host, int64_t now) {
    if (resume_checked || !session) return;
    const std::optional<int64_t> d = resume_length();
    if (!d) {
        const auto s = session->item()->borrow();
        // Loaded or failed without a duration: no length will come, so it stops asking.
        if (s->error || s->loaded) resume_checked = true;
        return;
    }
    resume_checked = true;
    const int64_t threshold = resume_threshold(*d);
    // Leaves out the very start and the last stretch, where resuming would end the item almost at
    // once. With a length of 100 s and a threshold of 10 s, positions above 0 and up to 90 s fit.
    auto fits = [&](int64_t p) { return p > 0 && p <= *d - threshold; };
    // Taken out whether it fits or not, so it can't reach a later item; the stored position is
    // then not looked at either.
    if (const auto p = std::exchange(pending_restore_at, std::nullopt)) {
        if (fits(*p)) {
            session->seek(*p);
            ui.set_status("Restored at " + ui::format_clock(*p), now);
        }
        return;
    }
    const player::QueueEntry* current = queue.current();
    const bool short_library_song =
        current && current->library_id && !has_video_stream(*session) && *d < short_library_audio;
    if (short_library_song || !resume_key) return;
    const auto bytes = stored_resume(host, *resume_key);
    if (bytes && bytes->size() != 8)
        set_aside_damaged_record(host, *resume_key, "resume position", "the item starts at its beginning", *bytes);
    if (!bytes || bytes->size() != 8) return;
    int64_t ms = 0;
    // The record is a count of milliseconds, lowest byte first: the bytes E8 03 and six zeros give
    // 1000 ms, so 1,000,000 microseconds.
    for (size_t i = 0; i < 8; ++i) ms |= int64_t((*bytes)[i]) << (8 * i);
    // Capped, as the product would overflow for a very large count.
    const int64_t p = ms > INT64_MAX / 1000 ? INT64_MAX : ms * 1000;
    if (!fits(p)) return;
    session->seek(p);
    ui.set_status("Resumed at " + ui::format_clock(p), now);
}

void App::session_events(int64_t now) {
    if (!session) return;
    std::optional<uint32_t> handed;
    std::vector<player::PreloadFailed> failures;
    // The list is swapped for an empty one, so each event is handled once. Failures are told and
    // removed first and the hand-over follows; of several hand-overs the last counts.
    for (auto& event : std::exchange(session->events, {})) {
        if (auto* failed = std::get_if<player::PreloadFailed>(&event)) failures.push_back(std::move(*failed));
        else if (const auto* moved = std::get_if<player::MovedOn>(&event)) handed = moved->entry_id;
    }
    for (const auto& failure : failures) {
        const player::QueueEntry* e = entry(failure.entry_id);
        // Before the removal, since the title is read from the entry.
        tell_skipped(e ? entry_title(*e) : "", failure.error, now);
        queue.remove(failure.entry_id);
        preloaded_for.reset();
    }
    // The session already plays the new item by itself. From here the app's own state follows as
    // in open_item, without opening anything.
    if (!handed || !queue.jump_to(*handed)) return;
    const player::QueueEntry* e = entry(*handed);
    open_name = e ? entry_title(*e) : "";
    loop_start.reset();
    loop_end.reset();
    notes_shown = 0;
    preloaded_for.reset();
    resume_key = "resume:" + resume_key_for_entry(*handed);
    // The new item is already sounding, so restore_step must not seek it to a stored position.
    resume_checked = true;
    resume_saved_at = now;
    view_dirty = true;
    ui.set_status("Now playing " + open_name, now);
}

void App::preload_next(int64_t now) {
    // A seek drops an armed preload (hand-overs and failures were told by the events above):
    // the next entry is preloaded again, else the queue would stop at this item's end.
    if (session && !session->preloaded) preloaded_for.reset();
    if (!session || session->preloaded || session->ended || preloaded_for || !queue.cursor()) return;
    std::optional<int64_t> d;
    bool input_ended = false;
    {
        const auto s = session->item()->borrow();
        if (!s->loaded) return;
        d = s->duration;
        input_ended = s->input_ended;
    }
    // A crossfade needs the next item that much sooner: with 5 s of crossfade the lead is 17 s, so
    // a 200 s item preloads its successor once past 183 s.
    const int64_t lead = preload_lead + (session->crossfade_on ? int64_t(session->crossfade_secs) * 1'000'000 : 0);
    const bool near_end = d && *d - std::max<int64_t>(position_at(now), 0) < lead;
    // Input read to its end also starts the preload, which covers items without a known duration.
    if (!near_end && !input_ended) return;
    const auto next = queue.peek_next();
    if (!next) return;
    const player::QueueEntry* e = entry(*next);
    const std::string path(e ? entry_path(*e) : "");
    if (path.empty()) return;
    auto opened = open_file(path);
    if (!opened) {
        tell_skipped(entry_title(*e), core::DecodeError::host(opened.error()), now);
        // preloaded_for stays empty, so the next call tries the entry that follows.
        queue.remove(*next);
        return;
    }
    session->preload_next(media_item(std::move(*opened)), *next, library_loudness(*next));
    // Stops a second preload, and keeps advance_after_end from opening the entry while the session
    // is to hand over to it.
    preloaded_for = *next;
}

// Each skip is told in its turn, however many come together: none hides another, and a burst
// of them is folded.
void App::tell_skipped(std::string_view title, const core::DecodeError& error, int64_t now) {
    tell_skipped(title, user_message_for_error(error), now);
}

void App::tell_skipped(std::string_view title, std::string_view why, int64_t now) {
    keep_notice("Skipped " + std::string(title) + ". " + std::string(why), now, {}, true);
}

// The move on when nothing was preloaded. An item that ended without having loaded is left to
// move_past_failure.
void App::advance_after_end(host::DesktopHost& host, int64_t now) {
    if (!session || !session->ended || preloaded_for || !session->item()->borrow()->loaded) return;
    if (const auto next = queue.advance_after_end()) play_entry(host, *next, now);
}

// An item that failed while it was to play (or was held only by "--paused") gives way to the
// next entry, as a failed preload does: it leaves the queue, and its reason stays on the status
// line for a while over other texts. The last item left stays failed with its reason in view,
// and so does one opened paused (a restored queue's).
void App::move_past_failure(host::DesktopHost& host, int64_t now) {
    if (!session || !(session->play_requested || pause_on_start) || session->state_code() != 5) return;
    const auto current = current_entry_id();
    const auto next = queue.peek_next();
    // Acts just when the failed item is the one at the queue's cursor. If the next entry is the
    // same one, going on would open the failing item again and again.
    if (!current || *current != session->entry_id || !next || *next == *current) return;
    const player::QueueEntry* e = entry(*current);
    // Told before the removal and the next open, while the entry's title and the failed session's
    // message can still be read. The next entry is held by its id, which the removal doesn't shift
    // as it would an index.
    tell_skipped(e ? entry_title(*e) : "", failure_message(), now);
    queue.remove(*current);
    play_entry(host, *next, now);
}

}  // namespace kwz::app
