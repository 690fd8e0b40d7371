#pragma once
// The poster of a video: a picture decoded near the start, shrunk to fit 320 pixels.
#include <cstdint>
#include <memory>
#include <optional>

#include "kwz-library/src/scanner/scanner.h"

namespace kwz::library {

// At most this many video packets are fed before the poster task gives up.
inline constexpr uint64_t kPosterPacketLimit = 600;
// Polls spent waiting for pictures still in flight after one packet.
inline constexpr uint64_t kPosterWaitLimit = 2'000;

// Where decoding for the poster starts: a tenth of the way in, at least 1 s in and 1 s before
// the end, at most 60 s in; half way for short videos; none (the start) below 2 µs.
std::optional<int64_t> poster_seek_target(int64_t duration);

std::unique_ptr<core::Task> video_poster_task(std::unique_ptr<demux::ByteSource> file, Decoders decoders,
                                              uint32_t video_id, Inbox<PosterResult> inbox);

}  // namespace kwz::library
