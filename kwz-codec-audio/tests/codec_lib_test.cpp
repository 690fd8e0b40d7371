#include <gtest/gtest.h>

#include "kwz-codec-audio/tests/media_tools.h"

namespace kwz::audio {
namespace {

using namespace test;

std::string tone(int channels, int rate) {
    return "-f lavfi -i 'aevalsrc=" + std::string(channels == 1 ? "0.3*sin(2*PI*440*t)" : "0.3*sin(2*PI*440*t)|0.2*sin(2*PI*660*t)") +
           ":s=" + std::to_string(rate) + ":d=0.5' ";
}

// A file made by the ffmpeg command, its packets, and the decoder for them.
struct Made {
    Demuxed demuxed;
    std::unique_ptr<AudioDecoder> decoder;
};

Made make(const std::string& encode, const char* file) {
    TempDir dir;
    ffmpeg(encode + " '" + dir / file + "'");
    Made m{demux_file(dir / file), nullptr};
    if (auto d = open_audio_decoder(m.demuxed.stream)) m.decoder = std::move(*d);
    return m;
}

TEST(CodecLibDecoder, MpegTrackFollowsTheLayerOfItsFrames) {
    auto [p, as_mp2] = make(tone(2, 48000) + "-c:a mp2", "a.mp2");
    ASSERT_TRUE(as_mp2);
    const auto want = decode_all(*as_mp2, p.packets);
    ASSERT_TRUE(want.errors.empty());

    // Labelled Layer III, preceded by a 1-byte packet that never switches the layer.
    p.stream.codec = "mp3";
    auto as_mp3 = open_audio_decoder(p.stream);
    ASSERT_TRUE(as_mp3);
    (void)(*as_mp3)->decode(make_packet({0x06}));
    while (*(*as_mp3)->next_block()) {
    }
    const auto got = decode_all(**as_mp3, p.packets);
    EXPECT_TRUE(got.errors.empty());
    ASSERT_EQ(got.blocks.size(), want.blocks.size());
    for (size_t i = 0; i < got.blocks.size(); ++i) EXPECT_EQ(got.blocks[i].samples, want.blocks[i].samples);
}

TEST(CodecLibDecoder, DamagedPacketIsAnErrorAndDecodingGoesOn) {
    auto [p, d] = make(tone(2, 44100) + "-c:a flac", "a.flac");
    ASSERT_TRUE(d);
    std::vector<uint8_t> garbage(p.packets[1].data.size(), 0x5a);
    garbage[0] = 0xff;
    garbage[1] = 0xf8;
    p.packets.insert(p.packets.begin() + 1, make_packet(garbage));
    const auto out = decode_all(*d, p.packets);
    ASSERT_GE(out.errors.size(), 1u);
    EXPECT_EQ(out.errors[0].kind, DecodeError::Kind::InvalidData);
    EXPECT_TRUE(out.errors[0].text.starts_with("decoder: ")) << out.errors[0].text;
    EXPECT_EQ(out.frames(), 22050u);
}

TEST(ChainedDecoder, VorbisHeadersAreCollectedUntilTheSetIsComplete) {
    TempDir dir;
    ffmpeg(tone(1, 22050) + "-c:a libvorbis '" + dir / "a.ogg" + "'");
    ffmpeg(tone(2, 48000) + "-c:a libvorbis '" + dir / "b.ogg" + "'");
    run("cat '" + dir / "a.ogg" + "' '" + dir / "b.ogg" + "' > '" + dir / "chain.ogg" + "'");
    // The demuxer hands out the second link's three headers as packets of the track.
    auto chain = demux_file(dir / "chain.ogg");
    const auto join =
        std::ranges::find_if(chain.packets, [](const core::Packet& p) { return !p.data.empty() && p.data[0] == 1; });
    ASSERT_LT(join + 3, chain.packets.end());
    const std::vector<core::Packet> a(chain.packets.begin(), join), b(join, chain.packets.end());
    auto d = open_audio_decoder(chain.stream);
    ASSERT_TRUE(d);
    // Audio packets of the first stream are forwarded (their first byte is even).
    const auto first = decode_all(**d, a);
    EXPECT_TRUE(first.errors.empty());
    ASSERT_FALSE(first.blocks.empty());
    EXPECT_EQ(first.blocks[0].channels, 1);

    // Headers 1 and 3 are taken and nothing is queued; header 5 completes the set.
    for (int h = 0; h < 2; ++h) {
        EXPECT_TRUE((*d)->decode(b[size_t(h)]));
        EXPECT_FALSE(*(*d)->next_block());
    }
    EXPECT_TRUE((*d)->decode(b[2]));
    const auto second = decode_all(**d, {b.begin() + 3, b.end()});
    EXPECT_TRUE(second.errors.empty());
    ASSERT_FALSE(second.blocks.empty());
    EXPECT_EQ(second.blocks.back().channels, 2);
    EXPECT_EQ(second.blocks.back().rate, 48000u);

    // A complete set whose identification header is too short.
    core::Packet id = b[0];
    id.data.resize(29);
    EXPECT_TRUE((*d)->decode(id));
    EXPECT_TRUE((*d)->decode(b[1]));
    EXPECT_EQ((*d)->decode(b[2]).error(), DecodeError::invalid("short Vorbis identification header"));
}

}  // namespace
}  // namespace kwz::audio
