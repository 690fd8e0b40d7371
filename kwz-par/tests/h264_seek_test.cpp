// Seeking through an x264 stream with B-frames in every way the H.264 decoder can run: after
// each reset the first picture out is the key frame's, bit for bit as ffmpeg decodes it, and
// the pictures after it keep coming in display order.
#include <gtest/gtest.h>

#include <random>

#include "kwz-codec-h264/tests/decode_helpers.h"
#include "kwz-par/src/h264.h"
#include "kwz-par/src/h264_frames.h"
#include "kwz-par/src/threaded_decoder.h"
#include "kwz-par/src/worker_pool.h"
#include "kwz-par/tests/threads.h"

namespace kwz::par {
namespace {

namespace fs = std::filesystem;
using h264::test::packed;
using testing::eventually;

constexpr int kGop = 12;

// Made once per process: a closed-GOP stream whose key frames are IDR pictures, so a key
// frame's place in display order is its place in decode order.
struct Stream {
    std::vector<core::Packet> packets;  // decode order, key flags set
    std::vector<size_t> keys;           // indices of the key packets
    std::vector<std::vector<uint8_t>> pictures;  // ffmpeg's pictures, display order, packed

    static const Stream* get() {
        static const std::optional<Stream> stream = make();
        return stream ? &*stream : nullptr;
    }

private:
    static std::optional<Stream> make() {
        const fs::path file = h264::test::temp_path("seek.264");
        if (!h264::test::make_x264(file, "320x192", 8 * kGop,
                                   "bframes=3:b-pyramid=normal:ref=3:keyint=12:min-keyint=12:scenecut=0"))
            return std::nullopt;
        Stream s;
        s.packets = h264::test::annexb_packets(h264::test::read_file(file));
        const auto raw = h264::test::ffmpeg_raw(file);
        fs::remove(file);
        const size_t picture_bytes = 320 * 192 * 3 / 2;
        for (size_t at = 0; at + picture_bytes <= raw.size(); at += picture_bytes)
            s.pictures.emplace_back(raw.begin() + at, raw.begin() + at + picture_bytes);
        for (size_t i = 0; i < s.packets.size(); ++i) {
            auto& data = s.packets[i].data;
            // An IDR slice: NAL type 5 right after a 4-byte length somewhere in the packet.
            for (size_t at = 0; at + 4 < data.size();) {
                const size_t length = size_t{data[at]} << 24 | size_t{data[at + 1]} << 16 | size_t{data[at + 2]} << 8 | data[at + 3];
                if ((data[at + 4] & 31) == 5) s.packets[i].key = 1;
                at += 4 + length;
            }
            if (s.packets[i].key) s.keys.push_back(i);
        }
        if (s.pictures.size() != s.packets.size() || s.keys.size() < 2) return std::nullopt;
        return s;
    }
};

enum class Mode { Inline, PictureWorker, PictureWorkerAndJobs, DecoderThread, FrameParallel, FrameParallelThread };

std::unique_ptr<core::VideoDecoder> open(Mode mode) {
    core::StreamInfo info;
    info.codec = "h264";
    core::VideoDecoderResult opened = [&]() -> core::VideoDecoderResult {
        switch (mode) {
        case Mode::Inline: return h264::H264Decoder::open(info);
        case Mode::PictureWorker: return new_pipelined_h264(info, 0);
        case Mode::PictureWorkerAndJobs: return new_pipelined_h264(info, 2);
        case Mode::DecoderThread:
            return std::unique_ptr<core::VideoDecoder>(
                spawn_decoder_thread([info] { return new_pipelined_h264(info, 2); }));
        case Mode::FrameParallel: return new_frame_parallel_h264(info, 3);
        case Mode::FrameParallelThread:
            return std::unique_ptr<core::VideoDecoder>(
                spawn_decoder_thread([info] { return new_frame_parallel_h264(info, 3); }));
        }
        return std::unexpected(core::DecodeError::unsupported("no such mode"));
    }();
    EXPECT_TRUE(opened) << opened.error().display();
    return opened ? std::move(*opened) : nullptr;
}

// Plays the stream from one key frame on after a reset and checks every picture that comes
// out against ffmpeg's, in order.
class Playback {
public:
    Playback(core::VideoDecoder& decoder, const Stream& stream) : decoder_(decoder), stream_(stream) {}

    void seek(size_t key) {
        decoder_.reset();
        next_packet_ = key;
        next_picture_ = key;
        drained_ = false;
    }
    size_t pictures_since_seek(size_t key) const { return next_picture_ - key; }
    bool at_end() const { return drained_; }

    // Sends the next packet (or drains at the end of the stream), sometimes waiting until the
    // decoder has nothing in flight, and takes what came out.
    void step(std::mt19937& rng) {
        if (next_packet_ < stream_.packets.size()) {
            ASSERT_TRUE(decoder_.send_packet(stream_.packets[next_packet_++]));
        } else if (!drained_) {
            ASSERT_TRUE(decoder_.drain());
            drained_ = true;
        }
        if (drained_ || rng() % 4 == 0) {
            ASSERT_TRUE(eventually([&] { return decoder_.in_flight() == 0; }));
        }
        take();
    }

    void take() {
        while (auto frame = decoder_.receive_frame().value()) {
            ASSERT_LT(next_picture_, stream_.pictures.size()) << "a picture past the end";
            ASSERT_TRUE(packed(*frame) == stream_.pictures[next_picture_])
                << "picture " << next_picture_ << " differs from ffmpeg's";
            ++next_picture_;
        }
    }

private:
    core::VideoDecoder& decoder_;
    const Stream& stream_;
    size_t next_packet_ = 0;
    size_t next_picture_ = 0;
    bool drained_ = false;
};

void seek_at_random(Mode mode, int seeks) {
    const Stream* stream = Stream::get();
    if (!stream) GTEST_FAIL() << "ffmpeg with libx264 could not make the stream";
    std::thread([] { install_worker_pool(); }).join();  // row loops of the picture worker go to the pool
    auto decoder = open(mode);
    ASSERT_TRUE(decoder);
    Playback playback(*decoder, *stream);
    std::mt19937 rng(49);
    for (int n = 0; n < seeks; ++n) {
        const size_t key = stream->keys[rng() % stream->keys.size()];
        playback.seek(key);
        // Until the key frame's picture is out, then a little further, into the next group at times.
        while (playback.pictures_since_seek(key) == 0 && !playback.at_end()) {
            playback.step(rng);
            if (::testing::Test::HasFatalFailure()) return;
        }
        ASSERT_GE(playback.pictures_since_seek(key), 1u) << "seek " << n << " to packet " << key;
        for (unsigned more = rng() % kGop; more > 0 && !playback.at_end(); --more) {
            playback.step(rng);
            if (::testing::Test::HasFatalFailure()) return;
        }
    }
    // After the last seek the rest of the stream comes out whole.
    const size_t key = stream->keys[1];
    playback.seek(key);
    while (!playback.at_end()) {
        playback.step(rng);
        if (::testing::Test::HasFatalFailure()) return;
    }
    playback.take();
    EXPECT_EQ(playback.pictures_since_seek(key), stream->pictures.size() - key);
}

class H264Seek : public ::testing::TestWithParam<Mode> {};
class H264SeekSlow : public ::testing::TestWithParam<Mode> {};

TEST_P(H264Seek, EachSeekStartsAtTheKeyFramesPicture) { seek_at_random(GetParam(), 20); }
TEST_P(H264SeekSlow, TwoHundredSeeksStartAtTheKeyFramesPicture) { seek_at_random(GetParam(), 200); }

const auto kModes = ::testing::Values(Mode::Inline, Mode::PictureWorker, Mode::PictureWorkerAndJobs, Mode::DecoderThread,
                                      Mode::FrameParallel, Mode::FrameParallelThread);
std::string mode_name(const ::testing::TestParamInfo<Mode>& info) {
    constexpr const char* names[] = {"Inline", "PictureWorker", "PictureWorkerAndJobs", "DecoderThread", "FrameParallel",
                                     "FrameParallelThread"};
    return names[int(info.param)];
}
INSTANTIATE_TEST_SUITE_P(Modes, H264Seek, kModes, mode_name);
INSTANTIATE_TEST_SUITE_P(Modes, H264SeekSlow, kModes, mode_name);

}  // namespace
}  // namespace kwz::par
