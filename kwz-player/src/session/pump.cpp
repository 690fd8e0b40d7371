// The per-frame pump: task passes within a time budget, audio through the path into the
// output, the clock's start and its slaving to the sound being heard, the picture due at
// the clock, frame steps, the end of the item and the hand-over, the visualizer feed, the
// A-B loop and the subtitles showing.
#include <algorithm>
#include <utility>

#include "kwz-core/src/num.h"
#include "kwz-player/src/session/session.h"

namespace kwz::player {
namespace {

constexpr int kMaxPasses = 256;
constexpr int64_t kPassBudget = 8'000;
constexpr int64_t kOverrun = 25'000;
constexpr int64_t kAudioWantedAhead = 900'000;
constexpr uint64_t kPathFrames = 9'600;
constexpr uint64_t kStartFrames = 4'800;
// Pictures queued from the start point before the clock runs. A frame-parallel decoder hands
// out its first picture well before the ones reordered after it; a clock started on the first
// alone runs past the next few before they come, and they are dropped.
constexpr size_t kStartPictures = 4;
// Past this wait the clock runs with fewer: pictures far apart (a still over a whole song)
// may lie beyond what the loader reads ahead before the start.
constexpr int64_t kStartPictureWait = 1'000'000;
// Blocks overlapping the silence's start by this much are cut by it, not lost.
constexpr int64_t kLateMargin = 100'000;
constexpr int64_t kLimiterHoldFloor = 20'000;
constexpr uint64_t kLimiterExtraHold = 8;
constexpr uint64_t kCompactAfter = 65'536;
constexpr int64_t kWakeUp = 10'000;
constexpr uint32_t kOutputRate = 48'000;
constexpr uint16_t kOutputChannels = 2;

int64_t frames_to_micros(uint64_t frames, uint32_t rate) {
    return int64_t(static_cast<unsigned __int128>(frames) * 1'000'000 / std::max<uint32_t>(rate, 1));
}

// No sound is queued, and the loader has read as far ahead as it may: the next sound lies further
// on in the file, and the loader reads on only once the picture moves.
bool sound_out_of_reach(const SessionShared& item) {
    return item.sound_beyond_reach && item.audio_blocks.empty() && item.audio_packets.empty() && !item.audio_ended &&
           item.video_stream && item.pictures_from;
}

// The next sound begins further past the end of the sound appended than the clock follows by
// moving: heard straight after it, the clock would jump there, over the pictures between.
bool sound_far_ahead(const AudioPath& path, const SessionShared& item) {
    const auto end = appended_end_time(path);
    return end && !item.audio_blocks.empty() &&
           static_cast<__int128>(item.audio_blocks.front().timestamp) - *end > SessionClock::slaving_window_us;
}

// Where the item's sound is missing: silence, so that sound starting or going on later than
// the picture is heard at its own time and the clock, which follows the sound, runs with the
// picture. Before the first sound it runs from where the picture begins, or from where it was
// sought; in a gap in a film's sound, from where the sound appended ends. Songs have none.
// Sound out of the loader's reach cannot tell its time before the picture has moved on: the
// silence runs on meanwhile, as far ahead as the sound would, until it comes.
bool lead_in(AudioPath& path, const SessionShared& item) {
    std::optional<int64_t>& from = path.current.lead_in;
    const bool out_of_reach = sound_out_of_reach(item);
    if (!from && item.video_stream && (out_of_reach || sound_far_ahead(path, item))) from = appended_end_time(path);
    if (!from) return false;
    const uint64_t room = kPathFrames - pending_frames(path);
    if (out_of_reach) {
        from = std::max(*from, *item.pictures_from);
        path.current.blind_silence = true;
        return path.pad_silence(room);
    }
    if (item.audio_blocks.empty()) return false;
    if (!item.video_stream || !item.pictures_from) {
        from.reset();
        return false;
    }
    from = std::max(*from, *item.pictures_from);
    // Sound that ends before the silence would begin, as the sound before a gap that a seek
    // restarts at, goes on its way (the start trims it) and leaves the silence to the next.
    const PcmBlock& next = item.audio_blocks.front();
    if (core::sat_add(next.timestamp, block_micros(next)) <= *from) return false;
    return path.pad_lead_in(next.timestamp, room);
}

// Sound for a time that silence took while the sound's time could not be known: the file stores
// it further behind its picture than the loader reads ahead, and it is dropped.
bool came_too_late(const SourceStage& stage, const PcmBlock& block) {
    const int64_t end = core::sat_add(block.timestamp, block_micros(block));
    return stage.blind_silence && core::sat_add(end, kLateMargin) <= stage.start_time;
}

void note_sound_too_far(SessionShared& item) {
    if (std::ranges::find(item.notes, kSoundTooFarNote) == item.notes.end()) item.notes.emplace_back(kSoundTooFarNote);
}

}  // namespace

bool Session::wants_more_data(const AudioSink& audio) const {
    const auto s = shared->borrow();
    if (!s->audio_stream || s->audio_ended || s->seek_pending) return false;
    const int64_t downstream =
        audio_path ? frames_to_micros(pending_frames(*audio_path) + audio.buffered_frames(), audio_path->rate) : 0;
    return s->buffered_us + downstream < kAudioWantedAhead;
}

void Session::pump(PumpContext& ctx) {
    const int64_t start = ctx.now_us();
    shared->borrow_mut()->now_us = start;
    if (preloaded) preloaded->shared->borrow_mut()->now_us = start;
    run_task_passes(ctx, start);
    const int64_t now = ctx.now_us();

    step_over_refused_sound(now);
    drop_failed_preload();
    follow_output_loss(ctx.audio, now);
    first_load(ctx.audio, now);
    if (flush_output && output_opened) {
        flush_output = false;
        if (audio_path) ctx.audio.flush();
    }
    if (audio_path) audio_step(ctx.audio);
    start_step(ctx.audio, now);
    if (running && audio_path) follow_audio(ctx.audio, now);
    if (frame_steps.empty() || running) picture_step(ctx.picture, now);
    if (!frame_steps.empty() && !running) frame_step(ctx.picture, now);
    drop_earlier_picture(ctx.picture);
    if (running) end_step(ctx.audio, now);
    if (audio_path) visualizer_step(ctx.audio);
    if (running && ab_loop && clock.at(now) >= ab_loop->second) seek(ab_loop->first);
    subtitle_step(now);
    ctx.next_wakeup_us = std::min(ctx.next_wakeup_us, now + kWakeUp);
}

void Session::run_task_passes(PumpContext& ctx, int64_t start) {
    std::optional<int64_t> first_overrun;
    auto progress_of = [](const SharedItem& item) { return item->borrow()->progress; };
    for (int pass = 0; pass < kMaxPasses; ++pass) {
        const uint64_t item_before = progress_of(shared);
        const bool had_next = preloaded.has_value();
        const uint64_t next_before = had_next ? progress_of(preloaded->shared) : 0;
        const int64_t now = ctx.now_us();
        const bool within = now - start <= kPassBudget;
        const bool wants = wants_more_data(ctx.audio);
        {
            auto s = shared->borrow_mut();
            s->within_budget = within;
            s->wants_more = wants;
            s->clock_us = clock.at(now);
        }
        if (preloaded) preloaded->shared->borrow_mut()->within_budget = within;

        poll_tasks(tasks);
        if (preloaded) poll_tasks(preloaded->tasks);
        if (crossfade_state && crossfade_state->tasks) poll_tasks(*crossfade_state->tasks);

        const bool item_still = progress_of(shared) == item_before;
        const bool next_still = preloaded ? had_next && progress_of(preloaded->shared) == next_before : !had_next;
        if (item_still && next_still) break;
        const int64_t after = ctx.now_us();
        if (after - start <= kPassBudget) continue;
        if (!first_overrun) first_overrun = after;
        if (after - *first_overrun > kOverrun || !wants_more_data(ctx.audio)) break;
    }
    shared->borrow_mut()->within_budget = true;
    if (preloaded) preloaded->shared->borrow_mut()->within_budget = true;
}

// A preloaded item that failed, before it loaded or with nothing to play, is told and dropped:
// the queue skips it rather than stopping on it.
void Session::drop_failed_preload() {
    if (!preloaded) return;
    std::optional<SessionError> failure;
    {
        const auto s = preloaded->shared->borrow();
        if (!s->failed()) return;
        failure = s->error;
    }
    events.emplace_back(std::in_place_type<PreloadFailed>, std::move(*failure), preloaded->entry_id);
    preloaded.reset();
    next_armed = false;
}

// A lost device plays nothing more, so the item pauses where the sound stopped; a play after
// that opens the output again (a new path for the format it then has) and resumes from there.
void Session::follow_output_loss(AudioSink& audio, int64_t now) {
    const bool reopen = std::exchange(reopen_if_lost, false);
    if (!audio_path || !audio.lost()) return;
    if (!reopen) {
        if (play_requested) pause(now);
        return;
    }
    const int64_t at = std::max<int64_t>(clock.at(now), 0);
    open_output(audio, now);
    seek(at);
}

void Session::first_load(AudioSink& audio, int64_t now) {
    bool loaded = false, has_audio = false;
    {
        const auto s = shared->borrow();
        loaded = s->loaded;
        has_audio = s->audio_stream.has_value();
    }
    const bool first = loaded && !output_opened;
    if (first) output_opened = true;
    if (!has_audio) {
        if (audio_path || first) {
            audio_path.reset();
            clock.anchor(now);
            clock.from_audio = false;
        }
        return;
    }
    if (!first || audio_path) return;
    open_output(audio, now);
}

// Opens the output, paused and empty, with a new path for the format it takes.
void Session::open_output(AudioSink& audio, int64_t now) {
    const SinkFormat format = audio.open(kOutputRate, kOutputChannels);
    AudioPath path(format.rate, format.channels);
    path.item_id = item_serial;
    // A seek made before the item loaded starts the sound at its target, as one made later.
    path.current.start_time = last_seek.value_or(0);
    path.current.lead_in = path.current.start_time;
    path.set_speed(speed);
    applied_auto_level = 2;  // the new path takes the level settings and the item's loudness
    handed_level = 2;
    audio.flush();
    audio.set_paused(true);
    output_paused = true;
    audio_path.emplace(std::move(path));
    clock.anchor(now);
    clock.from_audio = true;
}

void Session::audio_step(AudioSink& audio) {
    AudioPath& path = *audio_path;
    if (output_paused == running) {
        output_paused = !running;
        audio.set_paused(output_paused);
    }
    apply_level_settings(path);
    if (!shared->borrow()->seek_pending) {
        arm_next(path);
        feed_audio(path);
        write_output(path, audio);
    }
    audio.set_volume(muted ? 0.0f : std::min(1.0f, std::max(0.0f, volume)));
}

void Session::arm_next(AudioPath& path) {
    if (next_armed || !preloaded) return;
    {
        const auto s = shared->borrow();
        if (!s->audio_ended || !s->audio_blocks.empty()) return;
    }
    LevelPair level;
    {
        const auto next = preloaded->shared->borrow();
        if (!next->loaded || !next->audio_stream) return;
        level = level_of(*next, preloaded->library_loudness);
    }
    next_armed = true;
    path.item_id = item_serial + 1;
    path.mark_next = true;
    SourceStage& stage = path.current;
    stage.expected.reset();
    stage.start_time = 0;
    stage.lead_in = 0;
    stage.blind_silence = false;
    stage.item_lufs.reset();
    stage.meter.reset();
    stage.live_gain.reset();
    hand_level(path, level);
}

void Session::feed_audio(AudioPath& path) {
    bool ask = true;
    bool crossfade_ahead = false;  // a crossfade is due from start_point on
    int64_t start_point = 0;
    while (true) {
        if (crossfade_state) {
            feed_crossfade(path, kPathFrames);
            if (crossfade_state) return;
        }
        const SharedItem source = preloaded && next_armed ? preloaded->shared : shared;
        if (ask) {
            const auto point = crossfade_length();
            crossfade_ahead = point.has_value();
            start_point = point.value_or(0);
            ask = false;
        }
        bool next_turn = false;
        while (!next_turn && pending_frames(path) < kPathFrames) {
            if (crossfade_ahead) {
                const auto end = appended_end_time(path);
                if (end && *end >= start_point) {
                    ask = begin_handover(path);
                    crossfade_ahead = false;
                    next_turn = true;
                    continue;
                }
            }
            if (lead_in(path, *source->borrow())) continue;
            auto block = next_audio_chunk(*source->borrow_mut());
            if (!block) return;
            if (came_too_late(path.current, *block)) note_sound_too_far(*source->borrow_mut());
            path.push_block(*block);
        }
        if (!next_turn) return;
    }
}

void Session::write_output(AudioPath& path, AudioSink& audio) {
    const uint64_t c = path.channels;
    if (path.limiter) {
        uint64_t hold = path.limiter->lookahead() + kLimiterExtraHold;
        if (frames_to_micros(audio.buffered_frames(), path.rate) < kLimiterHoldFloor) hold = 0;
        const uint64_t frames = (path.pending.size() - path.limited) / c;
        if (frames > hold) {
            const uint64_t n = frames - hold;
            path.limiter->process(std::span(path.pending).subspan(path.limited), n);
            path.limited += n * c;
        }
    }
    const uint64_t end = path.limiter ? path.limited : path.pending.size();
    while (path.read < end) {
        const uint64_t taken = audio.write(std::span(path.pending).subspan(path.read, end - path.read));
        if (taken == 0) break;
        const auto first = path.pending.begin() + std::ptrdiff_t(path.read);
        if (path.tap_on) path.tap.insert(path.tap.end(), first, first + std::ptrdiff_t(taken * c));
        path.read += taken * c;
        path.written += taken;
    }
    if (path.read == path.pending.size()) {
        path.pending.clear();
        path.limited = 0;
        path.read = 0;
    } else if (path.read > kCompactAfter) {
        path.pending.erase(path.pending.begin(), path.pending.begin() + std::ptrdiff_t(path.read));
        path.limited -= std::min(path.limited, path.read);
        path.read = 0;
    }
}

void Session::start_step(AudioSink& audio, int64_t now) {
    if (!play_requested || ended || running) return;
    {
        const auto s = shared->borrow();
        if (s->seek_pending || !s->loaded || s->failed()) return;
        if (audio_path) {
            const uint64_t queued = pending_frames(*audio_path) + audio.buffered_frames();
            const bool drained_start = s->audio_ended && (queued == 0 || !audio_path->positions.empty());
            if (queued < kStartFrames && !drained_start) return;
        }
        if (s->video_stream && !s->video_ended) {
            const int64_t from = last_seek.value_or(0);
            const auto ready =
                size_t(std::ranges::count_if(s->video_frames, [&](const core::VideoFrame& f) { return f.pts >= from; }));
            // A picture further on in the file than the loader reads ahead joins at its own time.
            const bool waits = !s->picture_beyond_reach;
            if (ready == 0 && waits) return;
            if (ready < kStartPictures && waits) {
                if (!start_wait_since) start_wait_since = now;
                if (now - *start_wait_since < kStartPictureWait) return;
            }
            // The picture step shows the first picture this pump, paused, and the clock runs from
            // the next: the first picture's drawing costs far more than the later ones', and the
            // pictures after it would be late for it.
            const int64_t c = clock.at(now);
            if (!frame_shown && ready > 0 && s->video_frames.front().pts <= c && s->video_frames.back().pts > c) return;
        }
    }
    start_wait_since.reset();
    if (audio_path) {
        const auto heard = played_position(*audio_path, audio.buffered_frames(), audio.output_latency_us());
        // Without sound heard yet the clock starts where it stands: at the target of a seek, or
        // where a pause in a stretch without sound froze it.
        clock.base_us = heard ? *heard : clock.at(now);
    } else {
        clock.base_us = clock.at(now);
    }
    clock.frozen = false;
    clock.instant_us = now;
    running = true;
    if (audio_path && output_paused) {
        output_paused = false;
        audio.set_paused(false);
    }
}

}  // namespace kwz::player
