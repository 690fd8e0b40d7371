#pragma once
// The audio stage of the playing item: decoded blocks of any rate, channel count and
// timestamp become one continuous stream at the output format, with a map from output
// frames to media time. Main thread only.
#include <cstdint>
#include <optional>
#include <vector>

#include "kwz-codec-audio/src/decoder.h"
#include "kwz-core/src/dynamics.h"
#include "kwz-core/src/loudness.h"
#include "kwz-core/src/resample.h"
#include "kwz-core/src/stretch.h"

namespace kwz::player {

using audio::PcmBlock;

// The input side of one item: continuity, resampling and level.
struct SourceStage {
    std::optional<int64_t> expected;  // media time the next block should start at, microseconds
    std::optional<core::Resampler> resampler;
    std::optional<core::LoudnessMeter> meter;  // live loudness while the item's is unknown
    std::optional<float> item_lufs;            // the item's measured loudness, when known
    std::optional<float> live_gain;            // dB, last derived from the meter
    int64_t start_time = 0;                    // frames before this media time are dropped
    // While set, silence runs from this media time up to the next block: the item's sound
    // begins later than where it starts to play, or pauses longer than the loader reads ahead.
    std::optional<int64_t> lead_in;
    // Silence was laid down while the time of the next sound could not be known.
    bool blind_silence = false;
    uint32_t input_rate = 0;
    float gain_db = 0;  // level gain at the end of the last block

    static SourceStage fresh(uint32_t output_rate);
};

// Output frames from `output_frame` on belong to `media_time` of item `item_id`.
struct PositionMark {
    uint64_t output_frame = 0;
    int64_t media_time = 0;
    uint32_t item_id = 0;
    friend bool operator==(const PositionMark&, const PositionMark&) = default;
};

struct PreparedBlock {
    int64_t block_time = 0;                     // media time of the first remaining frame
    std::optional<std::vector<float>> samples;  // output rate and channels; absent when nothing remains
    bool discontinuity = false;
};

// A crossfade being mixed: the outgoing item keeps the path's current stage.
struct CrossfadeMix {
    SourceStage incoming;
    std::vector<float> outgoing_buf;
    int64_t outgoing_start = 0;
    uint64_t outgoing_used = 0;  // frames taken from outgoing_buf since outgoing_start was set
    std::vector<float> incoming_buf;
    int64_t incoming_start = 0;
    uint64_t incoming_used = 0;
    uint64_t length = 1;  // output frames, at least 1
    uint64_t position = 0;
    uint32_t incoming_id = 0;
    bool past_middle = false;  // from the middle on, output is timed by the incoming item
};

class AudioPath {
public:
    // For the output's format; both are at least 1.
    AudioPath(uint32_t rate, uint16_t channels);

    void push_block(const PcmBlock& block);
    // Silence from the current stage's lead-in toward `sound`, the time of its next block, at
    // most `max_frames` of it; true when some was appended. The lead-in ends at the sound.
    bool pad_lead_in(int64_t sound, uint64_t max_frames);
    // `frames` of silence from the lead-in on, before the time of the next sound is known;
    // true when some was appended. Sound for a time it covered is dropped when it comes.
    bool pad_silence(uint64_t frames);
    void append(int64_t media_time, std::span<const float> samples);
    void set_level(bool known, float lufs);
    void set_speed(double speed);

    // Continuity, start trimming, remix and resampling of one block for a stage.
    static PreparedBlock prepare_block(SourceStage& stage, uint32_t rate, uint16_t channels, const PcmBlock& block);
    // The automatic level (or the fade-out of a leftover gain), in place.
    static void apply_level(SourceStage& stage, float target_lufs, bool auto_level, uint32_t rate, uint16_t channels,
                            std::span<float> samples);

    // Crossfade mixing into the record in `crossfade_mix`.
    void push_outgoing_block(const PcmBlock& block);
    void push_incoming_block(const PcmBlock& block);
    // True when no crossfade is (any longer) in progress; false while it waits for blocks.
    bool mix_crossfade(bool outgoing_ended, bool incoming_ended);

    // Media time of output frame `frame`, by the last mark at or before it.
    std::optional<int64_t> media_time_at(uint64_t frame) const;

    // Fields the session reads and sets directly.
    SourceStage current;
    std::optional<CrossfadeMix> crossfade_mix;
    std::optional<core::TimeStretch> stretcher;  // present exactly while speed != 1
    std::vector<float> pending;                  // processed output not yet taken by the session
    std::vector<PositionMark> positions;         // increasing output_frame
    std::vector<float> tap;                      // session output stage: copies of written samples
    std::optional<core::Limiter> limiter;        // session output stage, while auto level is on
    float target_lufs = -14;
    bool auto_level = false;
    uint32_t rate;
    uint16_t channels;
    uint64_t limited = 0;   // samples of `pending` already limited
    uint64_t read = 0;      // samples of `pending` already written to the output
    uint64_t appended = 0;  // frames appended to `pending` since creation
    uint64_t written = 0;   // frames written to the output
    double speed = 1.0;
    uint64_t tap_start = 0;
    uint32_t item_id = 0;
    bool mark_next = true;  // the next append starts a new mark
    bool tap_on = false;

private:
    // Prepares and levels a block of a crossfade side into its buffer.
    void push_side(SourceStage& stage, std::vector<float>& buf, int64_t& start, uint64_t& used, const PcmBlock& block);
    void finish_crossfade();
};

}  // namespace kwz::player
