/*
 * Works out clock positions, starts the tasks of the current and the preloaded item, and answers
 * queries about the item. The session and its tasks meet in the shared item state, which is
 * borrowed just for a read or a change, so the queries hand back copies that outlive the borrow. A
 * clock position rests on a base and an instant, which have to change together.
 */
#include "kwz-player/src/session/session.h"

#include <algorithm>

#include "kwz-core/src/num.h"

namespace kwz::player {

uint8_t event_kind(const SessionEvent& event) {
    if (const auto* failed = std::get_if<PreloadFailed>(&event)) return static_cast<uint8_t>(failed->error.kind);
    return std::holds_alternative<SubtitlesChanged>(event) ? 4 : 5;
}

int64_t SessionClock::at(int64_t t) const {
    if (frozen) return base_us;
    // The subtraction is done in 128 bits so that distant instants cannot overflow. With base
    // 1,000,000, instant 500 and rate 1.5, t = 2,500 gives 1,003,000.
    const double moved = double(static_cast<__int128>(t) - instant_us) * rate;
    const __int128 position = static_cast<__int128>(base_us) + core::sat_cast<int64_t>(moved);
    return int64_t(std::clamp<__int128>(position, INT64_MIN, INT64_MAX));
}

void SessionClock::anchor(int64_t t) {
    // The base must be read before the instant moves, or the time elapsed since the old instant
    // would be lost.
    base_us = at(t);
    instant_us = t;
}

void SessionClock::freeze(int64_t t) {
    // Anchoring comes first: once frozen is set, at() returns the old base and the position would
    // jump back.
    anchor(t);
    frozen = true;
}

void SessionClock::freeze_at(int64_t position, int64_t t) {
    base_us = position;
    instant_us = t;
    frozen = true;
}

Session Session::open(MediaItem item, FactoryHandle factory) {
    Session session;
    SpawnedItem spawned = spawn_media_tasks(std::move(item), factory);
    session.tasks = std::move(spawned.tasks);
    session.shared = std::move(spawned.shared);
    // Moved last, as the spawn above still uses it; preload_next needs it later.
    session.factory = std::move(factory);
    return session;
}

uint8_t Session::state_code() const {
    const auto s = shared->borrow();
    // The order decides: a failure outranks everything, even an item that never loaded, and ended
    // outranks running.
    if (s->failed()) return 5;
    if (!s->loaded) return 0;
    if (ended) return 4;
    if (running) return 3;
    return play_requested ? 2 : 1;
}

uint32_t Session::preload_next(MediaItem item, uint32_t entry, std::optional<ItemLoudness> loudness) {
    SpawnedItem spawned = spawn_media_tasks(std::move(item), factory);
    preloaded.reset();
    preloaded.emplace(PreloadedItem{std::move(spawned.tasks), loudness, std::move(spawned.shared), entry});
    // The replacement has to be armed afresh before follow_audio may hand over to it.
    next_armed = false;
    return entry;
}

void Session::drop_preloaded() {
    // An armed item stays, since the hand-over in follow_audio counts on it.
    if (!next_armed) preloaded.reset();
}

void Session::add_subtitle_file(std::unique_ptr<demux::ByteSource> file, const std::string& name) {
    uint32_t id = 0;
    {
        auto s = shared->borrow_mut();
        // Serial 3 gives 268,435,459. The track is listed before its load task starts, and both
        // carry this id.
        id = (1u << 28) + s->external_subtitle_serial++;
        s->subtitle_tracks.push_back(subs::SubtitleTrack::external_file(name, id));
    }
    tasks.push(subtitle_load_task(std::move(file), name, shared, id));
}

std::vector<core::StreamInfo> Session::audio_tracks() const {
    std::vector<core::StreamInfo> out;
    for (const core::StreamInfo& stream : shared->borrow()->streams)
        if (stream.kind == core::TrackKind::Audio) out.push_back(stream);
    return out;
}

std::vector<SubtitleTrackInfo> Session::subtitle_tracks() const {
    std::vector<SubtitleTrackInfo> out;
    for (const subs::SubtitleTrack& t : shared->borrow()->subtitle_tracks)
        out.push_back({t.label, t.language, t.track_id, t.external});
    return out;
}

std::vector<subs::Cue> Session::subtitle_cues_at(int64_t t) const {
    const auto s = shared->borrow();
    if (!s->selected_subtitle) return {};
    const auto track = std::ranges::find(s->subtitle_tracks, *s->selected_subtitle, &subs::SubtitleTrack::track_id);
    // A selected id that matches no track shows nothing.
    if (track == s->subtitle_tracks.end()) return {};
    std::vector<subs::Cue> out;
    for (const subs::Cue* cue : track->cues.active_at(t)) out.push_back(*cue);
    return out;
}

std::optional<SessionError> Session::error() const { return shared->borrow()->error; }
std::vector<demux::Chapter> Session::chapters() const { return shared->borrow()->chapters; }
demux::Tags Session::tags() const { return shared->borrow()->tags; }
std::vector<std::string> Session::notes() const { return shared->borrow()->notes; }
std::optional<uint32_t> Session::selected_subtitle() const { return shared->borrow()->selected_subtitle; }
void Session::select_subtitle(std::optional<uint32_t> track_id) { shared->borrow_mut()->selected_subtitle = track_id; }

std::optional<std::string> join_lines(const std::vector<subs::Cue>& cues) {
    std::string text;
    for (const subs::Cue& cue : cues) {
        if (cue.text.empty()) continue;
        // Testing the text so far, not the index, avoids a leading line feed when the first cues
        // are empty.
        if (!text.empty()) text += '\n';
        text += cue.text;
    }
    if (text.empty()) return std::nullopt;
    return text;
}

}  // namespace kwz::player
