// Preloading the next entry, the gapless or crossfaded hand-over to it, and the loudness
// each item is levelled by.
#include <algorithm>

#include "kwz-core/src/num.h"
#include "kwz-core/src/text.h"
#include "kwz-player/src/session/session.h"

namespace kwz::player {
namespace {

// In microseconds. Both the planned length and the one left at the actual start are held to it;
// anything shorter gets no crossfade.
constexpr int64_t kShortestCrossfade = 250'000;

// The end of decoding is not enough: blocks already decoded still have to reach the mix.
bool audio_drained(const SessionShared& s) { return s.audio_ended && s.audio_blocks.empty(); }

// A missing album and a blank one both give an empty key, which never counts as a match.
std::string album_key(const std::optional<std::string>& album) {
    return album ? core::ascii_lower(core::trim_unicode(*album)) : std::string();
}

}  // namespace

// Tags win over the library's measurement. Album mode prefers an album value from either source
// but falls back to the track's, so a track at -9 without album loudness still gives {true, -9}.
LevelPair Session::level_of(const SessionShared& item, const std::optional<ItemLoudness>& loudness) const {
    const demux::Tags& tags = item.tags;
    std::optional<float> value = tags.track_loudness;
    if (!value && loudness) value = loudness->track_lufs;
    if (album_mode) {
        std::optional<float> album = tags.album_loudness;
        if (!album && loudness) album = loudness->album_lufs;
        if (album) value = album;
    }
    return {value.has_value(), value.value_or(0.0f)};
}

// Remembers what the path was given, so that apply_level_settings hands over a level only when it
// changes; a handed_level of 2 matches neither state and forces it.
void Session::hand_level(AudioPath& path, LevelPair level) {
    handed_level = level.known ? 1 : 0;
    handed_lufs = level.lufs;
    path.set_level(level.known, level.lufs);
}

void Session::apply_level_settings(AudioPath& path) {
    if (applied_auto_level != uint8_t(auto_level) || applied_target_lufs != float(target_lufs)) {
        applied_auto_level = uint8_t(auto_level);
        applied_target_lufs = float(target_lufs);
        path.auto_level = auto_level;
        path.target_lufs = float(target_lufs);
        if (auto_level && !path.limiter) {
            path.limiter.emplace(path.channels, path.rate, limiter_ceiling_db);
            path.limited = path.pending.size();  // what already waits is not limited
        } else if (!auto_level) {
            // Without a limiter write_output sends all that is pending, so the count of limited
            // samples starts over.
            path.limiter.reset();
            path.limited = 0;
        }
    }
    // The path or its mix already has the next item's level while shared is still the old item,
    // whose level must not replace it.
    if (next_armed || crossfade_state) return;
    LevelPair level;
    {
        const auto s = shared->borrow();
        if (!s->loaded) return;
        level = level_of(*s, library_loudness);
    }
    if (handed_level == 2 || level != LevelPair{handed_level == 1, handed_lufs}) hand_level(path, level);
}

// Disc 1 track 12 followed by disc 2 track 1 is a pair, track 3 followed by track 5 is not. A
// missing disc number counts as 1; if either track number is missing, the album alone decides.
bool is_gapless_album_pair(const demux::Tags& first, const demux::Tags& second) {
    if (!first.gapless || !second.gapless) return false;
    const std::string album = album_key(first.album);
    if (album.empty() || !second.album || album_key(second.album) != album) return false;
    if (!first.track_no || !second.track_no) return true;
    const uint32_t disc1 = first.disc_no.value_or(1), disc2 = second.disc_no.value_or(1);
    return (*second.track_no == *first.track_no + 1 && disc1 == disc2) || (*second.track_no == 1 && disc2 == disc1 + 1);
}

// Gives the time in the current item where the crossfade starts, not its length. Items of 240 s
// and 30 s with 12 s set: a third of the shorter is 10 s, so it starts at 230 s.
std::optional<int64_t> Session::crossfade_length() const {
    if (!crossfade_on || next_armed || crossfade_state || !preloaded || preloaded->entry_id == entry_id) return std::nullopt;
    const auto now_item = shared->borrow();
    const auto next_item = preloaded->shared->borrow();
    for (const SessionShared* s : {&*now_item, &*next_item})
        if (!s->loaded || !s->audio_stream || s->has_video_track()) return std::nullopt;
    if (is_gapless_album_pair(now_item->tags, next_item->tags)) return std::nullopt;
    const auto d1 = item_duration(*now_item), d2 = item_duration(*next_item);
    if (!d1 || !d2) return std::nullopt;
    const int64_t length = std::min(std::min(*d1, *d2) / 3, int64_t{crossfade_secs} * 1'000'000);
    if (length < kShortestCrossfade) return std::nullopt;
    return *d1 - length;
}

bool Session::begin_handover(AudioPath& path) {
    const auto start = crossfade_length();
    if (!start || !preloaded) return false;
    const int64_t duration = item_duration(*shared->borrow()).value_or(0);
    const int64_t appended_to = appended_end_time(path).value_or(*start);
    // Blocks rarely end exactly at the start point, so the length is what the appended sound
    // leaves: planned from 230 s of 240 s but appended to 230.1 s, it is 9.9 s.
    const int64_t length = std::min(int64_t{crossfade_secs} * 1'000'000, core::sat_sub(duration, appended_to));
    if (length < kShortestCrossfade) return false;

    const LevelPair level = level_of(*preloaded->shared->borrow(), preloaded->library_loudness);
    CrossfadeMix mix;
    mix.incoming = SourceStage::fresh(path.rate);
    if (level.known) {
        mix.incoming.item_lufs = level.lufs;
        // With a target of -14, an item at -20 gets +6 dB; one at -30 would need +16 and gets 12.
        if (auto_level) mix.incoming.gain_db = std::clamp(float(target_lufs) - level.lufs, -24.0f, 12.0f);
    }
    // 5 s at 48 kHz makes 240'000 frames.
    mix.length = std::max<uint64_t>(1, uint64_t(static_cast<unsigned __int128>(length) * path.rate / 1'000'000));
    mix.incoming_id = item_serial + 1;
    path.crossfade_mix = std::move(mix);
    // Holds both items, because advance_to_next replaces shared and preloaded while the mix may
    // still be reading them.
    crossfade_state = Crossfade{std::nullopt, shared, preloaded->shared};
    next_armed = true;
    // Recorded without set_level, since the mix carries the incoming level itself.
    handed_level = level.known ? 1 : 0;
    handed_lufs = level.lufs;
    return true;
}

// Each round pulls at most one block per side, then mixes. Once the mix reports its end the state
// is cleared, and feed_audio goes on with the next item alone.
void Session::feed_crossfade(AudioPath& path, uint64_t target_frames) {
    while (crossfade_state) {
        if (pending_frames(path) >= target_frames) return;
        bool pulled = false;
        if (path.crossfade_mix && path.crossfade_mix->outgoing_buf.size() / path.channels < target_frames) {
            if (auto block = next_audio_chunk(*crossfade_state->outgoing->borrow_mut())) {
                path.push_outgoing_block(*block);
                pulled = true;
            }
        }
        if (path.crossfade_mix && path.crossfade_mix->incoming_buf.size() / path.channels < target_frames) {
            if (auto block = next_audio_chunk(*crossfade_state->incoming->borrow_mut())) {
                path.push_incoming_block(*block);
                pulled = true;
            }
        }
        const uint64_t before = pending_frames(path);
        const bool outgoing_done = audio_drained(*crossfade_state->outgoing->borrow());
        const bool incoming_done = audio_drained(*crossfade_state->incoming->borrow());
        if (path.mix_crossfade(outgoing_done, incoming_done)) {
            crossfade_state.reset();
            return;
        }
        // Nothing came in and nothing was mixed: the decoders need another task pass, and looping
        // on would never end.
        if (!pulled && pending_frames(path) == before) return;
    }
}

void Session::advance_to_next(int64_t now, bool through_audio, int64_t position) {
    if (!preloaded) return;
    PreloadedItem next = std::move(*preloaded);
    preloaded.reset();
    core::TaskList old_tasks = std::exchange(tasks, std::move(next.tasks));
    // The outgoing item's tail may still need decoding; run_task_passes polls these tasks until
    // the crossfade ends. Otherwise they go when this call returns.
    if (through_audio && crossfade_state) crossfade_state->tasks = std::move(old_tasks);
    shared = std::move(next.shared);
    library_loudness = next.library_loudness;
    if (!through_audio) handed_level = 2;

    entry_id = next.entry_id;
    // Now equals the serial that arm_next or begin_handover gave the path in advance.
    ++item_serial;
    next_armed = false;
    last_frame_time.reset();
    last_seek.reset();
    ab_loop.reset();
    frame_steps.clear();
    reseek_on_play = false;
    subtitle_text.reset();
    cues.clear();
    frame_shown = false;
    // Makes first_load look at the new item: with sound it keeps an existing path, without sound
    // it drops it.
    output_opened = false;

    // The new item's sound is already in the path, so the clock only moves to its position.
    // Otherwise the path is emptied and the clock stays frozen at 0 until start_step finds enough
    // queued.
    if (through_audio) {
        clock.base_us = position;
        clock.instant_us = now;
    } else {
        if (audio_path) {
            reset_path_for_seek(0);
            audio_path->current.item_lufs.reset();
            audio_path->current.meter.reset();
            audio_path->current.live_gain.reset();
        }
        play_requested = true;
        running = false;
        ended = false;
        clock.freeze_at(0, now);
    }
    events.emplace_back(std::in_place_type<MovedOn>, entry_id);
}

}  // namespace kwz::player
