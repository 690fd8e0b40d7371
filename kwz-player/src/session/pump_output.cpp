// The pump's steps after the start: the clock's slaving and the hand-over through the audio,
// the picture due at the clock and frame steps, the end of the item, the visualizer feed and
// the subtitles showing.
#include <algorithm>
#include <utility>

#include "kwz-core/src/num.h"
#include "kwz-core/src/picture.h"
#include "kwz-player/src/session/session.h"

namespace kwz::player {
namespace {

constexpr double kSlavingFactor = 0.1;
constexpr size_t kVizFeatures = 512;
constexpr size_t kVizSamples = 2'048;

template <typename T>
void keep_newest(std::deque<T>& list, size_t count) {
    while (list.size() > count) list.pop_front();
}

}  // namespace

void Session::follow_audio(const AudioSink& audio, int64_t now) {
    AudioPath& path = *audio_path;
    const uint64_t buffered = audio.buffered_frames();
    const int64_t latency = audio.output_latency_us();
    const int64_t point = play_point(path, buffered, latency);
    const bool due = next_armed && !path.positions.empty() && mark_at(path, point).item_id == item_serial + 1;
    bool drained = false;
    {
        const auto s = shared->borrow();
        drained = s->audio_ended && s->audio_blocks.empty() && pending_frames(path) < 1;
    }
    auto heard = [&] {
        const auto p = played_position(path, buffered, latency);
        return p && *p > 0 ? *p : 0;
    };
    if (due) {
        advance_to_next(now, true, heard());
    } else {
        if (!drained || buffered > 0) slave_clock(audio, now);
        // The armed successor never made a sound and everything has drained.
        if (next_armed && pending_frames(path) < 1 && buffered == 0) advance_to_next(now, true, heard());
    }
    while (path.positions.size() >= 2 && static_cast<__int128>(path.positions[1].output_frame) <= point)
        path.positions.erase(path.positions.begin());
}

void Session::slave_clock(const AudioSink& audio, int64_t now) {
    const auto heard = played_position(*audio_path, audio.buffered_frames(), audio.output_latency_us());
    if (!heard || !clock.from_audio || clock.frozen) return;
    const int64_t c = clock.at(now);
    const __int128 diff = static_cast<__int128>(*heard) - c;
    constexpr int64_t window = SessionClock::slaving_window_us;
    if (diff <= window && diff >= -window) clock.base_us = c + int64_t(double(diff) * kSlavingFactor);
    else clock.base_us = *heard;
    clock.instant_us = now;
}

void Session::show_picture(core::VideoFrame frame, core::RgbaImage& image, int64_t c) {
    ++frames_shown;
    const int64_t offset = frame.pts > c ? core::sat_sub(frame.pts, c) : core::sat_sub(c, frame.pts);
    max_av_offset_us = std::max(max_av_offset_us, offset);
    last_frame_time = frame.pts;
    frame_shown = true;
    picture_of = item_serial;
    core::show_frame(std::move(frame), image);
}

// A hand-over leaves the earlier item's last picture in the window until this item shows its
// own; an item with no picture to show (sound alone, its picture refused, or failed) takes it
// down.
void Session::drop_earlier_picture(core::RgbaImage& image) {
    if (!picture_of || *picture_of == item_serial) return;
    {
        const auto s = shared->borrow();
        if (!s->failed() && (!s->loaded || s->video_stream)) return;
    }
    picture_of.reset();
    core::clear_picture(image);
}

// Sought to before the item's first picture, the window holds one of later: none shows until
// the first is due, as at the start.
void Session::hide_picture_before_first(core::RgbaImage& image) {
    if (!running || frame_shown || picture_of != item_serial) return;
    picture_of.reset();
    core::clear_picture(image);
}

void Session::picture_step(core::RgbaImage& image, int64_t now) {
    const int64_t c = clock.at(now);
    std::optional<core::VideoFrame> taken;
    {
        auto s = shared->borrow_mut();
        if (!s->video_stream || !s->loaded || s->seek_pending) return;
        // Paused with a picture shown, pictures the decoder still owed at the pause are taken
        // up to the frozen clock as they arrive: a busy machine must not leave the paused
        // window on a picture older than the position it reports.
        const bool none_shown = !running && !frame_shown;
        if (none_shown) {
            const bool later = std::ranges::any_of(s->video_frames, [&](const core::VideoFrame& f) { return f.pts > c; });
            if (!later && !s->video_ended) return;
        }
        while (!s->video_frames.empty() && s->video_frames.front().pts <= c) {
            if (taken) ++frames_dropped;
            taken = std::move(s->video_frames.front());
            s->video_frames.pop_front();
        }
        // No picture at or before the clock, as at the start of a file whose first picture is
        // stamped after 0: a window that waits shows the first one rather than nothing.
        if (!taken && none_shown && !s->video_frames.empty()) {
            taken = std::move(s->video_frames.front());
            s->video_frames.pop_front();
        }
    }
    if (!taken) return hide_picture_before_first(image);
    if (running && last_frame_time) max_frame_gap_us = std::max(max_frame_gap_us, core::sat_sub(c, *last_frame_time));
    show_picture(std::move(*taken), image, c);
}

void Session::frame_step(core::RgbaImage& image, int64_t now) {
    const int64_t c = clock.at(now);
    std::optional<core::VideoFrame> picture;
    bool back = false, forward = false;
    {
        auto s = shared->borrow_mut();
        if (!s->video_stream) {
            if (s->loaded) frame_steps.clear();
            return;
        }
        if (s->seek_pending) return;
        auto& frames = s->video_frames;
        if (!frame_shown) {
            // The last picture at or before the clock, once a later one shows that no other
            // can come before it.
            const bool later = std::ranges::any_of(frames, [&](const core::VideoFrame& f) { return f.pts > c; });
            if (!later && !s->video_ended) return;
            while (!frames.empty() && frames.front().pts <= c) {
                picture = std::move(frames.front());
                frames.pop_front();
            }
            frame_shown = true;
        } else if (frame_steps.front() < 0) {
            frame_steps.pop_front();
            back = true;
        } else {
            const int64_t after = last_frame_time.value_or(0);
            while (!frames.empty() && frames.front().pts <= after) frames.pop_front();
            if (!frames.empty()) {
                picture = std::move(frames.front());
                frames.pop_front();
                frame_steps.pop_front();
                forward = true;
            } else if (s->video_ended) {
                frame_steps.pop_front();
            }
        }
    }
    if (back && last_frame_time && *last_frame_time > 0) {
        // The seek leaves the picture just before the shown one on screen.
        seek(*last_frame_time - 1);
        reseek_on_play = true;
    }
    if (!picture) return;
    if (!forward) return show_picture(std::move(*picture), image, c);
    const int64_t at = picture->pts;
    show_picture(std::move(*picture), image, at);
    clock.freeze_at(at, now);
    reseek_on_play = true;
}

void Session::end_step(const AudioSink& audio, int64_t now) {
    bool finished = false;
    {
        const auto s = shared->borrow();
        const bool audio_done = !audio_path ? s->input_ended
                                            : s->audio_ended && s->audio_blocks.empty() && pending_frames(*audio_path) < 1 &&
                                                  audio.buffered_frames() == 0;
        finished = audio_done && (!s->video_stream || (s->video_ended && s->video_frames.empty()));
    }
    if (!finished || next_armed) return;
    if (preloaded) return advance_to_next(now, false, 0);
    running = false;
    ended = true;
    clock.freeze(now);
    play_requested = false;
}

void Session::visualizer_step(const AudioSink& audio) {
    AudioPath& path = *audio_path;
    if (!viz_wanted) {
        path.tap.clear();
        path.tap_on = false;
        analyser.reset();
        return;
    }
    if (!path.tap_on) {
        path.tap.clear();
        path.tap_start = path.written;
        path.tap_on = true;
    }
    if (analyser_maker && (!analyser || analyser->rate() != path.rate)) analyser = analyser_maker(path.rate);
    if (reset_analyser) {
        reset_analyser = false;
        if (analyser) analyser->reset();
    }
    const int64_t point = play_point(path, audio.buffered_frames(), audio.output_latency_us());
    const uint64_t c = path.channels;
    const auto start = static_cast<__int128>(path.tap_start);
    if (start >= point) return;
    const auto n = uint64_t(std::min<__int128>(point, start + path.tap.size() / c) - start);
    const int64_t time = path.positions.empty() ? 0 : media_time_from(path, mark_at(path, int64_t(path.tap_start)), int64_t(path.tap_start));
    const auto samples = std::span(path.tap).first(n * c);
    std::vector<VizFeatures> fresh;
    if (analyser) analyser->push_samples(samples, path.channels, time, fresh);
    viz_features.insert(viz_features.end(), fresh.begin(), fresh.end());
    keep_newest(viz_features, kVizFeatures);
    for (uint64_t f = 0; f < n; ++f) {
        float sum = 0;
        for (uint64_t k = 0; k < c; ++k) sum += samples[f * c + k];
        viz_samples.push_back(sum / float(c));
    }
    keep_newest(viz_samples, kVizSamples);
    path.tap.erase(path.tap.begin(), path.tap.begin() + std::ptrdiff_t(n * c));
    path.tap_start += n;
}

void Session::subtitle_step(int64_t now) {
    const int64_t position = clock.at(now);
    std::vector<subs::Cue> showing = subtitle_cues_at(position);
    if (showing == cues) return;
    subtitle_text = join_lines(showing);
    events.emplace_back(std::in_place_type<SubtitlesChanged>, subtitle_text, position);
    cues = std::move(showing);
}

}  // namespace kwz::player
