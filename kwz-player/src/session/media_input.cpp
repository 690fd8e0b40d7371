#include "kwz-player/src/session/media_input.h"

#include "kwz-demux/src/lib.h"

namespace kwz::player {
namespace {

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

}  // namespace

MediaItem MediaItem::from_source(std::unique_ptr<demux::ByteSource> source) {
    return {[source = std::move(source)]() mutable -> demux::Result<std::unique_ptr<MediaInput>> {
        auto demuxer = demux::Demuxer::open_for_playback(std::move(source));
        if (!demuxer) return std::unexpected(std::move(demuxer.error()));
        return std::make_unique<DemuxerInput>(std::move(*demuxer));
    }};
}

}  // namespace kwz::player
