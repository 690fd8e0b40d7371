/*
 * Measures the loudness of the first audio track in short steps driven by poll. The first call
 * opens the source; after that poll drains the decoder into the meter and then feeds it the next
 * packet, with draining_ and held_ keeping the position across a Pending return. Ready comes from
 * finish, which takes the result from the meter and then lets go of everything.
 */
#include "kwz-player/src/measure.h"

#include <algorithm>
#include <utility>

#include "kwz-player/src/audio/remix.h"

namespace kwz::player {
namespace {

constexpr uint64_t kPacketsPerYield = 64;
constexpr uint64_t kFramesPerYield = 16'384;
constexpr uint32_t kLowestMeterRate = 8'000;

// Microseconds after the block's timestamp at which it ends; wide so no length overflows.
int64_t block_end(const audio::PcmBlock& block, uint64_t frames) {
    // 960 frames at 48,000 Hz last 20,000 microseconds, so a block stamped -20,000 ends at 0 and
    // measure skips it.
    const __int128 length = static_cast<__int128>(frames) * 1'000'000 / std::max<uint32_t>(block.rate, 1);
    const __int128 end = block.timestamp + length;
    return end > INT64_MAX ? INT64_MAX : static_cast<int64_t>(end);
}

}  // namespace

LoudnessMeasurement::LoudnessMeasurement(std::unique_ptr<demux::ByteSource> source,
                                         std::shared_ptr<const DecoderFactory> decoders)
    : source_(std::move(source)), decoders_(std::move(decoders)) {}

bool LoudnessMeasurement::open() {
    auto demuxer = demux::Demuxer::open_for_scan(std::move(source_));
    if (!demuxer) return false;
    const auto& tracks = demuxer->tracks();
    const auto audio = std::ranges::find(tracks, core::TrackKind::Audio, &core::StreamInfo::kind);
    if (audio == tracks.end() || !decoders_) return false;
    auto decoder = decoders_->open_audio(*audio);
    if (!decoder) return false;
    // Copied before the demuxer is moved, since audio points into its track list.
    track_id_ = audio->track_id;
    decoder_ = std::move(*decoder);
    demuxer_ = std::move(*demuxer);
    return true;
}

core::Poll LoudnessMeasurement::poll() {
    if (!demuxer_ && !open()) return finish(false);
    for (;;) {
        if (draining_ && !take_blocks()) return core::Poll::Pending;
        // exchange empties held_; a plain move would leave it engaged and the packet would be
        // taken again.
        std::optional<core::Packet> packet = std::exchange(held_, std::nullopt);
        if (!packet) {
            auto next = demuxer_->next_packet();
            // A read error ends without a result, even if much was measured already.
            if (!next) return finish(false);
            if (!*next) return finish(true);
            if ((*next)->track_id != track_id_) continue;
            // The 64th packet has already been read, so it is held for the next poll rather than
            // lost, and is not counted twice.
            if (++packets_ % kPacketsPerYield == 0) {
                held_ = std::move(**next);
                return core::Poll::Pending;
            }
            packet = std::move(**next);
        }
        // A packet that fails to decode is dropped; the measurement goes on.
        if (decoder_->decode(*packet)) draining_ = true;
    }
}

bool LoudnessMeasurement::take_blocks() {
    for (;;) {
        auto block = decoder_->next_block();
        if (!block || !*block) {
            draining_ = false;
            return true;
        }
        measure(**block);
        // draining_ stays true, so the next poll goes on with the remaining blocks before it
        // decodes more.
        if (frames_ >= kFramesPerYield) {
            frames_ = 0;
            return false;
        }
    }
}

void LoudnessMeasurement::measure(const audio::PcmBlock& block) {
    const uint64_t channels = std::max<uint16_t>(block.channels, 1);
    const uint64_t frames = block.samples.size() / channels;
    // Encoder delay before time 0 is not part of the programme.
    if (block_end(block, frames) <= 0) return;
    if (!meter_) {
        meter_rate_ = std::max(block.rate, kLowestMeterRate);
        meter_.emplace(meter_rate_, 2);
    }
    // The first measured block fixes the meter's rate; blocks at another rate are left out of the
    // loudness but still count towards the yield.
    if (block.rate == meter_rate_) meter_->push(remix_channels(block.samples, channels, 2));
    frames_ += frames;
}

core::Poll LoudnessMeasurement::finish(bool reached_end) {
    if (reached_end && meter_) lufs_ = meter_->integrated_lufs();
    decoder_.reset();
    demuxer_.reset();
    source_.reset();
    meter_.reset();
    decoders_.reset();
    return core::Poll::Ready;
}

}  // namespace kwz::player
