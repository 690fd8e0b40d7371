#include "kwz-player/src/session/media_input.h"

#include <algorithm>
#include <deque>

#include "kwz-core/src/num.h"
#include "kwz-demux/src/lib.h"

namespace kwz::player {
namespace {

using ReadResult = demux::Result<std::optional<core::Packet>>;

class DemuxerInput final : public MediaInput {
public:
    explicit DemuxerInput(demux::Demuxer demuxer) : demuxer_(std::move(demuxer)) {}

    demux::ContainerKind kind() const override { return demuxer_.kind(); }
    const std::vector<core::StreamInfo>& tracks() const override { return demuxer_.tracks(); }
    std::optional<int64_t> duration() const override { return demuxer_.duration(); }
    const demux::Tags& tags() const override { return demuxer_.tags(); }
    const std::vector<demux::Chapter>& chapters() const override { return demuxer_.chapters(); }

    demux::Result<std::optional<core::Packet>> next_packet() override { return demuxer_.next_packet(); }
    demux::Result<int64_t> seek(int64_t target) override { return demuxer_.seek(target); }
    demux::Result<std::vector<core::Packet>> read_track_window(std::span<const uint32_t> track_ids, int64_t from,
                                                                int64_t to) override {
        return demuxer_.read_track_window(track_ids, from, to);
    }

private:
    demux::Demuxer demuxer_;
};

// Muxers interleave the tracks' first packets well within a second; a track that starts later
// than that cannot hold the earliest time. The limits bound what a damaged file makes us hold.
constexpr int64_t kOriginSpan = 1'000'000;
constexpr size_t kOriginPackets = 512;
constexpr uint64_t kOriginBytes = 32ull << 20;

class ItemTimeline final : public MediaInput {
public:
    explicit ItemTimeline(std::unique_ptr<MediaInput> input) : input_(std::move(input)) {
        read_origin();
        tracks_ = input_->tracks();
        for (core::StreamInfo& track : tracks_)
            if (track.duration) track.duration = end_time(*track.duration);
        if (const auto d = input_->duration()) duration_ = end_time(*d);
        chapters_ = input_->chapters();
        for (demux::Chapter& chapter : chapters_) chapter.start = chapter_start(chapter.start);
    }

    demux::ContainerKind kind() const override { return input_->kind(); }
    const std::vector<core::StreamInfo>& tracks() const override { return tracks_; }
    std::optional<int64_t> duration() const override { return duration_; }
    const demux::Tags& tags() const override { return input_->tags(); }
    const std::vector<demux::Chapter>& chapters() const override { return chapters_; }

    ReadResult next_packet() override {
        if (ahead_.empty()) return on_item(input_->next_packet());
        ReadResult result = std::move(ahead_.front());
        ahead_.pop_front();
        return on_item(std::move(result));
    }
    demux::Result<int64_t> seek(int64_t target) override {
        ahead_.clear();
        auto landed = input_->seek(stored(target));
        if (landed) *landed = item(*landed);
        return landed;
    }
    demux::Result<std::vector<core::Packet>> read_track_window(std::span<const uint32_t> track_ids, int64_t from,
                                                                int64_t to) override {
        auto packets = input_->read_track_window(track_ids, stored(from), stored(to));
        if (packets)
            for (core::Packet& p : *packets) shift(p);
        return packets;
    }

private:
    // The earliest presentation time of the audio and video among the first packets; 0 when
    // that is not after 0 (encoder delay before 0 is the codec's, dropped as it plays).
    void read_origin() {
        std::vector<uint32_t> waiting;  // audio and video tracks not met yet
        for (const core::StreamInfo& t : input_->tracks())
            if (t.kind != core::TrackKind::Subtitle) waiting.push_back(t.track_id);
        const std::vector<uint32_t> timed = waiting;
        std::optional<int64_t> first, earliest;
        uint64_t bytes = 0;
        while (!waiting.empty() && ahead_.size() < kOriginPackets && bytes < kOriginBytes) {
            ahead_.push_back(input_->next_packet());
            if (!ahead_.back() || !*ahead_.back()) break;  // the loader meets the error or the end
            const core::Packet& p = **ahead_.back();
            bytes += p.data.size();
            if (std::ranges::find(timed, p.track_id) == timed.end()) continue;
            first = first.value_or(p.pts);
            earliest = std::min(earliest.value_or(p.pts), p.pts);
            std::erase(waiting, p.track_id);
            if (core::sat_sub(p.pts, *first) >= kOriginSpan) break;
        }
        origin_ = std::max<int64_t>(earliest.value_or(0), 0);
    }

    int64_t item(int64_t t) const { return core::sat_add(t, -origin_); }
    int64_t stored(int64_t t) const { return core::sat_add(t, origin_); }
    void shift(core::Packet& p) const {
        p.pts = item(p.pts);
        p.dts = item(p.dts);
    }
    ReadResult on_item(ReadResult result) const {
        if (result && *result) shift(**result);
        return result;
    }
    // A duration that ends after the origin is the stored time of the file's end; one that
    // does not can only count from the file's start.
    int64_t end_time(int64_t stored_end) const { return stored_end > origin_ ? item(stored_end) : stored_end; }
    // Chapters before the origin were written on the item's timeline already (a muxer that
    // offsets the packets leaves the chapters as they were).
    int64_t chapter_start(int64_t start) const { return start >= origin_ ? item(start) : start; }

    std::unique_ptr<MediaInput> input_;
    int64_t origin_ = 0;  // stored time of the item's 0, at least 0
    std::deque<ReadResult> ahead_;  // read while finding the origin, before the input's own
    std::vector<core::StreamInfo> tracks_;
    std::optional<int64_t> duration_;
    std::vector<demux::Chapter> chapters_;
};

}  // namespace

std::unique_ptr<MediaInput> on_item_timeline(std::unique_ptr<MediaInput> input) {
    return std::make_unique<ItemTimeline>(std::move(input));
}

MediaItem MediaItem::from_source(std::unique_ptr<demux::ByteSource> source) {
    return {[source = std::move(source)]() mutable -> demux::Result<std::unique_ptr<MediaInput>> {
        auto demuxer = demux::Demuxer::open_for_playback(std::move(source));
        if (!demuxer) return std::unexpected(std::move(demuxer.error()));
        return on_item_timeline(std::make_unique<DemuxerInput>(std::move(*demuxer)));
    }};
}

}  // namespace kwz::player
