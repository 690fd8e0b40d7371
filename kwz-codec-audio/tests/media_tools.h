#pragma once
// Test tools: temporary folders, running the ffmpeg reference command, the packets of a
// file through our demuxer, and comparing decodes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "kwz-codec-audio/src/decoder.h"
#include "kwz-demux/src/lib.h"
#include "testkit/shell.h"

namespace kwz::audio::test {

class TempDir {
public:
    TempDir() {
        char name[] = "/tmp/kwz-audio-XXXXXX";
        path_ = mkdtemp(name);
    }
    ~TempDir() { std::filesystem::remove_all(path_); }
    std::string operator/(const std::string& file) const { return (path_ / file).string(); }

private:
    std::filesystem::path path_;
};

using testkit::run;

inline std::string ffmpeg(const std::string& args) { return run("ffmpeg -v error -nostdin -y " + args); }

// Interleaved f32 decode of the first audio stream by the ffmpeg command.
inline std::vector<float> reference_decode(const std::string& input_args) {
    const std::string raw = run("ffmpeg -v error -nostdin " + input_args + " -map 0:a:0 -f f32le -");
    std::vector<float> out(raw.size() / 4);
    std::memcpy(out.data(), raw.data(), out.size() * 4);
    return out;
}

inline core::Packet make_packet(std::vector<uint8_t> data, int64_t pts = 0, int64_t duration = 0) {
    core::Packet p;
    p.data = std::move(data);
    p.pts = p.dts = pts;
    p.duration = duration;
    p.track_id = 1;
    p.key = true;
    return p;
}

struct Demuxed {
    core::StreamInfo stream;
    std::vector<core::Packet> packets;
};

// The first audio track of a file and its packets, as our demuxer gives them.
inline Demuxed demux_file(const std::string& path) {
    Demuxed out;
    std::ifstream f(path, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(f)), {});
    auto demuxer = demux::Demuxer::open_for_playback(std::make_unique<demux::MemorySource>(std::move(bytes)));
    EXPECT_TRUE(demuxer.has_value()) << path << ": " << (demuxer ? "" : demuxer.error().display());
    if (!demuxer) return out;
    const auto& tracks = demuxer->tracks();
    const auto audio = std::ranges::find(tracks, core::TrackKind::Audio, &core::StreamInfo::kind);
    EXPECT_NE(audio, tracks.end()) << path;
    if (audio == tracks.end()) return out;
    out.stream = *audio;
    while (true) {
        auto packet = demuxer->next_packet();
        EXPECT_TRUE(packet.has_value()) << path << ": " << (packet ? "" : packet.error().display());
        if (!packet || !*packet) break;
        if ((*packet)->track_id == out.stream.track_id) out.packets.push_back(std::move(**packet));
    }
    return out;
}

// Everything a decoder gives for the packets, with each block's timestamp.
struct Decoded {
    std::vector<PcmBlock> blocks;
    std::vector<DecodeError> errors;
    size_t frames() const {
        size_t n = 0;
        for (const auto& b : blocks) n += b.samples.size() / std::max<size_t>(b.channels, 1);
        return n;
    }
};

struct Agreement {
    double max_diff = 0;
    double snr_db = 0;
    size_t compared = 0;  // frames
};

// Compares decoded blocks with a reference decode that starts at time 0. Each block is
// placed by its timestamp, or right after the previous block when that is at most
// `contiguous` frames away (containers with coarse timestamps); then the best whole offset
// within `search` frames is taken.
inline Agreement compare_with_reference(const Decoded& ours, const std::vector<float>& ref, uint16_t channels,
                                        uint32_t rate, int64_t contiguous = 0, int64_t search = 0) {
    std::vector<int64_t> starts;
    int64_t end = INT64_MIN / 2;
    for (const auto& b : ours.blocks) {
        EXPECT_EQ(b.channels, channels);
        EXPECT_EQ(b.rate, rate);
        int64_t start = std::llround(double(b.timestamp) * rate / 1e6);
        if (std::llabs(start - end) <= contiguous) start = end;
        starts.push_back(start);
        end = start + int64_t(b.samples.size() / channels);
    }
    const auto ref_frames = int64_t(ref.size() / channels);
    Agreement best;
    best.snr_db = -999;
    for (int64_t offset = -search; offset <= search; ++offset) {
        Agreement a;
        double signal = 0, noise = 0;
        for (size_t k = 0; k < ours.blocks.size(); ++k) {
            const auto& b = ours.blocks[k];
            const auto frames = int64_t(b.samples.size() / channels);
            for (int64_t i = 0; i < frames; ++i) {
                const int64_t at = starts[k] + offset + i;
                if (at < 0 || at >= ref_frames) continue;
                ++a.compared;
                for (uint16_t c = 0; c < channels; ++c) {
                    const double r = ref[size_t(at) * channels + c], d = b.samples[size_t(i) * channels + c] - r;
                    a.max_diff = std::max(a.max_diff, std::fabs(d));
                    signal += r * r;
                    noise += d * d;
                }
            }
        }
        a.snr_db = noise == 0 ? 999 : 10 * std::log10(signal / noise);
        if (a.snr_db > best.snr_db) best = a;
    }
    return best;
}

inline Decoded decode_all(AudioDecoder& decoder, const std::vector<core::Packet>& packets) {
    Decoded out;
    for (const auto& packet : packets) {
        if (auto r = decoder.decode(packet); !r) out.errors.push_back(r.error());
        while (true) {
            auto block = decoder.next_block();
            if (!block) {
                out.errors.push_back(block.error());
                break;
            }
            if (!*block) break;
            out.blocks.push_back(std::move(**block));
        }
    }
    return out;
}

}  // namespace kwz::audio::test
