#include <algorithm>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "kwz-app/src/lib.h"
#include "kwz-app/src/messages.h"
#include "kwz-app/src/queue_rows.h"
#include "kwz-player/src/language.h"
#include "kwz-ui/src/failure.h"

#ifndef KWZ_BUILD_ID
#define KWZ_BUILD_ID "0000000000"
#endif

namespace kwz::app {
namespace {

// Word-wise FNV-1a 64 over the queue's and the library's change counters.
uint64_t rows_key(uint32_t queue_changes, uint64_t library_changes) {
    uint64_t h = 0xcbf29ce484222325ULL;
    for (uint64_t word : {uint64_t{queue_changes}, library_changes}) {
        h ^= word;
        h *= 0x100000001b3ULL;
    }
    return h;
}

// Long enough to read which sound track plays in place of a refused one.
constexpr int64_t sound_choice_status_time = 6'000'000;
// The loader meets the end of a cut file's data a few seconds before it is heard: its note
// stays until that has played.
constexpr int64_t ends_early_status_time = 6'000'000;

bool is_picture_note(const std::string& note) { return note.starts_with("video disabled"); }
bool is_sound_note(const std::string& note) { return note.starts_with("audio disabled"); }

bool has_next(const player::PlayQueue& queue) {
    const size_t places = queue.order().size();
    const auto cursor = queue.cursor();
    if (!cursor) return places > 0;
    if (*cursor + 1 < places) return true;
    return queue.repeat() == player::RepeatMode::All && places > 0;
}

// "Audio 2 (aac)", "English (opus, stereo)", "Audio 1 (flac, 6 ch)".
std::string audio_label(const core::StreamInfo& stream, size_t n) {
    const std::string_view language = stream.language ? std::string_view(*stream.language) : std::string_view{};
    std::string name = language.empty() || language == "und" ? "Audio " + std::to_string(n)
                                                             : player::language_name(language);
    std::string channels;
    if (stream.audio) {
        const uint16_t count = stream.audio->channels;
        channels = count == 1 ? ", mono" : count == 2 ? ", stereo" : ", " + std::to_string(count) + " ch";
    }
    return name + " (" + stream.codec + channels + ")";
}

}  // namespace

void App::build_session_view(ViewModel& v, int64_t now) {
    const player::Session& s = *session;
    v.title = open_name;
    bool loaded = false;
    std::optional<core::DecodeError> error;
    std::vector<uint32_t> refused_ids;
    {
        const auto shared = s.item()->borrow();
        v.duration = shared->duration;
        loaded = shared->loaded;
        error = shared->error;
        v.has_video = !loaded || shared->has_video_track();
        if (shared->audio_stream) v.current_audio_track = shared->audio_stream->track_id;
        refused_ids = shared->refused_tracks;
    }
    int64_t position = std::max<int64_t>(s.position(now), 0);
    if (v.duration) position = std::min(position, *v.duration);
    v.position = position;
    if (loaded && !v.has_video) {
        const library::Track* t = v.library_item ? library.track(*v.library_item) : nullptr;
        if (t) v.title = t->display_title();
        else if (!now_playing.title.empty()) v.title = now_playing.title;
    }
    v.artist = now_playing.artist;
    v.album = now_playing.album;

    switch (s.state_code()) {
    case 0: v.state = PlaybackState::Opening; break;
    case 1: v.state = PlaybackState::Paused; break;
    case 2: v.state = PlaybackState::Buffering; break;
    case 3: v.state = PlaybackState::Playing; break;
    case 4:
        v.state = PlaybackState::Ended;
        if (v.duration) v.position = *v.duration;
        break;
    default: v.state = PlaybackState::Failed; break;
    }
    if (v.state == PlaybackState::Failed && error) v.error = failure_message();

    size_t n = 0;
    for (const core::StreamInfo& stream : s.audio_tracks()) {
        const bool refused = std::ranges::find(refused_ids, stream.track_id) != refused_ids.end();
        v.audio_tracks.push_back({audio_label(stream, ++n), stream.track_id, refused});
    }
    for (const auto& track : s.subtitle_tracks()) v.subtitle_tracks.push_back({track.label, track.track_id});
    v.current_subtitles = s.selected_subtitle();
    v.chapters = s.chapters();
    v.subtitle_text = s.subtitle_text;
    v.cues = s.cues;
    v.picture_size = picture_size;
    if (audio_settings.auto_level) v.auto_level_gain = s.audio_path ? s.audio_path->current.gain_db : 0.0f;
    const std::vector<std::string> notes = s.notes();
    // A stream stays off for good once its decoder gave up (until another audio track is
    // chosen); so does the note about it.
    if (v.state != PlaybackState::Failed) {
        const auto video_note = std::ranges::find_if(notes.rbegin(), notes.rend(), is_picture_note);
        if (video_note != notes.rend() && v.has_video) v.picture_note = messages::no_picture_message(*video_note);
        // A refused sound track is missing sound only while no other track plays; then every
        // sound track was refused, and each is named.
        std::vector<std::string> refusals;
        std::ranges::copy_if(notes, std::back_inserter(refusals), is_sound_note);
        if (!refusals.empty() && !v.current_audio_track) v.sound_note = messages::no_sound_message(refusals);
    }
    show_new_notes(notes, v, now);
}

// An item without a picture fails when its every sound track was refused: the last refusal is
// its error, the earlier ones its notes, and each refused track is named.
std::string App::failure_message() const {
    const auto s = session->item()->borrow();
    const core::DecodeError error = s->error.value_or(core::DecodeError::unexpected_end());
    if (s->has_video_track() || s->refused_tracks.empty()) return user_message_for_error(error);
    const auto last = std::ranges::find(s->streams, s->refused_tracks.back(), &core::StreamInfo::track_id);
    std::vector<std::string> earlier;
    std::ranges::copy_if(s->notes, std::back_inserter(earlier), is_sound_note);
    return messages::no_sound_error(earlier, last != s->streams.end() ? std::string_view(last->codec) : "", error);
}

// A missing picture's note tells that the sound plays on: where the window does not keep it in
// view it passes as a message. It waits while the item opens or buffers, as the sound may be
// refused too; then the item fails, and its card says why nothing plays: no note is shown
// then, and one showing (the item was paused) is taken down. A missing sound's note stays in
// view (the view's sound note) and passes as no message; a refused sound track beside another
// that plays in its place is said once, with the track playing. Sound stored too far from its
// picture, and a file whose data stops early, are said once as messages.
void App::show_new_notes(const std::vector<std::string>& notes, const ViewModel& v, int64_t now) {
    if (v.state == PlaybackState::Opening || v.state == PlaybackState::Buffering) return;
    if (v.state == PlaybackState::Failed) {
        for (const std::string& note : notes) {
            if (!is_picture_note(note) || ui.status != messages::no_picture_message(note)) continue;
            ui.status.reset();
            ui.needs_redraw = true;
        }
        notes_shown = notes.size();
        return;
    }
    const auto playing = v.current_audio_track ? std::ranges::find(v.audio_tracks, *v.current_audio_track, &TrackChoice::id)
                                               : v.audio_tracks.end();
    for (size_t i = notes_shown; i < notes.size(); ++i) {
        if (is_picture_note(notes[i]) && !ui::keeps_picture_note(ui, v)) {
            ui.set_status(messages::no_picture_message(notes[i]), now);
        } else if (is_sound_note(notes[i]) && playing != v.audio_tracks.end()) {
            ui.set_status(messages::other_sound_message(notes[i], playing->label), now, sound_choice_status_time);
        } else if (notes[i] == player::kSoundTooFarNote) {
            ui.set_status(notes[i], now);
        } else if (notes[i] == player::kEndsEarlyNote) {
            ui.set_status(notes[i], now, ends_early_status_time);
        }
    }
    notes_shown = notes.size();
}

void App::build_view(int64_t now) {
    ViewModel v = ViewModel::empty();
    v.loop_start = loop_start;
    v.loop_end = loop_end;
    v.volume = volume;
    v.speed = static_cast<float>(speed);
    v.muted = muted;
    v.fullscreen = fullscreen;
    v.audio_settings = audio_settings;

    v.queue_rows = queue_rows.of(*this);
    v.rows_key = rows_key(queue.change_counter(), library.change_counter);
    v.current_entry = current_entry_id();
    if (const player::QueueEntry* e = queue.current()) v.library_item = e->library_id;
    if (v.library_item) {
        // A song's cover, or a video's poster.
        const library::Track* t = library.track(*v.library_item);
        const library::VideoEntry* video = t ? nullptr : library.video(*v.library_item);
        v.cover = t ? t->art : video ? video->poster : 0;
        v.favorite = library.is_favorite(*v.library_item);
    }

    if (settings.tooltips != ui.tooltips_enabled) {
        ui.tooltips_enabled = settings.tooltips;
        ui.needs_redraw = true;
    }
    v.viz_cycle = settings.viz_cycle;
    v.viz_effect = viz::effect_name(visualizer.effect);
    v.viz_scheme = viz::scheme_name(visualizer.scheme);
    v.repeat = static_cast<uint8_t>(queue.repeat());
    v.shuffle = queue.shuffle();
    v.has_next = has_next(queue);

    if (session) build_session_view(v, now);

    v.updates_available = services_snapshot.has_services && services_snapshot.can_update;
    switch (services_snapshot.menu_status) {
    case host::services::menu_absent: v.menu_entry = ui::MenuEntry::Absent; break;
    case host::services::menu_present: v.menu_entry = ui::MenuEntry::Present; break;
    default: v.menu_entry = ui::MenuEntry::NotApplicable; break;
    }
    v.services_panel = build_services_panel(*this);
    v.can_open_links = can_open_links;
    v.can_edit_tags = can_edit_tags;
    v.can_quit = can_quit;
    v.version = build_version;
    v.build_id = KWZ_BUILD_ID;
    view = std::move(v);
}

}  // namespace kwz::app
