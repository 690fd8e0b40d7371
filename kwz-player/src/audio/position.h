#pragma once
// Where in the media the sound leaving the output is, read from the audio path's map of
// output frames to media time.
#include <cstdint>
#include <optional>

#include "kwz-player/src/audio/path.h"

namespace kwz::player {

// Frames processed and not yet written to the output.
inline uint64_t pending_frames(const AudioPath& path) { return (path.pending.size() - path.read) / path.channels; }

// The output frame now being heard: frames written, less those still queued in the output
// and the output's latency. Signed: right after a start or a seek it may lie before 0.
int64_t play_point(const AudioPath& path, uint64_t buffered_frames, int64_t latency_us);

// The last mark at or before the frame, or the first mark when none is; the path must have one.
const PositionMark& mark_at(const AudioPath& path, int64_t frame);

// Media time of an output frame counted from a mark, scaled by the path's speed.
int64_t media_time_from(const AudioPath& path, const PositionMark& mark, int64_t frame);

// Media time of the sound now being heard; none before anything was appended.
std::optional<int64_t> played_position(const AudioPath& path, uint64_t buffered_frames, int64_t latency_us);

// Media time at the end of what was appended to the path so far; none without marks.
std::optional<int64_t> appended_end_time(const AudioPath& path);

}  // namespace kwz::player
