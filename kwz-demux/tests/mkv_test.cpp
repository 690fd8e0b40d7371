// The Matroska reader on hand-made files: the open, tracks, packets, seeking and windows.
#include <gtest/gtest.h>

#include "kwz-demux/src/lib.h"
#include "mkv_builder.h"
#include "test_source.h"

namespace kwz::demux {
namespace {

using namespace testing;

Result<Demuxer> open_bytes(Bytes bytes) { return Demuxer::open_for_playback(std::make_unique<MemorySource>(std::move(bytes))); }

Demuxer open_ok(Bytes bytes) {
    auto demuxer = open_bytes(std::move(bytes));
    EXPECT_TRUE(demuxer) << demuxer.error().display();
    return std::move(*demuxer);
}

std::vector<Packet> all_packets(Demuxer& demuxer) {
    std::vector<Packet> packets;
    for (;;) {
        auto packet = demuxer.next_packet();
        EXPECT_TRUE(packet) << packet.error().display();
        if (!packet || !*packet) return packets;
        packets.push_back(std::move(**packet));
    }
}

std::vector<std::pair<uint32_t, int64_t>> times(const std::vector<Packet>& packets) {
    std::vector<std::pair<uint32_t, int64_t>> out;
    for (const auto& p : packets) out.emplace_back(p.track_id, p.pts);
    return out;
}

const Bytes kVideoTrack = track_entry(1, 1, "V_VP9", {el(0xE0, cat({el_uint(0xB0, 64), el_uint(0xBA, 48)}))});
const Bytes kSubtitleTrack = track_entry(3, 17, "S_TEXT/UTF8");

TEST(MkvOpen, ErrorsFromSmallFixtures) {
    const Bytes void_element = el(0xEC, Bytes(2));
    struct Case {
        const char* name;
        Bytes bytes;
        DemuxError error;
    };
    const Case cases[] = {
        {"header of unknown size", {0x1A, 0x45, 0xDF, 0xA3, 0xFF}, DemuxError::invalid("EBML header of unknown size")},
        {"zero size byte", {0x1A, 0x45, 0xDF, 0xA3, 0x00}, DemuxError::invalid("bad EBML variable-length integer")},
        {"cut header", {0x1A, 0x45, 0xDF, 0xA3}, DemuxError::unexpected_end()},
        {"header past the end", {0x1A, 0x45, 0xDF, 0xA3, 0x90, 0x42}, DemuxError::unexpected_end()},
        {"void before the segment", cat({ebml_header(), void_element, segment({tracks({kVideoTrack})})}),
         DemuxError::invalid("no Segment after the EBML header")},
        {"nothing after the header", ebml_header(), DemuxError::unexpected_end()},
        {"bad id after the header", cat({ebml_header(), Bytes{0x08, 0x81, 0}}), DemuxError::invalid("bad EBML element id")},
        {"no tracks", mkv_file({info()}), DemuxError::invalid("segment without Tracks")},
        {"tracks after an unknown-size cluster", mkv_file({cluster(0, {}, true), tracks({kVideoTrack})}),
         DemuxError::invalid("segment without Tracks")},
        {"track without a number", mkv_file({tracks({el(0xAE, cat({el_uint(0x83, 2), el_text(0x86, "A_OPUS")}))})}),
         DemuxError::invalid("track without a number")},
        {"bad child in a track", mkv_file({tracks({el(0xAE, Bytes{0x05, 0x81, 0})})}), DemuxError::invalid("bad EBML element id")},
        {"child past its track", mkv_file({tracks({el(0xAE, Bytes{0x83, 0x85, 1})})}), DemuxError::unexpected_end()},
        {"cut audio element", mkv_file({tracks({track_entry(2, 2, "A_OPUS", {el(0xE1, Bytes{0x9F, 0x84})})})}),
         DemuxError::unexpected_end()},
        {"cut info", mkv_file({el(0x1549A966, Bytes{0x2A, 0xD7, 0xB1, 0x88})}), DemuxError::unexpected_end()},
    };
    for (const Case& c : cases) {
        auto demuxer = open_bytes(c.bytes);
        EXPECT_FALSE(demuxer) << c.name;
        if (demuxer) continue;
        EXPECT_EQ(demuxer.error(), c.error) << c.name << ": " << demuxer.error().display();
    }
    // Element ends can only pass 2^64 on a source without a length that has bytes everywhere:
    // here every offset past the file holds the header of a huge Void element.
    struct EndlessVoid final : ByteSource {
        Bytes file = mkv_file({tracks({kVideoTrack})}, true);
        std::optional<uint64_t> len() override { return std::nullopt; }
        std::expected<size_t, std::string> read_at(uint64_t offset, std::span<uint8_t> dest) override {
            static const Bytes kVoid = {0xEC, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE};
            const bool in_file = offset < file.size();
            const auto from = in_file ? std::span<const uint8_t>(file).subspan(offset) : std::span<const uint8_t>(kVoid);
            const size_t n = std::min(dest.size(), from.size());
            std::copy_n(from.begin(), n, dest.begin());
            return n;
        }
    };
    EXPECT_EQ(Demuxer::open_for_playback(std::make_unique<EndlessVoid>()).error(), DemuxError::invalid("element size overflow"));
    auto not_ebml = open_matroska(ByteReader(source_of(make_log(el(0x18538067, Bytes{})))));
    EXPECT_EQ(not_ebml.error(), DemuxError::unsupported("not a Matroska/WebM file"));
}

TEST(MkvLimitsSlow, TheClusterIndexIsBounded) {
    const Bytes empty_cluster = el(0x1F43B675, Bytes{});
    auto file_with = [&](size_t clusters) {
        Bytes all;
        all.reserve(clusters * empty_cluster.size());
        for (size_t i = 0; i < clusters; ++i) all.insert(all.end(), empty_cluster.begin(), empty_cluster.end());
        return mkv_file({tracks({kVideoTrack}), all});
    };
    EXPECT_TRUE(open_bytes(file_with(1'048'576)));
    EXPECT_EQ(open_bytes(file_with(1'048'577)).error(), DemuxError::invalid("too many clusters"));
}

TEST(MkvOpen, ADamagedElementAtSegmentLevelEndsTheWalkQuietly) {
    Demuxer d = open_ok(mkv_file({tracks({kVideoTrack}), Bytes{0x05, 0x81, 0}, el_text(0x1254C367, "never read")}));
    EXPECT_EQ(d.tracks().size(), 1u);
    EXPECT_TRUE(d.next_packet() && !*d.next_packet());
}

TEST(MkvOpen, InfoGivesTimeBaseDurationAndTitle) {
    struct Case {
        uint64_t scale;
        Bytes duration;
        TimeBase time_base;
        std::optional<int64_t> micros;
    };
    const Case cases[] = {
        {1'000'000, el_double(0x4489, 1234.5), {1'000'000, 1'000'000'000}, 1'234'500},
        {0, el_double(0x4489, 1000.0), {1, 1'000'000'000}, 1},
        {5'000'000'000, el_double(0x4489, 0.0), {4294967295u, 1'000'000'000}, std::nullopt},
        {1'000'000, el_double(0x4489, -5.0), {1'000'000, 1'000'000'000}, std::nullopt},
        {1'000'000, el(0x4489, Bytes{0x44, 0x9A}), {1'000'000, 1'000'000'000}, std::nullopt},
        {1'000'000, el(0x4489, be32(std::bit_cast<uint32_t>(2.5f))), {1'000'000, 1'000'000'000}, 2'500},
        {1'000'000'000, el_double(0x4489, 1e30), {1'000'000'000, 1'000'000'000}, INT64_MAX},
    };
    for (const Case& c : cases) {
        Demuxer d = open_ok(mkv_file({info(c.scale, {c.duration}), tracks({kVideoTrack})}));
        EXPECT_EQ(d.tracks()[0].time_base, c.time_base) << c.scale;
        EXPECT_EQ(d.duration(), c.micros) << c.scale;
    }
    const Bytes tags = el(0x1254C367, el(0x7373, el(0x67C8, cat({el_text(0x45A3, "TITLE"), el_text(0x4487, "From tags")}))));
    Demuxer titled = open_ok(mkv_file({tags, info(1'000'000, {el(0x7BA9, cat({text("Name"), Bytes{0, 0}}))}), tracks({kVideoTrack})}));
    EXPECT_EQ(titled.tags().title, "Name");
    Demuxer untitled = open_ok(mkv_file({tags, info(1'000'000, {el_text(0x7BA9, "")}), tracks({kVideoTrack})}));
    EXPECT_EQ(untitled.tags().title, "From tags");
    const std::string long_title(100'000, 'n');
    Demuxer cut = open_ok(mkv_file({info(1'000'000, {el_text(0x7BA9, long_title)}), tracks({kVideoTrack})}));
    EXPECT_EQ(cut.tags().title.value_or("").size(), 65'535u);
}

TEST(MkvOpen, MetadataElementsUpTo8MiBAreRead) {
    auto tags_of_size = [](size_t size) {
        const Bytes simple = el(0x67C8, cat({el_text(0x45A3, "ARTIST"), el_text(0x4487, "Big")}));
        // A Void element (one id byte, four size bytes) pads the Tags payload to the wanted size.
        return el(0x1254C367, cat({simple, el(0xEC, Bytes(size - simple.size() - 5))}));
    };
    const Bytes exact = tags_of_size(8'388'608), over = tags_of_size(8'388'609);
    ASSERT_EQ(exact.size(), 8u + 8'388'608u);  // four id bytes and four size bytes
    EXPECT_EQ(open_ok(mkv_file({exact, tracks({kVideoTrack})})).tags().artist, "Big");
    EXPECT_EQ(open_ok(mkv_file({over, tracks({kVideoTrack})})).tags().artist, std::nullopt);
}

TEST(MkvTracks, EntriesBecomeStreams) {
    struct Case {
        Bytes entry;
        std::string codec;
    };
    const Case codecs[] = {
        {track_entry(1, 1, "V_MPEG4/ISO/AVC"), "h264"}, {track_entry(1, 2, "S_SSA"), "ass"},
        {track_entry(1, 17, "S_TEXT/ASS"), "ass"},       {track_entry(1, 2, "A_AAC"), "aac"},
        {track_entry(1, 2, "A_AAC/MPEG4/LC/SBR"), "aac"}, {track_entry(1, 1, "V_MPEG4/ISO/"), "mpeg4"},
        {track_entry(1, 1, "V_MPEG4/IS"), "V_MPEG4/IS"}, {track_entry(1, 2, "a_opus"), "a_opus"},
        {track_entry(1, 17, "D_WEBVTT/SUBTITLES"), "webvtt"}, {track_entry(1, 17, "S_HDMV/PGS"), "hdmv_pgs"},
    };
    for (const Case& c : codecs) EXPECT_EQ(open_ok(mkv_file({tracks({c.entry})})).tracks()[0].codec, c.codec);

    const Bytes audio = track_entry(2, 2, "A_OPUS", {el_text(0x22B59C, "fre"), el_text(0x22B59C, "und"), el(0x63A2, Bytes{1, 2}),
                                                     el(0xE1, cat({el_uint(0x9F, 2), el_double(0xB5, 48000.9)})),
                                                     el(0xE0, el_uint(0xB0, 640))});
    const Bytes video = track_entry(4294967297, 1, "V_AV1", {el_text(0x22B59C, "UND"), el(0xE0, el_uint(0xB0, 640))});
    const Bytes empty_audio = track_entry(5, 2, "A_FLAC", {el(0xE1, Bytes{})});
    const Bytes two_byte_rate = track_entry(6, 2, "A_FLAC", {el(0xE1, el(0xB5, Bytes{1, 2}))});
    const Bytes huge_rate = track_entry(7, 2, "A_FLAC", {el(0xE1, el_double(0xB5, 5e9))});
    const Bytes negative_rate = track_entry(8, 2, "A_FLAC", {el(0xE1, el_double(0xB5, -1.0))});
    const Bytes no_audio = track_entry(9, 2, "A_FLAC");
    const Bytes complex = el(0xAE, el_uint(0x83, 3));
    Demuxer d = open_ok(mkv_file({tracks({complex, audio, video, empty_audio, two_byte_rate, huge_rate, negative_rate, no_audio})}));
    const auto& s = d.tracks();
    ASSERT_EQ(s.size(), 7u);
    EXPECT_EQ(s[0].language, std::nullopt);
    EXPECT_EQ(s[0].codec_private, (Bytes{1, 2}));
    EXPECT_EQ(s[0].audio, (core::AudioParams{48000, 2}));
    EXPECT_EQ(s[0].video, std::nullopt);
    EXPECT_EQ(s[0].duration, std::nullopt);
    EXPECT_EQ(s[1].track_id, 1u);
    EXPECT_EQ(s[1].language, "UND");
    EXPECT_EQ(s[1].video, (core::VideoSize{640, 0}));
    EXPECT_EQ(s[2].audio, (core::AudioParams{8000, 1}));
    EXPECT_EQ(s[3].audio->sample_rate, 0u);
    EXPECT_EQ(s[4].audio->sample_rate, 4294967295u);
    EXPECT_EQ(s[5].audio->sample_rate, 0u);
    EXPECT_EQ(s[6].audio, std::nullopt);
}

// A track without a Language element is in English, the format's default; a BCP 47 element
// (mkvmerge writes it in place of an English Language) gives the language wherever it stands,
// and "und" in either gives none.
TEST(MkvTracks, LanguageFromEitherElementAndEnglishByDefault) {
    const Bytes bcp47_und = el_text(0x22B59D, "und"), und = el_text(0x22B59C, "und");
    struct Case {
        std::vector<Bytes> elements;
        std::optional<std::string> language;
    };
    const Case cases[] = {
        {{}, "eng"},
        {{el_text(0x22B59C, "ger")}, "ger"},
        {{und}, std::nullopt},
        {{el_text(0x22B59D, "en")}, "en"},
        {{el_text(0x22B59C, "ger"), el_text(0x22B59D, "de")}, "de"},
        {{el_text(0x22B59D, "pt-BR"), el_text(0x22B59C, "fre")}, "pt-BR"},
        {{und, el_text(0x22B59D, "fr-CA")}, "fr-CA"},
        {{el_text(0x22B59C, "ger"), bcp47_und}, std::nullopt},
        {{el_text(0x22B59D, "UND-Latn")}, std::nullopt},
    };
    for (const Case& c : cases) {
        const Bytes entry = track_entry(1, 17, "S_TEXT/UTF8", c.elements);
        EXPECT_EQ(open_ok(mkv_file({tracks({entry})})).tracks()[0].language, c.language) << c.language.value_or("none");
    }
}

// Video key frames every 2 s at 24 ticks... one cluster a second, two frames each: a key
// frame at the start of clusters 0, 2 and 4, and a subtitle cue here and there.
Bytes seek_file(bool unknown_sizes = false) {
    std::vector<Bytes> clusters;
    for (int c = 0; c < 5; ++c) {
        std::vector<Bytes> blocks = {simple_block(1, 0, c % 2 == 0 ? 0x80 : 0x00, {uint8_t(c), 0}),
                                     simple_block(1, 500, 0x00, {uint8_t(c), 1})};
        if (c == 1) blocks.push_back(simple_block(3, 100, 0x80, text("cue at 1.1")));
        if (c == 3) blocks.push_back(block_group(3, 200, text("cue at 3.2"), {el_uint(0x9B, 500)}));
        clusters.push_back(cluster(uint64_t(c) * 1000, blocks, unknown_sizes));
    }
    std::vector<Bytes> children = {info(), tracks({kVideoTrack, kSubtitleTrack})};
    children.insert(children.end(), clusters.begin(), clusters.end());
    return mkv_file(children, unknown_sizes);
}

TEST(MkvPackets, ClustersOfUnknownSizeAreReadToTheEnd) {
    Demuxer known = open_ok(seek_file());
    Demuxer unknown = open_ok(seek_file(true));
    const auto expected = times(all_packets(known));
    EXPECT_EQ(expected.size(), 12u);
    EXPECT_EQ(times(all_packets(unknown)), expected);
    EXPECT_TRUE(unknown.next_packet() && !*unknown.next_packet());
}

TEST(MkvPackets, ClustersAppendedAfterTheOpenAreFound) {
    const Bytes whole = seek_file();
    const Bytes last_cluster = cluster(4000, {simple_block(1, 0, 0x80, {4, 0}), simple_block(1, 500, 0, {4, 1})});
    auto log = make_log(Bytes(whole.begin(), whole.end() - long(last_cluster.size())));
    auto demuxer = Demuxer::open_for_playback(source_of(log));
    ASSERT_TRUE(demuxer);
    EXPECT_EQ(all_packets(*demuxer).size(), 10u);
    log->bytes = whole;  // a live file grew
    EXPECT_EQ(times(all_packets(*demuxer)), (std::vector<std::pair<uint32_t, int64_t>>{{1, 4'000'000}, {1, 4'500'000}}));
}

TEST(MkvPackets, BadElementsInsideAClusterSkipItsRestAndBlockErrorsRepeat) {
    const Bytes damaged = mkv_file({tracks({kVideoTrack}), cluster(0, {simple_block(1, 0, 0x80, {1}), Bytes{0x05, 0x81, 0}}),
                                    cluster(1000, {simple_block(1, 0, 0x80, {2})})});
    Demuxer d = open_ok(damaged);
    EXPECT_EQ(times(all_packets(d)), (std::vector<std::pair<uint32_t, int64_t>>{{1, 0}, {1, 1'000'000}}));

    const Bytes bad_block = mkv_file({tracks({kVideoTrack}), cluster(0, {el(0xA3, Bytes{0xFF, 0, 0, 0})})});
    Demuxer failing = open_ok(bad_block);
    EXPECT_EQ(failing.next_packet().error(), DemuxError::invalid("block track number"));
    EXPECT_EQ(failing.next_packet().error(), DemuxError::invalid("block track number"));
}

TEST(MkvPackets, ABlockOverrunningItsClusterIsNotReadIntoTheNext) {
    // The block claims 40 bytes; its cluster ends after 4 of them.
    const Bytes overrun = {0xA3, 0x80 | 40, 0x81, 0, 0, 0x80};
    const Bytes file = mkv_file({tracks({kVideoTrack, kSubtitleTrack}), cluster(0, {simple_block(1, 0, 0x80, {1}), overrun}),
                                 cluster(1000, {simple_block(1, 0, 0x80, {2}), simple_block(3, 0, 0x80, text("a cue well over 40 bytes long, to be read past"))})});
    Demuxer d = open_ok(file);
    EXPECT_EQ(times(all_packets(d)), (std::vector<std::pair<uint32_t, int64_t>>{{1, 0}, {1, 1'000'000}, {3, 1'000'000}}));
    const uint32_t video[] = {1};
    EXPECT_EQ(times(d.read_track_window(video, 0, 2'000'000).value()),
              (std::vector<std::pair<uint32_t, int64_t>>{{1, 0}, {1, 1'000'000}}));
}

// A file cut inside a cluster, as a download stops, wherever the cut falls (inside a block, in a
// block's header, between two blocks): the blocks there are read, then the end of the data is
// an error, given again until the file has grown (it may still be written), not the end of
// the stream. A seek lands on the last key frame whose block is there whole.
TEST(MkvPackets, AClusterCutShortEndsInTheEndOfItsData) {
    // Blocks of 8 bytes each: a 2-byte header and 6 bytes of payload.
    const Bytes whole = mkv_file({tracks({kVideoTrack}),
                                  cluster(0, {simple_block(1, 0, 0x80, {0, 0}), simple_block(1, 500, 0, {1, 1}),
                                              simple_block(1, 1000, 0x80, {2, 2}), simple_block(1, 1500, 0, {3, 3})})});
    auto pts_of = [](Result<std::optional<Packet>> p) { return p && *p ? (*p)->pts : -1; };
    auto error_of = [](Result<std::optional<Packet>> p) { return p ? std::nullopt : std::optional(p.error()); };
    for (const size_t cut : {1, 7, 8}) {  // into the last block's payload, into its header, the whole of it
        SCOPED_TRACE(cut);
        auto log = make_log(Bytes(whole.begin(), whole.end() - long(cut)));
        auto d = Demuxer::open_for_playback(source_of(log));
        ASSERT_TRUE(d);
        for (const int64_t t : {0, 500'000, 1'000'000}) EXPECT_EQ(pts_of(d->next_packet()), t);
        for (int again = 0; again < 2; ++again) EXPECT_EQ(error_of(d->next_packet()), DemuxError::unexpected_end());
        log->bytes = whole;
        EXPECT_EQ(pts_of(d->next_packet()), 1'500'000);
        const auto end = d->next_packet();
        EXPECT_TRUE(end && !*end);
    }
    // The key frame at 1 s lost its last byte.
    auto log = make_log(Bytes(whole.begin(), whole.end() - 9));
    auto d = Demuxer::open_for_playback(source_of(log));
    ASSERT_TRUE(d);
    EXPECT_EQ(d->seek(1'200'000).value_or(-1), 0);
    log->bytes = whole;
    EXPECT_EQ(d->seek(1'200'000).value_or(-1), 1'000'000);
}

// A recording whose Duration states 60 s, of 40 ms pictures (timed by the gaps between them) in
// clusters of a second and a text track with two cues without a length, at 0 and 30 s, as a
// recorder that stopped leaves it: its last cluster, at `last_second`, states its whole second
// and `extra` bytes more while the file holds its first `held` pictures.
Bytes sparse_recording(uint64_t last_second, size_t held, uint64_t extra) {
    auto blocks_of = [](uint64_t second) {
        std::vector<Bytes> blocks;
        if (second == 0 || second == 30) blocks.push_back(simple_block(3, 0, 0x80, text("a cue")));
        for (int16_t ms = 0; ms < 1000; ms += 40) blocks.push_back(simple_block(1, ms, ms == 0 ? 0x80 : 0, {1, 2}));
        return blocks;
    };
    std::vector<Bytes> children = {info(1'000'000, {el_double(0x4489, 60'000.0)}), tracks({kVideoTrack, kSubtitleTrack})};
    for (uint64_t second = 0; second < last_second; ++second) children.push_back(cluster(second * 1000, blocks_of(second)));
    std::vector<Bytes> last = blocks_of(last_second);
    last.insert(last.begin(), el_uint(0xE7, last_second * 1000));
    const uint64_t stated = cat(last).size() + extra;
    last.resize(held + 1);
    Bytes header = {0x1F, 0x43, 0xB6, 0x75, 0x01};  // an 8-byte size field
    for (int shift = 48; shift >= 0; shift -= 8) header.push_back(uint8_t(stated >> shift));
    children.push_back(cat({header, cat(last)}));
    return mkv_file(children, true);
}

// Only picture and sound tell how far such a file's data reaches: the time from the cue at 0 to
// the one at 30 s is no length of the first, nor the 30 s to the end of the second. Cut at
// 31.5 s it ends in the end of its data; whole, with its last cluster stating 7 bytes too many,
// it ends where its pictures reach the 60 s stated.
TEST(MkvPackets, ASparseTrackDoesNotMakeACutRecordingWhole) {
    const struct {
        uint64_t last_second;
        size_t held;
        bool cut;
    } cases[] = {{31, 13, true}, {59, 25, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.last_second);
        Demuxer d = open_ok(sparse_recording(c.last_second, c.held, c.cut ? 0 : 7));
        size_t packets = 0;
        Result<std::optional<Packet>> p;
        while ((p = d.next_packet()) && *p) ++packets;
        EXPECT_EQ(packets, c.last_second * 25 + c.held + 2);
        EXPECT_EQ(p ? std::nullopt : std::optional(p.error()),
                  c.cut ? std::optional(DemuxError::unexpected_end()) : std::nullopt);
    }
}

TEST(MkvSeek, LandsOnTheVideoKeyFrameAtOrBeforeTheTarget) {
    for (bool unknown : {false, true}) {
        Demuxer d = open_ok(seek_file(unknown));
        // Clusters of unknown size are indexed only as they are read; a seek uses the index.
        if (unknown) all_packets(d);
        struct Case {
            int64_t target, landed;
        };
        for (const Case c : {Case{3'700'000, 2'000'000}, Case{0, 0}, Case{-1, 0}, Case{99'000'000, 4'000'000},
                             Case{1'999'999, 0}}) {
            EXPECT_EQ(d.seek(c.target), c.landed) << c.target << (unknown ? " unknown sizes" : "");
            auto first = d.next_packet();
            ASSERT_TRUE(first && *first);
            EXPECT_EQ((*first)->pts, c.landed);
            EXPECT_TRUE((*first)->key);
        }
    }
}

TEST(MkvSeek, PrefersAKeyFrameOfTheNextClusterThatIsStillEarlier) {
    // Cluster 1 starts at 2 s but its key frame carries -0.5 s: at 1.5 s, before the 1.8 s target.
    const Bytes file = mkv_file({tracks({kVideoTrack}), cluster(0, {simple_block(1, 0, 0x80, {0})}),
                                 cluster(2000, {simple_block(1, -500, 0x80, {1})})});
    Demuxer d = open_ok(file);
    EXPECT_EQ(d.seek(1'800'000), 1'500'000);
    // Only key frames after the target: the first one of the file.
    const Bytes late = mkv_file({tracks({kVideoTrack}), cluster(0, {simple_block(1, 0, 0x00, {0})}),
                                 cluster(1000, {simple_block(1, 0, 0x80, {1})})});
    Demuxer l = open_ok(late);
    EXPECT_EQ(l.seek(500'000), 1'000'000);
    // No key frames at all: nothing moves.
    const Bytes none = mkv_file({tracks({kVideoTrack}), cluster(0, {simple_block(1, 0, 0x00, {0})})});
    Demuxer n = open_ok(none);
    EXPECT_EQ(n.seek(500'000), 0);
    Demuxer empty = open_ok(mkv_file({tracks({kVideoTrack})}));
    EXPECT_EQ(empty.seek(500'000), 0);
}

TEST(MkvSeek, BeforeTheFirstKeyFrameReadingStartsWithTheClusterOfTheTarget) {
    // Sound from 0, one cluster a second; the picture's first key frame at 2 s.
    std::vector<Bytes> children = {tracks({kVideoTrack, track_entry(2, 2, "A_AAC")})};
    for (int c = 0; c < 4; ++c) {
        std::vector<Bytes> blocks = {simple_block(2, 0, 0x80, {uint8_t(c)})};
        if (c >= 2) blocks.insert(blocks.begin(), simple_block(1, 0, c == 2 ? 0x80 : 0x00, {uint8_t(c)}));
        children.push_back(cluster(uint64_t(c) * 1000, blocks));
    }
    Demuxer d = open_ok(mkv_file(children));
    struct Case {
        int64_t target, first;
    };
    for (const Case c : {Case{0, 0}, Case{-1, 0}, Case{1'500'000, 1'000'000}}) {
        EXPECT_EQ(d.seek(c.target), 2'000'000) << c.target;
        auto first = d.next_packet();
        ASSERT_TRUE(first && *first);
        EXPECT_EQ((*first)->track_id, 2u) << c.target;
        EXPECT_EQ((*first)->pts, c.first) << c.target;
    }
}

TEST(MkvSeek, CodecDelayShiftsTheClusterSearchButNotTheComparison) {
    const Bytes opus = track_entry(2, 2, "A_OPUS", {el_uint(0x56AA, 6'500'000)});
    const Bytes file = mkv_file({tracks({opus}), cluster(0, {simple_block(2, 0, 0x80, {0}), simple_block(2, 20, 0x80, {1})})});
    Demuxer d = open_ok(file);
    EXPECT_EQ(d.seek(14'000), 13'500);  // the block at 20 ms plays at 13.5 ms
    EXPECT_EQ(d.seek(13'000), -6'500);
}

TEST(MkvWindow, CollectsChosenTracksWithoutMovingTheReader) {
    Demuxer d = open_ok(seek_file());
    const uint32_t subs[] = {3};
    // Interleave window reads with packet reads: the packet sequence does not change.
    Demuxer reference = open_ok(seek_file());
    const auto expected = times(all_packets(reference));
    std::vector<std::pair<uint32_t, int64_t>> got;
    for (;;) {
        const auto window = d.read_track_window(subs, 0, 3'500'000);
        ASSERT_TRUE(window);
        ASSERT_EQ(window->size(), 2u);
        EXPECT_EQ((*window)[0].pts, 1'100'000);
        EXPECT_EQ((*window)[1].pts, 3'200'000);
        EXPECT_EQ((*window)[1].duration, 500'000);
        auto p = d.next_packet();
        ASSERT_TRUE(p);
        if (!*p) break;
        got.emplace_back((*p)->track_id, (*p)->pts);
    }
    EXPECT_EQ(got, expected);

    EXPECT_EQ(d.read_track_window(subs, 0, 3'199'999)->size(), 1u);  // the window's end is inclusive
    EXPECT_EQ(d.read_track_window(subs, 3'200'000, 3'200'000)->size(), 1u);
    EXPECT_TRUE(d.read_track_window(subs, 5, 4)->empty());
    EXPECT_TRUE(d.read_track_window({}, 0, 9'000'000)->empty());
    const uint32_t both[] = {1, 3};
    const auto all = d.read_track_window(both, -5'000'000, 1'100'000).value();
    EXPECT_EQ(times(all), (std::vector<std::pair<uint32_t, int64_t>>{{1, 0}, {1, 500'000}, {1, 1'000'000}, {3, 1'100'000}}));
}

}  // namespace
}  // namespace kwz::demux
