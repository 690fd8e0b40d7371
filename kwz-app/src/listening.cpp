// The listening stage: how long the current library item has really been heard, a play in
// the history once enough was heard, and that play kept up to date.
#include <algorithm>
#include <chrono>
#include <ranges>

#include "kwz-app/src/lib.h"

namespace kwz::app {
namespace {

constexpr int64_t max_frame_gap = 2'000'000;       // a stalled frame counts at most this much
constexpr int64_t qualifying_listen = 30'000'000;  // or half the item's length
constexpr int64_t row_update_step = 15'000'000;
constexpr int64_t finished_margin = 1'500'000;

void reset(PlayTracker& t) {
    t.playing_since.reset();
    t.history_row.reset();
    t.heard = t.heard_at_update = t.last_position = t.duration = 0;
}

// Played to within 3 s of the end, now back within the first 2 s, more than 5 s earlier.
bool restarted(const PlayTracker& t, int64_t position) {
    return t.last_position > 0 && t.duration > 0 && t.last_position >= t.duration - 3'000'000 &&
           position < 2'000'000 && position < t.last_position - 5'000'000;
}

}  // namespace

void App::track_listening(host::DesktopHost& host, int64_t now) {
    ListenInputs in;
    in.now = now;
    if (session) {
        // What is heard is the session's entry, which a replaced queue may no longer hold.
        const uint32_t entry_id = session->entry_id;
        if (const player::QueueEntry* e = entry(entry_id)) {
            if (e->library_id) in.current = std::pair{entry_id, *e->library_id};
        } else if (play_tracker.listen && play_tracker.listen->first == entry_id) {
            in.current = play_tracker.listen;
        }
        in.state = uint8_t(session->state_code() + 1);
        in.position = position_at(now);
        in.duration = duration();
    }
    const auto wall = std::chrono::duration_cast<std::chrono::seconds>(host.wall_clock().time_since_epoch()).count();
    in.wall_secs = std::max<int64_t>(wall, 0);
    follow_listen(host, in);
}

void App::follow_listen(host::DesktopHost& host, const ListenInputs& in) {
    PlayTracker& t = play_tracker;
    if (!in.current || in.state == 0) {
        if (!t.listen) return;
        save_history_if_changed(host);
        reset(t);
        t.listen.reset();
        t.finished = false;
        return;
    }
    if (t.listen != in.current) {
        save_history_if_changed(host);
        reset(t);
        t.listen = in.current;
        t.finished = false;
    } else if (restarted(t, in.position)) {
        t.finished = true;
        save_history_if_changed(host);
        reset(t);
        t.finished = false;
    }

    t.duration = std::max<int64_t>(in.duration.value_or(0), 0);
    if (in.state == 4) {
        if (t.playing_since) t.heard += std::clamp<int64_t>(in.now - *t.playing_since, 0, max_frame_gap);
        t.playing_since = in.now;
    } else {
        t.playing_since.reset();
        if (in.state == 5) t.finished = true;
    }
    t.last_position = in.position;
    if (t.duration > 0 && in.position >= t.duration - finished_margin) t.finished = true;

    const bool enough = t.heard >= qualifying_listen || (t.duration > 0 && 2 * t.heard >= t.duration);
    if (!t.history_row && !settings.history_paused && enough) {
        t.history_row = library.record_play(t.listen->second, in.wall_secs, heard_ms(t.heard), t.finished);
        t.heard_at_update = t.heard;
    }
    if (t.history_row) update_recorded_play();
    if (library.history_dirty) save_history(host);
}

void App::update_recorded_play() {
    PlayTracker& t = play_tracker;
    const bool step_reached = t.heard - t.heard_at_update >= row_update_step;
    auto plays = std::views::reverse(library.plays);
    const auto it = std::ranges::find(plays, *t.history_row, &library::Play::seq);
    if (!step_reached && (!t.finished || (it != plays.end() && it->finished))) return;
    const uint32_t ms = heard_ms(t.heard);
    if (it != plays.end() && (it->listened_ms != ms || it->finished != t.finished)) {
        it->listened_ms = ms;
        it->finished = t.finished;
        library.history_dirty = true;
    }
    t.heard_at_update = t.heard;
}

}  // namespace kwz::app
