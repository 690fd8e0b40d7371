#pragma once
// The integrated loudness of a whole audio file, measured cooperatively on the main thread:
// the first audio stream is decoded from start to end, remixed to two channels and metered
// after BS.1770 without true peak. Control returns to the caller every 64 packets and every
// 16,384 measured frames.
#include <cstdint>
#include <memory>
#include <optional>

#include "kwz-core/src/loudness.h"
#include "kwz-core/src/task.h"
#include "kwz-demux/src/lib.h"
#include "kwz-player/src/session/decoder_factory.h"

namespace kwz::player {

class LoudnessMeasurement {
public:
    LoudnessMeasurement(std::unique_ptr<demux::ByteSource> source, std::shared_ptr<const DecoderFactory> decoders);

    // Runs to the next yield; Ready once the outcome is known, after which the file, the
    // demuxer and the decoder are released. Not to be polled again after Ready.
    core::Poll poll();
    // The integrated loudness in LUFS once poll gave Ready; none when nothing measurable was found.
    std::optional<float> lufs() const { return lufs_; }

private:
    bool open();
    // Measures the blocks the decoder holds; false when it stopped to yield.
    bool take_blocks();
    void measure(const audio::PcmBlock& block);
    core::Poll finish(bool reached_end);

    std::unique_ptr<demux::ByteSource> source_;  // until the demuxer takes it
    std::shared_ptr<const DecoderFactory> decoders_;
    std::optional<demux::Demuxer> demuxer_;
    std::unique_ptr<audio::AudioDecoder> decoder_;
    std::optional<core::LoudnessMeter> meter_;
    std::optional<core::Packet> held_;  // read, counted, and waiting past a yield to be decoded
    std::optional<float> lufs_;
    uint64_t packets_ = 0;
    uint64_t frames_ = 0;  // measured since the last yield
    uint32_t meter_rate_ = 0;
    uint32_t track_id_ = 0;
    bool draining_ = false;  // the decoder may hold blocks not yet measured
};

}  // namespace kwz::player
