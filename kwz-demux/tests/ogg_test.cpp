#include "kwz-demux/src/ogg.h"

#include <gtest/gtest.h>

#include "kwz-demux/src/lib.h"
#include "ogg_builder.h"
#include "reference.h"

namespace kwz::demux {
namespace {

using namespace testing;

Result<Demuxer> open_bytes(std::vector<uint8_t> data) {
    return Demuxer::open(std::make_unique<MemorySource>(std::move(data)), false);
}

struct OggCase {
    const char* file;
    const char* codec;
    uint32_t sample_rate;
    uint16_t channels;
};

const OggCase kOggFiles[] = {
    {"vorbis_oggenc.ogg", "vorbis", 44100, 2}, {"vorbis_ffmpeg.ogg", "vorbis", 22050, 1},
    {"opus_opusenc.opus", "opus", 48000, 2},   {"flac.oga", "flac", 44100, 1},
    {"theora_vorbis.ogv", "vorbis", 44100, 2},
};

class OggAgainstReference : public ::testing::TestWithParam<OggCase> {
protected:
    void SetUp() override {
        if (!have_tool("/usr/bin/ffprobe")) GTEST_FAIL() << "ffprobe is missing";
    }
};

// The header packets inside Vorbis codec private bytes (Xiph lacing).
std::vector<std::vector<uint8_t>> unlace(const std::vector<uint8_t>& laced) {
    size_t at = 1;
    std::vector<size_t> sizes;
    for (int i = 0; i < laced[0]; ++i) {
        size_t n = 0;
        while (laced[at] == 255) n += laced[at++];
        sizes.push_back(n + laced[at++]);
    }
    std::vector<std::vector<uint8_t>> packets;
    for (size_t n : sizes) {
        packets.emplace_back(laced.begin() + at, laced.begin() + at + n);
        at += n;
    }
    packets.emplace_back(laced.begin() + at, laced.end());
    return packets;
}

TEST_P(OggAgainstReference, TrackPacketsDurationAndTags) {
    const OggCase& c = GetParam();
    const std::string path = data_path(c.file);
    auto demuxer = open_data_file(c.file);
    ASSERT_TRUE(demuxer) << demuxer.error().display();
    ASSERT_EQ(demuxer->tracks().size(), 1u);
    const StreamInfo& track = demuxer->tracks()[0];
    EXPECT_EQ(track.codec, c.codec);
    EXPECT_EQ(track.audio, (core::AudioParams{c.sample_rate, c.channels}));
    const auto& priv = track.codec_private;
    if (track.codec == "vorbis") {
        const auto headers = unlace(priv);
        ASSERT_EQ(headers.size(), 3u);
        EXPECT_EQ(headers[0][0], 1);
        EXPECT_EQ(headers[1][0], 3);
        EXPECT_EQ(headers[2][0], 5);
    } else if (track.codec == "opus") {
        EXPECT_EQ(std::string(priv.begin(), priv.begin() + 8), "OpusHead");
    } else {
        ASSERT_EQ(priv.size(), 42u);
        EXPECT_EQ(std::string(priv.begin(), priv.begin() + 4), "fLaC");
    }

    auto packets = all_packets(*demuxer);
    ASSERT_TRUE(packets) << packets.error().display();
    const auto ref = ffprobe_packets(path);
    ASSERT_EQ(packets->size(), ref.size());
    const double rate = c.sample_rate;
    // In the file with video ffprobe moves the audio 128 samples later than its granules say
    // (it holds the first packet at 0) and trims its end by that much more: there only the
    // bytes and the steps between the times are compared.
    const bool moved = std::string(c.file) == "theora_vorbis.ogv";
    const double shift = moved ? ref[1].pts * 1e6 - double(packets->at(1).pts) : 0;
    EXPECT_LE(std::abs(shift), 2048 * 1e6 / rate);
    for (size_t i = 0; i < ref.size(); ++i) {
        const Packet& p = packets->at(i);
        ASSERT_EQ(md5_hex(p.data), ref[i].md5) << "packet " << i;
        if (track.codec == "vorbis" && i == 0) {
            // A Vorbis stream's first packet yields no samples; ffprobe gives it the time before.
            EXPECT_EQ(p.duration, 0);
            EXPECT_NEAR(double(p.pts) + shift, (ref[0].pts + ref[0].duration) * 1e6, 1.5);
            continue;
        }
        EXPECT_NEAR(double(p.pts) + shift, ref[i].pts * 1e6, 1.5) << "packet " << i;
        if (moved) continue;
        // ffprobe shortens the last packet by the end trim that ours carries separately.
        EXPECT_NEAR(double(p.duration - p.trim_end), ref[i].duration * 1e6, 2.0) << "packet " << i;
        EXPECT_NEAR(double(p.trim_end), ref[i].discard_padding * 1e6 / rate, 1.0) << "packet " << i;
    }
    ASSERT_TRUE(demuxer->duration());
    const double end = ref.back().pts + ref.back().duration;
    if (!moved) {
        EXPECT_NEAR(double(*demuxer->duration()), end * 1e6, 1000);
    }
    EXPECT_EQ(track.duration, demuxer->duration());

    if (have_tool("/usr/bin/python3")) {
        auto expected = mutagen_tags(path);
        if (track.codec == "flac") expected["cover"] = "image/png:96";  // mutagen shows no pictures of FLAC in Ogg
        EXPECT_EQ(record_fields(demuxer->tags()), expected);
    }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, OggAgainstReference, ::testing::ValuesIn(kOggFiles), [](const auto& info) {
    std::string name = info.param.file;
    for (char& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return name;
});

TEST(OggChained, LinksFollowOneAnotherOnOneTimeline) {
    auto first = open_data_file("vorbis_oggenc.ogg");
    auto second = open_data_file("vorbis_ffmpeg.ogg");
    ASSERT_TRUE(first && second);
    const int64_t first_duration = *first->duration(), second_duration = *second->duration();
    auto bytes = read_file(data_path("vorbis_oggenc.ogg"));
    append(bytes, read_file(data_path("vorbis_ffmpeg.ogg")));
    auto chained = open_bytes(bytes);
    ASSERT_TRUE(chained);
    EXPECT_EQ(chained->duration(), first_duration + second_duration);
    EXPECT_EQ(chained->tags().title, "Ogg Title");  // the first link's tags only

    // After the first link's packets come the second link's three headers, then its audio.
    auto packets = all_packets(*chained);
    ASSERT_TRUE(packets);
    const auto second_packets = all_packets(*second);
    const size_t first_count = all_packets(*first)->size();
    ASSERT_EQ(packets->size(), first_count + 3 + second_packets->size());
    const auto second_headers = unlace(second->tracks()[0].codec_private);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(packets->at(first_count + i).data, second_headers[i]);
        EXPECT_EQ(packets->at(first_count + i).pts, first_duration);
    }
    for (size_t i = 0; i < second_packets->size(); ++i) {
        EXPECT_EQ(packets->at(first_count + 3 + i).data, second_packets->at(i).data);
        EXPECT_EQ(packets->at(first_count + 3 + i).pts, second_packets->at(i).pts + first_duration);
    }

    // Seeking into the second link queues its headers and lands inside it.
    const int64_t target = first_duration + 500'000;
    auto landed = chained->seek(target);
    ASSERT_TRUE(landed);
    EXPECT_LE(*landed, target);
    EXPECT_GE(*landed, first_duration);
    for (size_t i = 0; i < 3; ++i) EXPECT_EQ((*chained->next_packet())->data, second_headers[i]);
    auto audio = chained->next_packet();
    ASSERT_TRUE(audio && *audio);
    EXPECT_EQ((*audio)->pts, *landed);
    // And back into the first link.
    EXPECT_LE(*chained->seek(300'000), 300'000);
}

TEST(OggReader, SkipsGarbageBetweenPagesAndOtherVersions) {
    auto clean = read_file(data_path("vorbis_oggenc.ogg"));
    auto reference = open_bytes(clean);
    const auto expected = all_packets(*reference);
    // Junk, a page of version 1 and a cut capture pattern after the first page.
    const size_t first_page = 27 + clean[26] + [&] { size_t n = 0; for (int i = 0; i < clean[26]; ++i) n += clean[27 + i]; return n; }();
    std::vector<uint8_t> damaged(clean.begin(), clean.begin() + first_page);
    append(damaged, bytes("junk junk OggS"));
    append(damaged, ogg_page(77, 0, 0, {{1, 2, 3}}, false, 1));
    append(damaged, bytes("Ogg"));
    damaged.insert(damaged.end(), clean.begin() + first_page, clean.end());
    auto demuxer = open_bytes(damaged);
    ASSERT_TRUE(demuxer);
    const auto packets = all_packets(*demuxer);
    ASSERT_TRUE(packets);
    ASSERT_EQ(packets->size(), expected->size());
    for (size_t i = 0; i < packets->size(); ++i) EXPECT_EQ(packets->at(i).data, expected->at(i).data);
}

// An Opus stream of 50 packets of 20 ms on one page, pre-skip 312.
std::vector<uint8_t> opus_stream(uint32_t serial, uint16_t pre_skip, size_t packets_count, int64_t last_granule) {
    std::vector<uint8_t> file = ogg_page(serial, ogg::kBeginOfStream, 0, {opus_head(pre_skip, 2, 44100)});
    append(file, ogg_page(serial, 0, 0, {opus_tags("TITLE=Hand made")}));
    std::vector<std::vector<uint8_t>> audio;
    for (size_t i = 0; i < packets_count; ++i) audio.push_back(opus_packet(uint8_t(i)));
    append(file, ogg_page(serial, ogg::kEndOfStream, last_granule, audio));
    return file;
}

TEST(OggOpus, PreSkipEndTrimAndPacketDurations) {
    auto demuxer = open_bytes(opus_stream(5, 312, 50, 48'000 + 312));
    ASSERT_TRUE(demuxer);
    EXPECT_EQ(demuxer->tracks()[0].audio->sample_rate, 48000u);  // whatever the input rate was
    EXPECT_EQ(demuxer->tags().title, "Hand made");
    EXPECT_EQ(demuxer->duration(), 1'000'000);
    auto packets = all_packets(*demuxer);
    ASSERT_EQ(packets->size(), 50u);
    for (size_t i = 0; i < 50; ++i) {
        EXPECT_EQ(packets->at(i).pts, int64_t(i) * 20'000);
        EXPECT_EQ(packets->at(i).duration, 20'000);
        EXPECT_EQ(packets->at(i).trim_end, 0);
    }
    // The last page's granule ends 300 samples into the last packet: 660 samples are trimmed.
    auto trimmed = open_bytes(opus_stream(5, 0, 3, 2 * 960 + 300));
    ASSERT_TRUE(trimmed);
    auto last = all_packets(*trimmed)->back();
    EXPECT_EQ(last.duration, 20'000);
    EXPECT_EQ(last.trim_end, 13'750);
    EXPECT_EQ(last.pts, 2 * 20'000);

    // Frame counts from the table-of-contents byte.
    std::vector<uint8_t> toc_file = ogg_page(9, ogg::kBeginOfStream, 0, {opus_head(0)});
    append(toc_file, ogg_page(9, 0, 0, {opus_tags("A=b")}));
    append(toc_file, ogg_page(9, 0, 5 * 960 + 120 + 0, {{0x0B, 0x05, 1}, {0x80 | 0x00, 1}, {0x0B}}));
    auto toc_demuxer = open_bytes(toc_file);
    ASSERT_TRUE(toc_demuxer);
    auto toc = all_packets(*toc_demuxer);
    ASSERT_EQ(toc->size(), 3u);
    EXPECT_EQ(toc->at(0).duration, 100'000);  // code 3, five 20 ms frames
    EXPECT_EQ(toc->at(1).duration, 2'500);    // CELT 2.5 ms
    EXPECT_EQ(toc->at(2).duration, 0);        // code 3 without its count byte
}

TEST(OggOpus, SeekingRestartsAtAFreshPacket) {
    // Fifty pages of one 20 ms packet; the third page onward continue a packet begun before.
    const uint32_t serial = 3;
    std::vector<uint8_t> file = ogg_page(serial, ogg::kBeginOfStream, 0, {opus_head(0)});
    append(file, ogg_page(serial, 0, 0, {opus_tags("A=b")}));
    for (int i = 0; i < 2000; ++i) append(file, ogg_page(serial, 0, (i + 1) * 960, {opus_packet(uint8_t(i))}));
    auto demuxer = open_bytes(file);
    ASSERT_TRUE(demuxer);
    EXPECT_EQ(demuxer->duration(), 40'000'000);
    for (int64_t target : {0LL, 1'000'000LL, 25'010'000LL, 39'990'000LL}) {
        auto landed = demuxer->seek(target);
        ASSERT_TRUE(landed);
        EXPECT_LE(*landed, std::max<int64_t>(target - 80'000, 0)) << target;
        EXPECT_GE(*landed, target - 200'000) << target;
        EXPECT_EQ((*demuxer->next_packet())->pts, *landed);
    }
    // Past the end: the last page's packet.
    EXPECT_EQ(demuxer->seek(100'000'000), 39'980'000);
}

TEST(OggPackets, ContinuedTailAfterRepositionIsDropped) {
    ogg::PacketAssembler assembler;
    ogg::Page continued;
    continued.header_type = ogg::kContinued;
    continued.lacing = {10, 3};
    continued.body.assign(13, 7);
    assembler.reset(true);
    auto packets = assembler.add(continued);
    ASSERT_EQ(packets.size(), 1u);  // the 10-byte tail is gone
    EXPECT_EQ(packets[0].size(), 3u);
    // A tail that runs over a whole page is dropped on both.
    assembler.reset(true);
    continued.lacing = {255};
    continued.body.assign(255, 1);
    EXPECT_TRUE(assembler.add(continued).empty());
    continued.lacing = {4, 2};
    continued.body.assign(6, 2);
    EXPECT_EQ(assembler.add(continued).size(), 1u);
    // Without a reposition the continued packet joins its start.
    ogg::PacketAssembler joining;
    ogg::Page open;
    open.lacing = {255};
    open.body.assign(255, 1);
    EXPECT_TRUE(joining.add(open).empty());
    continued.lacing = {4};
    continued.body.assign(4, 2);
    EXPECT_EQ(joining.add(continued).at(0).size(), 259u);
}

TEST(OggPages, GranulesAndCutPages) {
    auto page_with_granule = [](int64_t granule) {
        ByteReader reader(std::make_unique<MemorySource>(ogg_page(1, 0, granule, {{1}})));
        ReadWindow window;
        return (*ogg::read_page(reader, window, 0))->granule;
    };
    EXPECT_EQ(page_with_granule((int64_t{1} << 48) - 1), (int64_t{1} << 48) - 1);
    EXPECT_EQ(page_with_granule(int64_t{1} << 48), -1);
    EXPECT_EQ(page_with_granule(-1), -1);
    auto cut = ogg_page(1, 0, 0, {{1, 2, 3}});
    cut.pop_back();
    ByteReader reader(std::make_unique<MemorySource>(cut));
    ReadWindow window;
    EXPECT_EQ(ogg::read_page(reader, window, 0).error(), DemuxError::unexpected_end());
}

// A setup header whose last bits are `modes` modes with the given block flags.
std::vector<uint8_t> setup_with_modes(const std::vector<uint8_t>& flags, size_t leading_bits) {
    std::vector<bool> bits(leading_bits, true);  // stands for the codebooks and the rest
    for (int k = 0; k < 6; ++k) bits.push_back(((flags.size() - 1) >> k) & 1);
    for (uint8_t f : flags) {
        bits.push_back(f);
        bits.insert(bits.end(), 32, false);
        for (int k = 0; k < 8; ++k) bits.push_back(false);
    }
    bits.push_back(true);  // framing
    std::vector<uint8_t> out((bits.size() + 7) / 8, 0);
    for (size_t i = 0; i < bits.size(); ++i) out[i / 8] |= uint8_t(bits[i]) << (i % 8);
    return out;
}

TEST(OggVorbis, ModesFromTheSetupHeader) {
    auto two = ogg::vorbis_modes(setup_with_modes({0, 1}, 3000));
    ASSERT_TRUE(two);
    EXPECT_EQ(two->mode_block_flags, std::vector<uint8_t>({0, 1}));
    EXPECT_EQ(two->mode_bits, 1u);
    EXPECT_EQ(ogg::vorbis_modes(setup_with_modes({1}, 3000))->mode_bits, 0u);
    // A small setup header (framing bit before bit 2,624) is searched too.
    auto small = ogg::vorbis_modes(setup_with_modes({0, 1}, 100));
    ASSERT_TRUE(small);
    EXPECT_EQ(small->mode_block_flags, std::vector<uint8_t>({0, 1}));
    EXPECT_EQ(ogg::vorbis_modes({0, 0, 0}).error(), DemuxError::invalid("Vorbis setup header without modes"));
}

TEST(OggFlac, HeaderCountZeroCollectsUpToTheFirstFrame) {
    auto real = read_file(data_path("flac.oga"));
    auto reference = open_bytes(real);
    ASSERT_TRUE(reference);
    const auto expected = all_packets(*reference);
    // The mapping header's count (bytes 7 and 8 of the first packet, at 28 + 7 in the file
    // for a one-segment first page) set to 0.
    ASSERT_EQ(real[26], 1);
    real[28 + 7] = 0, real[28 + 8] = 0;
    auto demuxer = open_bytes(real);
    ASSERT_TRUE(demuxer);
    EXPECT_EQ(demuxer->tags().title, "Ogg Flac");
    const auto packets = all_packets(*demuxer);
    ASSERT_EQ(packets->size(), expected->size());
    EXPECT_EQ(packets->front().data[0], 0xFF);  // no metadata block among the audio
}

TEST(OggOpenErrors, TextsAndKinds) {
    auto theora_only = ogg_page(1, ogg::kBeginOfStream, 0, {bytes("\x80theora")});
    std::vector<uint8_t> short_head = opus_head(0);
    short_head.pop_back();
    auto damaged_opus = ogg_page(1, ogg::kBeginOfStream, 0, {short_head});
    append(damaged_opus, ogg_page(1, 0, 0, {opus_tags("A=b")}));
    auto no_channels = ogg_page(1, ogg::kBeginOfStream, 0, {opus_head(0, 0)});
    append(no_channels, ogg_page(1, 0, 0, {opus_tags("A=b")}));
    std::vector<uint8_t> vorbis_id(30, 1);
    std::memcpy(vorbis_id.data(), "\x01vorbis", 7);
    auto no_modes = ogg_page(1, ogg::kBeginOfStream, 0, {vorbis_id});
    append(no_modes, ogg_page(1, 0, 0, {bytes("\x03vorbis"), bytes("\x05vorbis\1")}));
    auto cut = opus_stream(1, 0, 3, 100);
    cut.resize(40);
    const std::pair<std::vector<uint8_t>, DemuxError> cases[] = {
        {theora_only, DemuxError::unsupported("no Vorbis, Opus or FLAC stream in the Ogg file")},
        {damaged_opus, DemuxError::invalid("damaged Ogg stream headers")},
        {no_channels, DemuxError::invalid("damaged Ogg stream headers")},
        {no_modes, DemuxError::invalid("Vorbis setup header without modes")},
        {cut, DemuxError::unexpected_end()},
    };
    for (const auto& [file, error] : cases) {
        auto opened = open_bytes(file);
        ASSERT_FALSE(opened);
        EXPECT_EQ(opened.error(), error) << opened.error().display();
    }
}

}  // namespace
}  // namespace kwz::demux
