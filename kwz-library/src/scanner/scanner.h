#pragma once
// The library's cooperative background tasks. Each takes an open file, reads it on the main
// thread when polled (a folder picture is read and decoded on a thread of its own), and ends by
// appending exactly one record to its inbox; a task dropped before it ends posts nothing and
// releases the file.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "kwz-core/src/task.h"
#include "kwz-demux/src/lib.h"
#include "kwz-library/src/scanner/records.h"
#include "kwz-player/src/session/decoder_factory.h"

namespace kwz::library {

using Decoders = std::shared_ptr<const player::DecoderFactory>;

// The largest folder picture read.
inline constexpr uint64_t kFolderPictureLimit = 16'777'216;

// The first stream of a kind in the track list of a demuxer or a player's media input.
template <typename Media>
const core::StreamInfo* first_stream(const Media& media, core::TrackKind kind) {
    const auto& tracks = media.tracks();
    const auto it = std::ranges::find(tracks, kind, &core::StreamInfo::kind);
    return it == tracks.end() ? nullptr : &*it;
}
// The container's duration, else the stream's; 0 when neither is known or it is not positive.
template <typename Media>
int64_t media_duration(const Media& media, const core::StreamInfo& stream) {
    const std::optional<int64_t> duration = media.duration() ? media.duration() : stream.duration;
    return std::max<int64_t>(duration.value_or(0), 0);
}

// What a quickly opened audio file yields, or why it is not one.
std::expected<TrackScan, demux::DemuxError> read_track(std::unique_ptr<demux::ByteSource> file);
// What a fully opened video file yields, or why it is not one. Its duration is its length on
// its own timeline, from the earliest time of its sound and picture, as the player plays it.
std::expected<VideoScan, demux::DemuxError> probe_video(std::unique_ptr<demux::ByteSource> file);

std::unique_ptr<core::Task> scan_file_task(std::unique_ptr<demux::ByteSource> file, ListedFile listed, uint16_t root,
                                           Inbox<FileScanResult> inbox);
std::unique_ptr<core::Task> video_probe_task(std::unique_ptr<demux::ByteSource> file, ListedFile listed,
                                             uint16_t root, Inbox<VideoProbeResult> inbox);
std::unique_ptr<core::Task> folder_art_task(std::unique_ptr<demux::ByteSource> file, std::string folder,
                                            uint16_t root, Inbox<FolderArtResult> inbox);
std::unique_ptr<core::Task> loudness_task(std::unique_ptr<demux::ByteSource> file, Decoders decoders,
                                          uint32_t track_id, Inbox<LoudnessResult> inbox);

}  // namespace kwz::library
