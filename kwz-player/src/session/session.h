#pragma once
// The playback session of the one open item: its tasks and shared state, the clock slaved
// to the audio output, the preloaded next item and a crossfade in progress. The application
// drives it from the main thread: commands only set fields, and the per-frame pump carries
// them out.
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "kwz-core/src/picture.h"
#include "kwz-core/src/task.h"
#include "kwz-player/src/audio/path.h"
#include "kwz-player/src/audio/position.h"
#include "kwz-player/src/session/audio_sink.h"
#include "kwz-player/src/session/tasks.h"
#include "kwz-player/src/session/viz.h"

namespace kwz::player {

// The loudness the library measured for an item.
struct ItemLoudness {
    std::optional<float> track_lufs;
    std::optional<float> album_lufs;
};

// A loudness handed to the audio path: known or not, and its value in LUFS.
struct LevelPair {
    bool known = false;
    float lufs = 0;
    // Two unknown pairs are equal whatever their values.
    friend bool operator==(const LevelPair& a, const LevelPair& b) {
        return a.known == b.known && (!a.known || a.lufs == b.lufs);
    }
};

// Events for the application, drained by it every frame.
struct PreloadFailed {  // kinds 0 to 3: the preloaded item failed before it loaded
    SessionError error;
    uint32_t entry_id = 0;
};
struct SubtitlesChanged {  // kind 4
    std::optional<std::string> text;
    int64_t clock_us = 0;
};
struct MovedOn {  // kind 5: the session now plays the preloaded entry
    uint32_t entry_id = 0;
};
using SessionEvent = std::variant<PreloadFailed, SubtitlesChanged, MovedOn>;
uint8_t event_kind(const SessionEvent& event);

// What a subtitle menu needs of a track.
struct SubtitleTrackInfo {
    std::string label;
    std::optional<std::string> language;
    uint32_t track_id = 0;
    bool external = false;
};

struct PreloadedItem {
    core::TaskList tasks;
    std::optional<ItemLoudness> library_loudness;
    SharedItem shared;
    uint32_t entry_id = 0;
};

// The item fading out while a crossfade runs; its tasks move here at the switch.
struct Crossfade {
    std::optional<core::TaskList> tasks;
    SharedItem outgoing;
    SharedItem incoming;
};

// Position = base while frozen, else base + (t - instant) x rate.
//
// One rule covers every stretch of an item's time that has no sound or no picture: before the
// first sound or picture, in a gap, after either ends, and wherever a seek lands among these.
// The one that is there runs at its own pace and the position moves with it; the other joins
// at its own time. Missing sound is silence laid down to where the next sound begins, so that
// the clock, which follows the sound heard, runs on (the pump's lead-in); a missing picture
// leaves the last one shown while the clock runs on the sound. Neither waits on the other: the
// loader reads past its queue counts while a stream has nothing queued, and what still lies
// beyond its read-ahead plays out without the start waiting for it.
struct SessionClock {
    // Within it the clock moves toward the sound heard; further off, it jumps there.
    static constexpr int64_t slaving_window_us = 200'000;

    double rate = 1.0;
    int64_t base_us = 0;
    int64_t instant_us = 0;
    bool frozen = true;
    bool from_audio = false;

    int64_t at(int64_t t) const;
    void anchor(int64_t t);
    void freeze(int64_t t);
    // Frozen at `position` from t on.
    void freeze_at(int64_t position, int64_t t);
};

// What the pump reads and writes outside the session.
struct PumpContext {
    AudioSink& audio;
    core::RgbaImage& picture;
    std::function<int64_t()> now_us;  // monotonic microseconds since the application's start
    int64_t& next_wakeup_us;
};

class Session {
public:
    static constexpr float limiter_ceiling_db = -1.0f;

    static Session open(MediaItem item, FactoryHandle factory);

    Session(Session&&) = default;
    Session& operator=(Session&&) = default;

    // Once per frame.
    void pump(PumpContext& ctx);
    bool wants_more_data(const AudioSink& audio) const;

    // Commands.
    void play();
    void pause(int64_t now);
    void seek(int64_t target);
    void request_frame_step(bool forward);
    void select_audio_track(uint32_t track_id, int64_t now);
    void add_subtitle_file(std::unique_ptr<demux::ByteSource> file, const std::string& name);

    // Queries; each returns copies.
    std::vector<core::StreamInfo> audio_tracks() const;
    std::vector<SubtitleTrackInfo> subtitle_tracks() const;
    std::vector<subs::Cue> subtitle_cues_at(int64_t t) const;
    std::optional<SessionError> error() const;
    std::vector<demux::Chapter> chapters() const;
    demux::Tags tags() const;
    std::vector<std::string> notes() const;
    std::optional<uint32_t> selected_subtitle() const;
    void select_subtitle(std::optional<uint32_t> track_id);
    // 0 Opening, 1 Paused, 2 Buffering, 3 Playing, 4 Ended, 5 Failed.
    uint8_t state_code() const;
    int64_t position(int64_t now) const { return clock.at(now); }

    // The next queue entry.
    uint32_t preload_next(MediaItem item, uint32_t entry_id, std::optional<ItemLoudness> loudness);
    void drop_preloaded();

    // Hand-over and level handling, called by the pump.
    void apply_level_settings(AudioPath& path);
    std::optional<int64_t> crossfade_length() const;
    bool begin_handover(AudioPath& path);
    void feed_crossfade(AudioPath& path, uint64_t target_frames);
    void advance_to_next(int64_t now, bool through_audio, int64_t position);

    // The item's shared state (for the application's summaries and for tests).
    const SharedItem& item() const { return shared; }

    SessionClock clock;
    bool play_requested = false;
    bool running = false;
    bool ended = false;
    bool output_opened = false;
    bool output_paused = true;
    bool flush_output = false;
    bool frame_shown = false;
    bool reseek_on_play = false;
    bool reset_analyser = false;
    bool viz_wanted = false;
    bool next_armed = false;
    bool reopen_if_lost = false;  // set by play: a lost output is opened again at the next pump

    std::optional<AudioPath> audio_path;
    float volume = 1.0f;
    bool muted = false;
    double speed = 1.0;
    AnalyserMaker analyser_maker;  // set by the application; without one no features are made
    std::unique_ptr<Analyser> analyser;
    std::deque<VizFeatures> viz_features;  // the newest 512
    std::deque<float> viz_samples;         // mono, the newest 2,048

    bool crossfade_on = false;
    uint8_t crossfade_secs = 5;
    bool auto_level = false;
    bool album_mode = false;
    int8_t target_lufs = -14;
    std::optional<ItemLoudness> library_loudness;
    uint8_t applied_auto_level = 2;  // 2: never applied
    float applied_target_lufs = 0;
    uint8_t handed_level = 2;  // 2: nothing handed since the item started, 1 known, 0 unknown
    float handed_lufs = 0;

    SharedItem shared;
    core::TaskList tasks;
    FactoryHandle factory;
    uint32_t entry_id = 0;
    uint32_t item_serial = 0;
    std::optional<int64_t> last_seek;
    std::optional<int64_t> start_wait_since;  // when the start began waiting for more pictures
    std::optional<int64_t> last_frame_time;
    std::optional<std::pair<int64_t, int64_t>> ab_loop;
    std::optional<uint32_t> picture_of;  // the item_serial of the item whose picture the window holds

    std::deque<int8_t> frame_steps;
    std::vector<subs::Cue> cues;
    std::optional<std::string> subtitle_text;

    std::optional<PreloadedItem> preloaded;
    std::optional<Crossfade> crossfade_state;
    std::deque<SessionEvent> events;

    uint64_t frames_shown = 0;
    uint64_t frames_dropped = 0;
    int64_t max_av_offset_us = 0;
    int64_t max_frame_gap_us = 0;

private:
    Session() = default;

    // Steps of the pump.
    void run_task_passes(PumpContext& ctx, int64_t start);
    void step_over_refused_sound(int64_t now);
    void drop_failed_preload();
    void follow_output_loss(AudioSink& audio, int64_t now);
    void first_load(AudioSink& audio, int64_t now);
    void open_output(AudioSink& audio, int64_t now);
    void audio_step(AudioSink& audio);
    void feed_audio(AudioPath& path);
    void arm_next(AudioPath& path);
    void write_output(AudioPath& path, AudioSink& audio);
    void start_step(AudioSink& audio, int64_t now);
    void follow_audio(const AudioSink& audio, int64_t now);
    void slave_clock(const AudioSink& audio, int64_t now);
    void picture_step(core::RgbaImage& image, int64_t now);
    void frame_step(core::RgbaImage& image, int64_t now);
    void end_step(const AudioSink& audio, int64_t now);
    void visualizer_step(const AudioSink& audio);
    void subtitle_step(int64_t now);
    void show_picture(core::VideoFrame frame, core::RgbaImage& image, int64_t c);
    void drop_earlier_picture(core::RgbaImage& image);
    void hide_picture_before_first(core::RgbaImage& image);

    LevelPair level_of(const SessionShared& item, const std::optional<ItemLoudness>& loudness) const;
    void hand_level(AudioPath& path, LevelPair level);
    void reset_path_for_seek(int64_t start_time);
};

// The cue texts joined by line feeds, skipping empty ones; none when nothing remains.
std::optional<std::string> join_lines(const std::vector<subs::Cue>& cues);

// Both items tagged gapless, of one album, with track numbers that follow on.
bool is_gapless_album_pair(const demux::Tags& first, const demux::Tags& second);

}  // namespace kwz::player
