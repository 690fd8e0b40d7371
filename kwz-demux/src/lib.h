#pragma once
// The one entry point for reading a media container: probe, open with the matching reader,
// then packets in file order (MP4 in time order where its tracks lie far apart), seeking by
// time and track windows.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "kwz-demux/src/probe.h"
#include "kwz-demux/src/reader.h"
#include "kwz-demux/src/source.h"

namespace kwz::demux {

class Demuxer {
public:
    // Probes the first bytes (past any leading ID3v2 tags) and opens the matching reader.
    // `quick` reaches only the raw MPEG audio and ADTS readers (no whole-stream scan).
    static Result<Demuxer> open(std::unique_ptr<ByteSource> source, bool quick);
    static Result<Demuxer> open_for_playback(std::unique_ptr<ByteSource> source) { return open(std::move(source), false); }
    static Result<Demuxer> open_for_scan(std::unique_ptr<ByteSource> source) { return open(std::move(source), true); }

    // The next packet of any track in file order (MP4: in time order where its tracks lie far
    // apart); nullopt at the end of the stream.
    Result<std::optional<Packet>> next_packet() { return reader_->next_packet(); }
    // Gives the time in microseconds that the following packets start from.
    Result<int64_t> seek(int64_t target) { return reader_->seek(target); }
    // Packets of the listed tracks with presentation times in [from, to]; the reading
    // position does not move. Empty for every container but Matroska.
    Result<std::vector<Packet>> read_track_window(std::span<const uint32_t> track_ids, int64_t from, int64_t to) {
        return reader_->read_track_window(track_ids, from, to);
    }

    ContainerKind kind() const { return kind_; }
    const std::vector<StreamInfo>& tracks() const { return reader_->info().tracks; }
    std::optional<int64_t> duration() const { return reader_->info().duration; }
    const Tags& tags() const { return reader_->info().tags; }
    const std::vector<Chapter>& chapters() const { return reader_->info().chapters; }

private:
    Demuxer(ContainerKind kind, std::unique_ptr<ContainerReader> reader) : kind_(kind), reader_(std::move(reader)) {}

    ContainerKind kind_;
    std::unique_ptr<ContainerReader> reader_;  // never null
};

}  // namespace kwz::demux
