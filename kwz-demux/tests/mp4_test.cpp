// The MP4 reader on hand-made files: sample tables, edit lists, codecs, fragments, packets
// and seeking.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <numeric>

#include "kwz-demux/src/lib.h"
#include "mp4_builder.h"
#include "test_source.h"

namespace kwz::demux {
namespace {

using namespace testing;

// Sample data whose every byte tells its own position in the mdat payload.
Bytes counting_data(size_t n) {
    Bytes data(n);
    std::iota(data.begin(), data.end(), uint8_t{0});
    return data;
}

Demuxer open_ok(Bytes bytes) {
    auto demuxer = Demuxer::open_for_playback(std::make_unique<MemorySource>(std::move(bytes)));
    EXPECT_TRUE(demuxer) << demuxer.error().display();
    return std::move(*demuxer);
}

std::vector<Packet> all_packets(Demuxer& demuxer) {
    std::vector<Packet> packets;
    while (auto packet = demuxer.next_packet()) {
        if (!*packet) break;
        packets.push_back(std::move(**packet));
    }
    return packets;
}

bool at_end(const Result<std::optional<Packet>>& result) { return result && !*result; }
std::optional<DemuxError> error_of(const Result<std::optional<Packet>>& result) {
    return result ? std::nullopt : std::optional(result.error());
}

Bytes edts(std::vector<std::pair<uint32_t, int32_t>> entries) {
    Bytes body = be32(entries.size());
    for (auto [segment, media_time] : entries) body = cat({body, be32(segment), be32(uint32_t(media_time)), be32(0x10000)});
    return box("edts", full_box("elst", 0, 0, body));
}

TEST(Mp4SampleTable, ChunksTimesAndKeysFollowTheTables) {
    TrackSpec t;
    t.sizes = std::vector<uint32_t>(6, 1);
    t.chunk_offsets = {kDataStart + 0, kDataStart + 10, kDataStart + 20, kDataStart + 30, kDataStart + 40};
    t.stsc = {{1, 2}, {3, 1}};  // chunks of 2, 2, 1, 1 samples; the fifth chunk is not needed
    t.stts = {{4, 10}};         // the last two samples keep the final time with no duration
    t.ctts = {{{1, 5}, {1, -1}}};
    t.stss = {{0, 2, 5, 99}};
    Demuxer demuxer = open_ok(mp4_file(counting_data(50), {mvhd(1000, 0), trak(t)}));
    const auto packets = all_packets(demuxer);
    ASSERT_EQ(packets.size(), 6u);
    const uint8_t positions[] = {0, 1, 10, 11, 20, 30};
    const int64_t dts_ms[] = {0, 10, 20, 30, 40, 40};
    const int64_t pts_ms[] = {5, 9, 20, 30, 40, 40};
    const int64_t duration_ms[] = {10, 10, 10, 10, 0, 0};
    const bool keys[] = {false, true, false, false, true, false};
    for (size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(packets[i].data, Bytes{positions[i]}) << i;
        EXPECT_EQ(packets[i].dts, dts_ms[i] * 1000) << i;
        EXPECT_EQ(packets[i].pts, pts_ms[i] * 1000) << i;
        EXPECT_EQ(packets[i].duration, duration_ms[i] * 1000) << i;
        EXPECT_EQ(packets[i].key, keys[i]) << i;
    }
}

TEST(Mp4SampleTable, EditListsShiftEveryTrackTime) {
    struct Case {
        const char* name;
        uint32_t timescale;
        Bytes edts;
        int64_t first_pts;
        std::optional<int64_t> duration;
    };
    const Case cases[] = {
        // Segment 10 s at movie timescale 1000, media time 1024: shift -1024, edit end 441,000 ticks.
        {"priming", 44100, edts({{10000, 1024}}), -23220, 10'000'000},
        {"empty edit then media at 0", 90000, edts({{1000, -1}, {0, 0}}), 1'000'000, std::nullopt},
        {"empty edits equal to the media time", 90000, edts({{500, -1}, {500, -1}, {0, 90000}}), 1'000'000, std::nullopt},
        {"only empty edits", 1000, edts({{250, -1}}), 250'000, std::nullopt},
        {"no edit list", 1000, {}, 0, std::nullopt},
    };
    for (const Case& c : cases) {
        TrackSpec t = simple_track(1, 2, 2, kDataStart);
        t.timescale = c.timescale;
        t.stts = {{2, 0}};  // no sample durations: the stream's duration comes from the edit only
        t.edts = c.edts;
        Demuxer demuxer = open_ok(mp4_file(counting_data(4), {mvhd(1000, 0), trak(t)}));
        EXPECT_EQ(demuxer.tracks()[0].duration, c.duration) << c.name;
        auto packet = demuxer.next_packet();
        ASSERT_TRUE(packet && *packet) << c.name;
        EXPECT_EQ((*packet)->pts, c.first_pts) << c.name;
        EXPECT_EQ((*packet)->dts, c.first_pts) << c.name;
    }
}

TEST(Mp4SampleTable, DurationsComeFromMovieHeaderOrTrackEnds) {
    TrackSpec video = simple_track(1, 3, 2, kDataStart);  // 300 ticks at 1000
    TrackSpec audio = simple_track(2, 2, 2, kDataStart + 6);
    audio.timescale = 100;  // 200 ticks: 2 s, after a 0.5 s empty edit
    audio.edts = edts({{500, -1}, {0, 0}});
    audio.mdhd_duration = 150;
    Demuxer without_mvhd = open_ok(mp4_file(counting_data(10), {mvhd(1000, 0), trak(video), trak(audio)}));
    EXPECT_EQ(without_mvhd.duration(), 2'500'000);
    EXPECT_EQ(without_mvhd.tracks()[0].duration, 300'000);  // sum of sample durations
    EXPECT_EQ(without_mvhd.tracks()[1].duration, 1'500'000);  // mdhd
    Demuxer with_mvhd = open_ok(mp4_file(counting_data(10), {mvhd(600, 1200), trak(video)}));
    EXPECT_EQ(with_mvhd.duration(), 2'000'000);
}

// PCM stored a frame per sample (one size, one tick each, as QuickTime and cameras write it) is
// read a group of frames at a time within each chunk, and the sample limit counts the groups. A
// table of varied sizes, longer frames, a picture track or a sync table keeps a sample per entry
// and its limit.
TEST(Mp4SampleTable, FramePerSampleSoundIsReadByGroupsUnderTheLimit) {
    constexpr uint32_t kOver = 4'194'305;  // one sample more than a track may hold
    constexpr uint32_t kData = 400'000;
    // Every chunk lies on the same bytes, so that millions of frames need little data.
    auto pcm = [](uint32_t frame_size, uint32_t frames, uint32_t per_chunk) {
        TrackSpec t;
        t.handler = "soun";
        t.entry = "sowt";
        t.timescale = 48000;
        t.fixed_size = {frame_size, frames};
        t.chunk_offsets.assign((uint64_t{frames} + per_chunk - 1) / per_chunk, kDataStart);
        t.stsc = {{1, per_chunk}};
        t.stts = {{frames, 1}};
        return t;
    };
    struct Case {
        const char* name;
        TrackSpec track;
        std::optional<DemuxError> error;
        size_t packets = 0;
        uint32_t per_chunk = 0;
    };
    const DemuxError too_many = DemuxError::invalid("too many samples in a track");
    std::vector<Case> cases = {
        {"4,194,305 frames, 2048 a chunk: a group each", pcm(4, kOver, 2048), std::nullopt, 2049, 2048},
        {"100,000 frames in one chunk: groups of 4096", pcm(4, 100'000, 100'000), std::nullopt, 25, 100'000},
        {"frames of 1 MiB: a group each, too many", pcm(1 << 20, kOver, kOver), too_many},
        {"chunks short of the frames", pcm(4, 10'000, 2048), DemuxError::invalid("stsz and stsc/stco disagree on sample count")},
        {"varied sizes", pcm(4, kOver, 2048), too_many},
        {"frames of 1024 ticks", pcm(4, kOver, 2048), too_many},
        {"a picture track", pcm(4, kOver, 2048), too_many},
        {"a sync table", pcm(4, kOver, 2048), too_many},
    };
    cases[3].track.chunk_offsets.pop_back();
    cases[4].track.fixed_size.reset();
    cases[4].track.sizes = std::vector<uint32_t>(kOver, 4);
    cases[5].track.stts = {{kOver, 1024}};
    cases[6].track.handler = "vide";
    cases[6].track.entry = "avc1";
    cases[7].track.stss = {{1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto demuxer = Demuxer::open_for_playback(std::make_unique<MemorySource>(mp4_file(counting_data(kData), {mvhd(1000, 0), trak(c.track)})));
        if (c.error) {
            ASSERT_FALSE(demuxer);
            EXPECT_EQ(demuxer.error(), *c.error);
            continue;
        }
        ASSERT_TRUE(demuxer) << demuxer.error().display();
        const uint32_t frames = c.track.fixed_size->second;
        EXPECT_EQ(demuxer->tracks()[0].duration, core::ticks_to_micros(TimeBase{1, 48000}, frames));
        const auto packets = all_packets(*demuxer);
        ASSERT_EQ(packets.size(), c.packets);
        // Each group starts where the frames before it end, in time and in its chunk's bytes.
        uint64_t before = 0;
        for (const Packet& p : packets) {
            ASSERT_FALSE(p.data.empty());
            EXPECT_EQ(p.data.size() % 4, 0u);
            EXPECT_EQ(p.pts, core::ticks_to_micros(TimeBase{1, 48000}, int64_t(before)));
            EXPECT_EQ(p.duration, core::ticks_to_micros(TimeBase{1, 48000}, int64_t(p.data.size() / 4)));
            EXPECT_EQ(p.data[0], uint8_t(before % c.per_chunk * 4));
            EXPECT_TRUE(p.key);
            before += p.data.size() / 4;
        }
        EXPECT_EQ(before, frames);
    }
}

Bytes esds(uint8_t object_type, const Bytes& config) {
    const Bytes dsi = cat({Bytes{5, uint8_t(config.size())}, config});
    const Bytes dcd = cat({Bytes{4, uint8_t(13 + dsi.size()), object_type}, Bytes(12), dsi});
    const Bytes es = cat({Bytes{3, uint8_t(3 + dcd.size())}, be16(1), Bytes{0}, dcd});
    return full_box("esds", 0, 0, es);
}

TEST(Mp4Tracks, CodecIdentifiersAndPrivateBytes) {
    struct Case {
        std::string handler, entry;
        Bytes children;
        std::string codec;
        Bytes codec_private;
    };
    const Bytes avcc = box("avcC", Bytes{1, 2, 3}), dops = box("dOps", Bytes{9, 9});
    const Case cases[] = {
        {"vide", "avc1", avcc, "h264", {1, 2, 3}},
        {"vide", "avc3", cat({dops, avcc}), "h264", {1, 2, 3}},  // avcC is searched before dOps
        {"vide", "hev1", box("hvcC", Bytes{7}), "hevc", {7}},
        {"vide", "avc2", avcc, "avc2", {1, 2, 3}},
        {"vide", "vp09", full_box("vpcC", 1, 0, Bytes{4}), "vp9", {1, 0, 0, 0, 4}},
        {"vide", "mp4v", esds(0x20, {}), "mpeg4", {}},
        {"vide", "mp4v", esds(0x61, {}), "mpeg2video", {}},  // mp4v holds MPEG-2 too
        {"vide", "mp4v", esds(0x6A, {}), "mpeg1video", {}},
        {"soun", "mp4a", esds(0x40, {0x12, 0x10}), "aac", {0x12, 0x10}},
        {"soun", "mp4a", esds(0x6B, {}), "mp3", {}},
        {"soun", "mp4a", esds(0xA5, {1}), "mp4a-a5", {1}},
        {"soun", "mp4a", esds(0x05, {}), "mp4a-05", {}},
        {"soun", "mp4a", {}, "mp4a", {}},
        {"soun", "Opus", dops, "opus", {9, 9}},
        {"soun", "ac-3", esds(0x40, {5}), "ac3", {5}},  // esds replaces the private bytes whatever the entry
        // QuickTime keeps the configuration in a "wave" box, after a format box and a
        // terminator-like empty box of type 0 in ffmpeg's MOV files.
        {"soun", "mp4a", box("wave", cat({box("frma", text("mp4a")), box("mp4a", Bytes(4)), esds(0x40, {0x12, 0x10}), be32(8), be32(0)})),
         "aac", {0x12, 0x10}},
        {"soun", "Opus", box("wave", dops), "opus", {9, 9}},
        {"soun", "Opus", cat({box("dOps", Bytes{1}), box("wave", dops)}), "opus", {1}},  // the entry's own first
        {"soun", "mp4a", box("wave", cat({be32(40), text("esds")})), "mp4a", {}},  // a child past the wave: none
        {"sbtl", "tx3g", {}, "mov_text", {}},
        {"text", "wvtt", {}, "webvtt", {}},
    };
    for (const Case& c : cases) {
        TrackSpec t = simple_track(1, 1, 1, kDataStart);
        t.handler = c.handler;
        t.entry = c.entry;
        t.entry_children = c.children;
        Demuxer demuxer = open_ok(mp4_file(Bytes(1), {mvhd(1000, 0), trak(t)}));
        ASSERT_EQ(demuxer.tracks().size(), 1u);
        EXPECT_EQ(demuxer.tracks()[0].codec, c.codec) << c.entry;
        EXPECT_EQ(demuxer.tracks()[0].codec_private, c.codec_private) << c.entry;
    }
}

TEST(Mp4Tracks, SampleEntriesGiveSizesRatesAndLanguages) {
    TrackSpec video = simple_track(7, 1, 1, kDataStart);
    video.language = 0x15C7;  // "eng"
    TrackSpec audio = simple_track(9, 1, 1, kDataStart);
    audio.handler = "soun";
    audio.entry = "mp4a";
    audio.entry_version = 2;  // rate and channels from the extension, not the fixed old fields
    audio.language = 0x7FFF;  // letters beyond "z": no language
    TrackSpec meta = simple_track(3, 1, 1, kDataStart);
    meta.handler = "meta";
    TrackSpec no_entries = simple_track(4, 1, 1, kDataStart);
    Bytes empty_stsd_trak = trak(no_entries);
    const Bytes stsd = text("stsd");
    const size_t at = size_t(std::search(empty_stsd_trak.begin(), empty_stsd_trak.end(), stsd.begin(), stsd.end()) -
                             empty_stsd_trak.begin());
    empty_stsd_trak[at + 11] = 0;  // entry count 1 becomes 0
    TrackSpec no_stsz;
    no_stsz.id = 5;  // no stsz, stco or stsc: no samples, no error

    Demuxer demuxer = open_ok(mp4_file(Bytes(1), {mvhd(1000, 0), trak(meta), trak(video), empty_stsd_trak, trak(audio), trak(no_stsz)}));
    const auto& tracks = demuxer.tracks();
    ASSERT_EQ(tracks.size(), 3u);
    EXPECT_EQ(tracks[0].track_id, 7u);
    EXPECT_EQ(tracks[0].video, (core::VideoSize{64, 48}));
    EXPECT_EQ(tracks[0].audio, std::nullopt);
    EXPECT_EQ(tracks[0].language, "eng");
    EXPECT_EQ(tracks[0].time_base, (TimeBase{1, 1000}));
    EXPECT_EQ(tracks[1].track_id, 9u);
    EXPECT_EQ(tracks[1].audio, (core::AudioParams{48000, 2}));
    EXPECT_EQ(tracks[1].video, std::nullopt);
    EXPECT_EQ(tracks[1].language, std::nullopt);
    EXPECT_EQ(tracks[2].track_id, 5u);
    EXPECT_EQ(tracks[2].duration, std::nullopt);
}

// A version-2 rate that is no whole number of hertz within 32 bits is unknown, not undefined.
TEST(Mp4Tracks, VersionTwoRatesOutOfRangeAreUnknown) {
    const std::pair<double, uint32_t> cases[] = {{96000, 96000}, {44100.4, 44100}, {4294967295.0, 4294967295u},
                                                 {4294967296.0, 0}, {-1, 0}, {std::nan(""), 0}, {1e300, 0}};
    for (auto [rate, expected] : cases) {
        TrackSpec t = simple_track(1, 1, 1, kDataStart);
        t.handler = "soun";
        t.entry = "mp4a";
        t.entry_version = 2;
        t.v2_rate = rate;
        Demuxer demuxer = open_ok(mp4_file(Bytes(1), {mvhd(1000, 0), trak(t)}));
        ASSERT_EQ(demuxer.tracks().size(), 1u);
        EXPECT_EQ(demuxer.tracks()[0].audio, (core::AudioParams{expected, 2})) << rate;
    }
}

// The AAC configuration's rate is the stream's where its sound description says otherwise (a
// damaged version-2 rate), but for the doubled rate an HE-AAC entry gives for its core's.
TEST(Mp4Tracks, AacConfigurationRateWinsOverTheSoundDescription) {
    struct Case {
        const char* name;
        uint16_t version;  // version 0 says 48 kHz
        double v2_rate;
        Bytes config;
        uint32_t rate;
    };
    const Case cases[] = {
        {"impossible version-2 rate", 2, 1e9, {0x10, 0x10}, 96000},
        {"unknown version-2 rate", 2, std::nan(""), {0x10, 0x10}, 96000},
        {"agreeing version-2 rate", 2, 96000, {0x10, 0x10}, 96000},
        {"48 kHz entry, 44.1 kHz configuration", 0, 0, {0x12, 0x10}, 44100},
        {"HE-AAC: 48 kHz entry, 24 kHz core", 0, 0, {0x13, 0x10}, 48000},
        {"explicit 50 kHz in the configuration", 2, 1e9, {0x17, 0x80, 0x61, 0xA8, 0x10}, 50000},
        {"configuration too short for a rate", 2, 1e9, {0x10}, 1'000'000'000},
    };
    for (const Case& c : cases) {
        TrackSpec t = simple_track(1, 1, 1, kDataStart);
        t.handler = "soun";
        t.entry = "mp4a";
        t.entry_version = c.version;
        t.v2_rate = c.v2_rate;
        t.entry_children = esds(0x40, c.config);
        Demuxer demuxer = open_ok(mp4_file(Bytes(1), {mvhd(1000, 0), trak(t)}));
        ASSERT_EQ(demuxer.tracks().size(), 1u);
        EXPECT_EQ(demuxer.tracks()[0].audio, (core::AudioParams{c.rate, 2})) << c.name;
    }
}

// A moov whose tracks have empty tables and trex defaults; fragments follow it.
Bytes trex(uint32_t id, uint32_t duration, uint32_t size, uint32_t flags) {
    return full_box("trex", 0, 0, cat({be32(id), be32(1), be32(duration), be32(size), be32(flags)}));
}

Bytes empty_movie(const std::vector<Bytes>& trex_boxes) {
    TrackSpec v, a;
    v.id = 1;
    a.id = 2;
    a.handler = "soun";
    a.entry = "mp4a";
    return cat({ftyp(), box("moov", cat({mvhd(1000, 0), trak(v), trak(a), box("mvex", cat(trex_boxes))}))});
}

Bytes tfhd(uint32_t id, uint32_t flags = 0, Bytes optional = {}) { return full_box("tfhd", 0, flags, cat({be32(id), optional})); }
Bytes tfdt(uint64_t time) { return full_box("tfdt", 1, 0, be64(time)); }
// A run of samples with sizes, optional data offset and first-sample flags.
Bytes trun(std::vector<uint32_t> sizes, std::optional<int32_t> data_offset = std::nullopt,
           std::optional<uint32_t> first_flags = std::nullopt) {
    uint32_t flags = 0x200 | (data_offset ? 0x1 : 0) | (first_flags ? 0x4 : 0);
    Bytes body = be32(sizes.size());
    if (data_offset) body = cat({body, be32(uint32_t(*data_offset))});
    if (first_flags) body = cat({body, be32(*first_flags)});
    for (uint32_t s : sizes) body = cat({body, be32(s)});
    return full_box("trun", 0, flags, body);
}

TEST(Mp4Fragments, RunsAppendSamplesWithDefaultsPositionsAndTimes) {
    const uint32_t kNonSync = 0x10000;
    Bytes file = empty_movie({trex(1, 10, 0, kNonSync), trex(2, 20, 0, 0)});
    const uint64_t moof = file.size();
    // One moof: a traf of track 1 with two runs (the second continues after the first), a
    // traf of an unknown track, and a traf of track 2 placed by a negative data offset
    // (the last byte before the moof). Its mdat follows; data offsets count from the moof.
    auto first_moof = [&](int32_t data_offset) {
        const Bytes traf1 = box("traf", cat({tfhd(1), tfdt(1000), trun({1, 2}, data_offset, 0), trun({3})}));
        const Bytes traf9 = box("traf", cat({tfhd(9), trun({5}, 0)}));
        const Bytes traf2 = box("traf", cat({tfhd(2), trun({1}, -1)}));
        return box("moof", cat({traf1, traf9, traf2}));
    };
    const int32_t data_offset = int32_t(first_moof(0).size() + 8);
    file = cat({file, first_moof(data_offset), box("mdat", Bytes{0xB0, 0xB1, 0xB2, 0xB3, 0xB4, 0xB5})});
    // A second moof without tfdt: decode times continue from the track's last sample; the
    // tfhd's default duration replaces the trex one.
    const Bytes second = box("moof", box("traf", cat({tfhd(1, 0x08, be32(7)), trun({1}, 0)})));
    file = cat({file, second});

    Demuxer demuxer = open_ok(file);
    const auto packets = all_packets(demuxer);
    ASSERT_EQ(packets.size(), 5u);
    // In file order: the track-2 sample lies just before the first moof.
    EXPECT_EQ(packets[0].track_id, 2u);
    EXPECT_EQ(packets[0].data, Bytes{file[moof - 1]});
    EXPECT_EQ(packets[0].dts, 0);
    EXPECT_EQ(packets[0].duration, 20'000);
    EXPECT_TRUE(packets[0].key);
    const std::vector<Bytes> track1 = {{0xB0}, {0xB1, 0xB2}, {0xB3, 0xB4, 0xB5}, {second[0]}};
    const int64_t dts[] = {1000, 1010, 1020, 1030};
    const bool keys[] = {true, false, false, false};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(packets[i + 1].track_id, 1u);
        EXPECT_EQ(packets[i + 1].data, track1[i]) << i;
        EXPECT_EQ(packets[i + 1].dts, dts[i] * 1000) << i;
        EXPECT_EQ(packets[i + 1].key, keys[i]) << i;
    }
    EXPECT_EQ(packets[4].duration, 7000);
}

TEST(Mp4Fragments, ACutMoofIsReadOnceTheFileHasGrown) {
    Bytes file = empty_movie({trex(1, 10, 1, 0)});
    const Bytes first = box("moof", box("traf", cat({tfhd(1), tfdt(0), trun({1, 1}, 0)})));
    const Bytes second = box("moof", box("traf", cat({tfhd(1), trun({1}, 0)})));
    file = cat({file, first, box("mdat", Bytes{0xA1, 0xA2}), second});
    auto log = make_log(Bytes(file.begin(), file.end() - 10));  // cut inside the second moof
    auto opened = Demuxer::open_for_playback(source_of(log));
    ASSERT_TRUE(opened) << opened.error().display();
    auto p1 = opened->next_packet();
    auto p2 = opened->next_packet();
    ASSERT_TRUE(p1 && *p1 && p2 && *p2);
    EXPECT_EQ((*p2)->dts, 10'000);
    EXPECT_TRUE(at_end(opened->next_packet()));  // the cut moof is retried and still cut
    EXPECT_TRUE(at_end(opened->next_packet()));
    log->bytes = file;  // the writer finished the fragment
    auto p3 = opened->next_packet();
    ASSERT_TRUE(p3 && *p3);
    EXPECT_EQ((*p3)->dts, 20'000);
}

TEST(Mp4Packets, InterleavedChunksComeInFileOrderAndTiesGoToTheEarlierTrack) {
    TrackSpec a = simple_track(1, 2, 2, kDataStart);
    a.chunk_offsets = {kDataStart, kDataStart + 4};
    TrackSpec b = simple_track(2, 2, 2, kDataStart);
    b.chunk_offsets = {kDataStart + 2, kDataStart + 4};
    Demuxer demuxer = open_ok(mp4_file(counting_data(8), {mvhd(1000, 0), trak(b), trak(a)}));
    std::vector<uint32_t> order;
    for (const Packet& p : all_packets(demuxer)) order.push_back(p.track_id);
    EXPECT_EQ(order, (std::vector<uint32_t>{1, 2, 2, 1}));
}

TEST(Mp4Packets, ASampleBeyondATruncatedFileFailsUntilASeekMovesOn) {
    TrackSpec t = simple_track(1, 3, 4, kDataStart);
    t.chunk_offsets[1] = 5000;  // the second sample lies far past the end of the file
    Demuxer demuxer = open_ok(mp4_file(counting_data(12), {mvhd(1000, 0), trak(t)}));
    ASSERT_TRUE(demuxer.next_packet());
    EXPECT_EQ(error_of(demuxer.next_packet()), DemuxError::unexpected_end());
    EXPECT_EQ(error_of(demuxer.next_packet()), DemuxError::unexpected_end());
    EXPECT_EQ(demuxer.seek(250'000), 200'000);  // every sample is a key sample
    auto last = demuxer.next_packet();
    ASSERT_TRUE(last && *last);
    EXPECT_EQ((*last)->data, (Bytes{8, 9, 10, 11}));
}

TEST(Mp4Packets, ASourceGivingOneBytePerReadGivesTheSamePackets) {
    TrackSpec a = simple_track(1, 3, 5, kDataStart);
    TrackSpec b = simple_track(2, 3, 5, kDataStart + 15);
    const Bytes file = mp4_file(counting_data(30), {mvhd(1000, 0), trak(a), trak(b)});
    Demuxer whole = open_ok(file);
    auto log = make_log(file);
    log->max_per_read = 1;
    auto trickle = Demuxer::open_for_playback(source_of(log));
    ASSERT_TRUE(trickle);
    const auto expected = all_packets(whole), got = all_packets(*trickle);
    ASSERT_EQ(got.size(), 6u);
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].data, expected[i].data) << i;
        EXPECT_EQ(got[i].track_id, expected[i].track_id) << i;
    }
}

TEST(Mp4Packets, AFileWithoutSamplesEndsAtOnceAndSeeksToZero) {
    TrackSpec empty;
    Demuxer demuxer = open_ok(mp4_file({}, {mvhd(1000, 0), trak(empty)}));
    EXPECT_TRUE(at_end(demuxer.next_packet()));
    EXPECT_EQ(demuxer.seek(5'000'000), 0);
    Demuxer no_tracks = open_ok(mp4_file({}, {mvhd(1000, 0)}));
    EXPECT_EQ(no_tracks.seek(5'000'000), 0);
    EXPECT_TRUE(at_end(no_tracks.next_packet()));
}

// An audio track of `count` one-byte samples at `offset`, 0.5 s apart, all key samples.
TrackSpec half_second_sound(uint32_t id, uint32_t count, uint64_t offset) {
    TrackSpec audio = simple_track(id, count, 1, offset);
    audio.handler = "soun";
    audio.entry = "mp4a";
    audio.stts = {{count, 500}};
    return audio;
}

// The time of each track's first packet from where the demuxer stands, reading to the end.
std::map<uint32_t, int64_t> first_times(Demuxer& demuxer) {
    std::map<uint32_t, int64_t> first;
    for (auto p = demuxer.next_packet(); p && *p; p = demuxer.next_packet()) first.try_emplace((*p)->track_id, (*p)->pts);
    return first;
}

TEST(Mp4Seek, LandsOnTheVideoKeyFrameAndAlignsTheOtherTracks) {
    // Video: 12 samples one second apart, key frames at 0, 4 and 8 s. Audio: a sample every
    // 0.5 s, all key samples. A second audio track whose sync table lists no valid sample.
    const TrackSpec audio = half_second_sound(1, 24, kDataStart + 12);
    TrackSpec video = simple_track(2, 12, 1, kDataStart);
    video.stts = {{12, 1000}};
    video.stss = {{1, 5, 9}};
    TrackSpec no_keys = simple_track(3, 2, 1, kDataStart + 40);
    no_keys.handler = "soun";
    no_keys.entry = "mp4a";
    no_keys.stss = {{0}};
    Demuxer demuxer = open_ok(mp4_file(counting_data(42), {mvhd(1000, 0), trak(audio), trak(video), trak(no_keys)}));

    struct Case {
        int64_t target, landed;
    };
    for (const Case c : {Case{10'000'000, 8'000'000}, Case{-5, 0}, Case{99'000'000, 8'000'000}, Case{4'000'000, 4'000'000},
                         Case{3'999'999, 0}}) {
        EXPECT_EQ(demuxer.seek(c.target), c.landed) << c.target;
        auto first_pts = first_times(demuxer);
        EXPECT_EQ(first_pts[2], c.landed) << c.target;
        EXPECT_EQ(first_pts[1], c.landed) << c.target;
        EXPECT_EQ(first_pts[3], 0) << c.target;
    }
}

// A file with its movie box first, as a download has it, cut short inside its samples: a seek
// lands on the last key picture whose bytes are there (4 s, not the one at 8 s past the cut),
// and reading from there runs into the end of the data; once the file has grown to hold the
// later one, the same seek lands on it.
TEST(Mp4Seek, ACutFileIsSoughtWithinTheBytesItHolds) {
    TrackSpec video = simple_track(1, 12, 1, 0);
    video.stts = {{12, 1000}};
    video.stss = {{1, 5, 9}};
    auto file_of = [&] { return cat({ftyp(), box("moov", cat({mvhd(1000, 12000), trak(video)})), box("mdat", counting_data(12))}); };
    const uint64_t data_start = file_of().size() - 12;
    for (uint64_t i = 0; i < 12; ++i) video.chunk_offsets[i] = data_start + i;
    const Bytes file = file_of();
    auto log = make_log(Bytes(file.begin(), file.end() - 6));  // the samples from 6 s on are missing
    auto demuxer = Demuxer::open_for_playback(source_of(log));
    ASSERT_TRUE(demuxer);
    EXPECT_EQ(demuxer->seek(10'000'000).value_or(-1), 4'000'000);
    for (const int64_t t : {4'000'000, 5'000'000}) {
        const auto p = demuxer->next_packet();
        ASSERT_TRUE(p && *p);
        EXPECT_EQ((*p)->pts, t);
    }
    EXPECT_EQ(error_of(demuxer->next_packet()), DemuxError::unexpected_end());
    log->bytes = file;
    EXPECT_EQ(demuxer->seek(10'000'000).value_or(-1), 8'000'000);
}

TEST(Mp4Seek, BeforeTheFirstPictureTheSoundStartsAtTheTarget) {
    // Video from 2 s (an empty edit first): 4 samples a second apart, a key frame only at the
    // first. Audio from 0: a sample every 0.5 s, all key samples.
    const TrackSpec audio = half_second_sound(1, 10, kDataStart + 4);
    TrackSpec video = simple_track(2, 4, 1, kDataStart);
    video.stts = {{4, 1000}};
    video.stss = {{1}};
    video.edts = edts({{2000, -1}, {0, 0}});
    Demuxer demuxer = open_ok(mp4_file(counting_data(14), {mvhd(1000, 0), trak(audio), trak(video)}));

    struct Case {
        int64_t target, sound;
    };
    for (const Case c : {Case{0, 0}, Case{-5, 0}, Case{1'200'000, 1'000'000}, Case{3'500'000, 2'000'000}}) {
        EXPECT_EQ(demuxer.seek(c.target), 2'000'000) << c.target;
        auto first_pts = first_times(demuxer);
        EXPECT_EQ(first_pts[2], 2'000'000) << c.target;
        EXPECT_EQ(first_pts[1], c.sound) << c.target;
    }
}

}  // namespace
}  // namespace kwz::demux
