// The session's commands: they only set fields of the session and of the item's shared
// state; the pump carries them out over the following frames.
#include <algorithm>

#include "kwz-player/src/session/session.h"

namespace kwz::player {
namespace {

constexpr size_t kMaxFrameSteps = 8;
// Items with audio restart decoding this far before a seek target.
constexpr int64_t kSeekPreroll = 100'000;

}  // namespace

void Session::play() {
    if (ended) {
        ended = false;
        seek(0);
    } else if (reseek_on_play && !running) {
        reseek_on_play = false;
        seek(std::max<int64_t>(clock.base_us, 0));
    }
    play_requested = true;
    reopen_if_lost = true;
}

void Session::pause(int64_t now) {
    play_requested = false;
    if (running) {
        clock.freeze(now);
        running = false;
    }
}

void Session::seek(int64_t target) {
    const int64_t t = std::max<int64_t>(target, 0);
    {
        auto s = shared->borrow_mut();
        const int64_t restart = !s->audio_stream ? t : target > kSeekPreroll ? target - kSeekPreroll : 0;
        ++s->reset_generation;
        s->audio_packets.clear();
        s->audio_blocks.clear();
        s->buffered_us = 0;
        s->audio_ended = false;
        s->video_packets.clear();
        s->video_frames.clear();
        s->video_ended = false;
        s->input_ended = false;
        s->seek_target = t;
        s->seek_request = restart;
        s->seek_pending = true;
    }
    reset_analyser = true;
    if (next_armed) {
        preloaded.reset();
        next_armed = false;
    }
    crossfade_state.reset();
    if (audio_path) reset_path_for_seek(t);
    ended = false;
    running = false;
    flush_output = true;
    clock.freeze_at(t, clock.instant_us);
    last_seek = t;
    start_wait_since.reset();
    frame_shown = false;
    last_frame_time.reset();
}

void Session::reset_path_for_seek(int64_t start_time) {
    AudioPath& p = *audio_path;
    p.crossfade_mix.reset();
    p.pending.clear();
    p.limited = 0;
    p.read = 0;
    p.current.expected.reset();
    p.positions.clear();
    // Audio appended from now on is the current item's, even when the seek dropped an armed
    // successor whose number the path was stamping.
    p.item_id = item_serial;
    p.mark_next = true;
    p.tap.clear();
    p.tap_start = 0;
    p.appended = 0;
    p.written = 0;
    p.current.start_time = start_time;
    p.current.lead_in = start_time;
    p.current.blind_silence = false;
    p.current.resampler.reset();
    if (p.stretcher) p.set_speed(p.speed);
    if (p.limiter) p.limiter.emplace(p.channels, p.rate, limiter_ceiling_db);
}

void Session::request_frame_step(bool forward) {
    if (frame_steps.size() >= kMaxFrameSteps) return;
    frame_steps.push_back(forward ? 1 : -1);
}

void Session::select_audio_track(uint32_t track_id, int64_t now) {
    const int64_t p = clock.at(now);
    bool start_task = false;
    {
        auto s = shared->borrow_mut();
        const auto found = std::ranges::find_if(s->streams, [&](const core::StreamInfo& st) {
            return st.track_id == track_id && st.kind == core::TrackKind::Audio;
        });
        if (found == s->streams.end()) return;
        if (s->audio_stream && s->audio_stream->track_id == track_id) return;
        // An item that failed for want of a stream to play may play this one.
        if (s->failed()) s->error.reset();
        s->audio_stream = *found;
        ++s->stream_generation;
        std::erase_if(s->notes, [](const std::string& note) { return note.starts_with("audio disabled"); });
        start_task = !s->audio_task_running;
    }
    // The task of an earlier stream gave up: a new one decodes the chosen stream.
    if (start_task) tasks.push(audio_decode_task(shared, factory));
    seek(p < 1 ? 0 : p);
}

// A sound track the decoders refused gives way to the next one they have not refused, as if
// the user had chosen it; the refusal stays said (its note is kept).
void Session::step_over_refused_sound(int64_t now) {
    std::optional<uint32_t> next;
    std::vector<std::string> refusals;
    {
        const auto s = shared->borrow();
        if (!s->loaded || s->audio_stream || s->audio_task_running) return;
        next = s->sound_after_refusal();
        if (!next) return;
        std::ranges::copy_if(s->notes, std::back_inserter(refusals),
                             [](const std::string& note) { return note.starts_with("audio disabled"); });
    }
    select_audio_track(*next, now);
    std::ranges::move(refusals, std::back_inserter(shared->borrow_mut()->notes));
}

}  // namespace kwz::player
