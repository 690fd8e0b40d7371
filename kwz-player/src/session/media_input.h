#pragma once
// The opened container as the media loader reads it. Files go through the demuxer; the
// opener is a function so that an item can also be read from another packet source.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "kwz-demux/src/probe.h"
#include "kwz-demux/src/reader.h"
#include "kwz-demux/src/source.h"

namespace kwz::player {

class MediaInput {
public:
    virtual ~MediaInput() = default;
    virtual demux::ContainerKind kind() const = 0;
    virtual const std::vector<core::StreamInfo>& tracks() const = 0;
    virtual std::optional<int64_t> duration() const = 0;
    virtual const demux::Tags& tags() const = 0;
    virtual const std::vector<demux::Chapter>& chapters() const = 0;

    virtual demux::Result<std::optional<core::Packet>> next_packet() = 0;
    virtual demux::Result<int64_t> seek(int64_t target) = 0;
    // Packets of the tracks with times in [from, to]; empty where the container has no index.
    virtual demux::Result<std::vector<core::Packet>> read_track_window(std::span<const uint32_t> track_ids,
                                                                        int64_t from, int64_t to) = 0;
};

using MediaOpener = std::move_only_function<demux::Result<std::unique_ptr<MediaInput>>()>;

// The container on the item's own timeline, which starts at the earliest time of its audio and
// video where that lies after 0: a file whose stored times start an hour in (cut from a
// broadcast, or remuxed with a time offset) plays, shows and seeks from 0:00, its chapters and
// subtitles with it. Every time the input gives or takes is moved here and nowhere else.
// Opening reads the file's first packets, until each audio and video track has given one or
// a second of them has passed, and hands them out first.
std::unique_ptr<MediaInput> on_item_timeline(std::unique_ptr<MediaInput> input);

// What opening an item needs: how to open its container (run once, by the loader).
struct MediaItem {
    MediaOpener open;

    // An already opened file, read through the demuxer for playback.
    static MediaItem from_source(std::unique_ptr<demux::ByteSource> source);
};

}  // namespace kwz::player
