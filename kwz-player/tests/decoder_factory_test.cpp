// Which decoder the factory hands out for a stream, the H.264 bit-depth gate and the
// hand-over of refused streams to a hardware backend.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "kwz-core/src/decoder_choice.h"
#include "kwz-par/src/threaded_decoder.h"
#include "kwz-player/src/session/decoder_factory.h"

namespace kwz::player {
namespace {

using core::DecodeError;
using core::StreamInfo;

// A decoder that only counts what it is sent.
struct CountingDecoder final : core::VideoDecoder {
    int* sent;
    explicit CountingDecoder(int* s) : sent(s) {}
    std::expected<void, DecodeError> send_packet(const core::Packet&) override {
        ++*sent;
        return {};
    }
    std::expected<std::optional<core::VideoFrame>, DecodeError> receive_frame() override { return std::nullopt; }
    void reset() override {}
    std::expected<void, DecodeError> drain() override { return {}; }
};

struct FakeBackend final : core::HardwareBackend {
    std::optional<std::string> refusal;
    mutable int probes = 0, opens = 0;
    mutable int sent = 0;
    std::string name() const override { return "Media Foundation"; }
    std::optional<std::string> probe(const StreamInfo&) const override {
        ++probes;
        return refusal;
    }
    core::VideoDecoderResult open(const StreamInfo&) const override {
        ++opens;
        return std::make_unique<CountingDecoder>(&sent);
    }
};

StreamInfo video(std::string codec, std::vector<uint8_t> config = {}) {
    StreamInfo s;
    s.codec = std::move(codec);
    s.codec_private = std::move(config);
    return s;
}

// avcC with one SPS and one PPS, then the high-profile extension's chroma and luma bytes.
std::vector<uint8_t> avcc(uint8_t profile, uint8_t luma_depth_minus8) {
    return {1, profile, 0, 40, 0xFF, 0xE1, 0, 4, 0x67, profile, 0, 40, 1, 0, 2, 0x68, 0xCE, 0xFD, uint8_t(0xF8 | luma_depth_minus8)};
}

// An hvcC whose one SPS is noise the software decoder cannot take.
std::vector<uint8_t> broken_hvcc() {
    std::vector<uint8_t> r(22, 0);
    r[21] = 3;  // 4-byte lengths
    for (uint8_t b : {uint8_t(1), uint8_t(0x21), uint8_t(0), uint8_t(1), uint8_t(0), uint8_t(6), uint8_t(0x42),
                      uint8_t(0x01), uint8_t(0xFF), uint8_t(0xFF), uint8_t(0xFF), uint8_t(0xFF)})
        r.push_back(b);
    return r;
}

core::Packet key_packet(int64_t pts) {
    core::Packet p;
    p.pts = pts;
    p.key = true;
    p.data = {0, 0, 0, 1, 0x26};
    return p;
}

// Waits until the decoder thread has finished what it was given.
void settle(core::VideoDecoder& d) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (d.in_flight() > 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

bool threaded(const core::VideoDecoderResult& r) { return r && dynamic_cast<par::ThreadedDecoder*>(r->get()); }
bool fallback(const core::VideoDecoderResult& r) { return r && dynamic_cast<core::FallbackDecoder*>(r->get()); }

TEST(DecoderFactory, UnknownCodecIdsAreRefusedWithoutHardware) {
    auto backend = std::make_shared<FakeBackend>();
    DesktopDecoderFactory factory(backend);
    for (const std::string id : {"H264", "avc1", "", "theora"}) {
        for (const auto& r : {factory.open_video(video(id)), factory.open_video_inline(video(id))}) {
            ASSERT_FALSE(r) << id;
            EXPECT_EQ(r.error().display(), "unsupported: video codec `" + id + "`");
        }
    }
    EXPECT_EQ(backend->probes, 0);
}

TEST(DecoderFactory, KnownCodecsGetADecoderThread) {
    DesktopDecoderFactory factory;
    for (const std::string id : {"h264", "hevc", "av1", "vp9"}) EXPECT_TRUE(threaded(factory.open_video(video(id, avcc(100, 0))))) << id;
    // The software open fails on the thread; the first packet reports it as unsupported.
    auto r = factory.open_video(video("h264", {1, 2}));
    ASSERT_TRUE(threaded(r));
    (void)(*r)->send_packet(key_packet(0));  // queued before the open job has run
    settle(**r);
    const auto sent = (*r)->send_packet(key_packet(1));
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error().kind, DecodeError::Kind::Unsupported);
    // Inline, H.264 decodes on the caller's thread.
    for (const auto& stream : {video("h264", avcc(100, 0)), video("vp9"), video("av1")}) {
        auto inline_r = factory.open_video_inline(stream);
        ASSERT_TRUE(inline_r) << stream.codec << ": " << inline_r.error().display();
        EXPECT_FALSE(threaded(inline_r));
    }
}

TEST(DecoderFactory, BitDepthGateGoesToTheBackendAtOpen) {
    const StreamInfo deep = video("h264", avcc(110, 2));
    {
        DesktopDecoderFactory factory;
        for (const auto& r : {factory.open_video(deep), factory.open_video_inline(deep)}) {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error(), DecodeError::unsupported("bit depth above 8 or lossless coding"));
        }
    }
    auto backend = std::make_shared<FakeBackend>();
    DesktopDecoderFactory factory(backend);
    auto r = factory.open_video(deep);
    ASSERT_TRUE(r);
    EXPECT_FALSE(threaded(r) || fallback(r));
    (void)(*r)->send_packet(key_packet(0));
    EXPECT_EQ(backend->sent, 1);
    backend->refusal = "no decoder";
    auto refused = factory.open_video_inline(deep);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), DecodeError::unsupported("bit depth above 8 or lossless coding [Media Foundation: no decoder]"));
    // Eight bits pass the gate: the software decoder on its thread.
    EXPECT_TRUE(threaded(factory.open_video(video("h264", avcc(110, 0)))));
}

TEST(DecoderFactory, HevcSwitchesToTheBackendWhenTheSoftwareDecoderRefuses) {
    DesktopDecoderFactory plain;
    EXPECT_TRUE(threaded(plain.open_video(video("hevc", broken_hvcc()))));

    auto backend = std::make_shared<FakeBackend>();
    DesktopDecoderFactory factory(backend);
    auto r = factory.open_video(video("hevc", broken_hvcc()));
    ASSERT_TRUE(fallback(r));
    ASSERT_TRUE((*r)->send_packet(key_packet(0)));
    // The decoder thread may find the stream refused before the first packet or only after it.
    const bool refused_at_first = backend->opens == 1;
    settle(**r);
    EXPECT_EQ(backend->probes, refused_at_first ? 1 : 0);  // asked only at the switch
    ASSERT_TRUE((*r)->send_packet(key_packet(1)));
    EXPECT_EQ(backend->probes, 1);
    EXPECT_EQ(backend->opens, 1);
    // The key frame that met the refusal is replayed; a later one goes straight to the backend.
    EXPECT_EQ(backend->sent, refused_at_first ? 2 : 1);
    // Inline, an HEVC decoder that opens is put behind the fallback too.
    EXPECT_TRUE(fallback(factory.open_video_inline(video("hevc"))));
}

}  // namespace
}  // namespace kwz::player
