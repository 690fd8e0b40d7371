// MP4 files as ffmpeg lays them out, made at test time and read against ffprobe: fragments
// after a movie box that lists the first one's samples, and the order in which the tracks'
// samples are handed out when the file stores them interleaved, track by track or a fragment
// at a time.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <sstream>

#include "reference.h"
#include "testkit/loopback_https.h"

namespace kwz::demux {
namespace {

using namespace testing;

std::string make(const testkit::TempDir& dir, const std::string& name, const std::string& args) {
    const std::string path = (dir.path() / name).string();
    testkit::run("ffmpeg -v error -nostdin -y " + args + " '" + path + "'");
    return path;
}

Result<Demuxer> open_path(const std::string& path) { return Demuxer::open_for_scan(std::make_unique<MemorySource>(read_file(path))); }

// ffprobe's durations in microseconds: each stream's in stream order, then the file's.
std::vector<int64_t> ffprobe_durations(const std::string& path) {
    std::stringstream lines(testkit::run("ffprobe -v error -show_entries stream=duration:format=duration -of default=nw=1:nk=1 '" +
                                         path + "'"));
    std::vector<int64_t> out;
    for (std::string line; std::getline(lines, line);) out.push_back(std::llround(std::stod(line) * 1e6));
    return out;
}

// The presentation time of the last key packet of `track` at or before `target`.
int64_t last_key_before(const std::vector<PacketView>& packets, uint32_t track, int64_t target) {
    int64_t key = INT64_MIN;
    for (const PacketView& p : packets)
        if (p.track_id == track && p.key && *p.pts <= target) key = std::max(key, *p.pts);
    return key;
}

struct Layout {
    const char* name;
    const char* args;  // after the inputs
    bool audio_only;
    // ffmpeg shows the pictures of runs with negative composition offsets two frames later
    // than their offsets say, and ends its file duration with them.
    int64_t pts_slack;
    int64_t file_duration_short;
};
void PrintTo(const Layout& l, std::ostream* out) { *out << l.name; }

// 3 s in 1 s fragments; all but empty_moov and cmaf list the first fragment's samples in the movie box.
const Layout kLayouts[] = {
    {"FragKeyframe", "-movflags frag_keyframe", false, 1, 0},
    {"FragDuration", "-frag_duration 1000000", false, 1, 0},
    {"SeparateMoof", "-movflags frag_keyframe+separate_moof", false, 1, 0},
    {"EmptyMoov", "-movflags frag_keyframe+empty_moov+default_base_moof", false, 1, 0},
    {"Cmaf", "-movflags cmaf", false, 80'000, 56'780},
    {"AudioFragDuration", "-frag_duration 1000000", true, 1, 0},
};

class Mp4FragmentLayouts : public ::testing::TestWithParam<Layout> {};

TEST_P(Mp4FragmentLayouts, ReadWholeWithFfprobesDurationsAndSeekIntoLaterFragments) {
    if (!have_ffprobe()) GTEST_FAIL() << "ffprobe is missing";
    const Layout& l = GetParam();
    testkit::TempDir dir;
    const std::string video = l.audio_only ? "" : "-f lavfi -i testsrc2=size=64x48:rate=25:duration=3 ";
    const std::string path = make(dir, l.audio_only ? "f.m4a" : "f.mp4",
                                  video + "-f lavfi -i sine=duration=3 -c:v libx264 -g 25 -c:a aac " + l.args);
    auto demuxer = open_path(path);
    ASSERT_TRUE(demuxer) << demuxer.error().display();

    const auto durations = ffprobe_durations(path);
    ASSERT_EQ(durations.size(), demuxer->tracks().size() + 1);
    for (size_t i = 0; i < demuxer->tracks().size(); ++i) EXPECT_NEAR(*demuxer->tracks()[i].duration, durations[i], 1) << i;
    EXPECT_NEAR(*demuxer->duration() + l.file_duration_short, durations.back(), 1);

    const auto ref = ffprobe(path);
    ASSERT_TRUE(ref);
    const auto ids = expect_same_streams(*ref, *demuxer, l.name);
    ASSERT_EQ(ids.size(), demuxer->tracks().size());
    const auto packets = our_packets(*demuxer);
    expect_same_packets(ref->packets, packets, ids, {.per_track = true, .durations = false, .pts_slack = l.pts_slack}, l.name);

    // The reference track lands on its last key sample before 2.5 s, in the last fragment.
    const uint32_t first = demuxer->tracks()[0].track_id;
    const int64_t key = last_key_before(packets, first, 2'500'000);
    ASSERT_GE(key, 2'000'000);
    EXPECT_EQ(demuxer->seek(2'500'000), key);
    auto next = demuxer->next_packet();
    ASSERT_TRUE(next && *next);
    EXPECT_EQ((*next)->pts, key);
}

INSTANTIATE_TEST_SUITE_P(Layouts, Mp4FragmentLayouts, ::testing::ValuesIn(kLayouts),
                         [](const ::testing::TestParamInfo<Layout>& info) { return std::string(info.param.name); });

// The packets of the streams ffprobe lists (not a chapter track), as md5s in the order their
// bytes lie in the file.
std::vector<std::string> file_order(const std::string& path) {
    std::stringstream lines(
        testkit::run("ffprobe -v error -show_data_hash md5 -show_entries packet=pos,data_hash -of default=nw=1 '" + path + "'"));
    std::vector<std::pair<uint64_t, std::string>> packets;
    uint64_t pos = 0;
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with("pos=")) pos = std::stoull(line.substr(4));
        if (line.starts_with("data_hash=MD5:")) packets.emplace_back(pos, line.substr(14));
    }
    std::ranges::sort(packets);
    std::vector<std::string> md5s;
    for (auto& [pos, md5] : packets) md5s.push_back(md5);
    return md5s;
}

// Files whose tracks lie interleaved a second or less apart give their packets in file order.
TEST(Mp4Order, InterleavedFilesInFileOrder) {
    if (!have_ffprobe()) GTEST_FAIL() << "ffprobe is missing";
    testkit::TempDir dir;
    const std::string made = make(dir, "three.mp4",
                                  "-f lavfi -i testsrc2=size=96x64:rate=30:duration=12 -f lavfi -i sine=duration=12 -f lavfi "
                                  "-i sine=f=800:duration=12:sample_rate=22050 -map 0 -map 1 -map 2 -c:v libx264 -bf 3 -c:a aac");
    for (const std::string& path : {data_path("h264_aac.mp4"), data_path("fragmented.mp4"), data_path("subs_chapters.mp4"), made}) {
        auto demuxer = open_path(path);
        ASSERT_TRUE(demuxer) << path;
        const auto ref = ffprobe(path);
        ASSERT_TRUE(ref) << path;
        const auto ids = expect_same_streams(*ref, *demuxer, path);
        std::vector<std::string> ours;
        for (const PacketView& p : our_packets(*demuxer))
            if (ids.contains(p.track_id)) ours.push_back(p.md5);
        // ffprobe leaves out the empty cue that ends the subtitles.
        const auto listed = file_order(path);
        ASSERT_LE(ours.size() - listed.size(), 1u) << path;
        ours.resize(listed.size());
        EXPECT_EQ(ours, listed) << path;
    }
}

// How far, at most, a packet decodes after the next packet still to come of another track.
int64_t greatest_lead(const std::vector<PacketView>& packets) {
    std::map<uint32_t, std::vector<int64_t>> times;
    for (const PacketView& p : packets) times[p.track_id].push_back(*p.dts);
    std::map<uint32_t, size_t> next;
    int64_t lead = 0;
    for (const PacketView& p : packets) {
        for (const auto& [track, list] : times)
            if (track != p.track_id && next[track] < list.size()) lead = std::max(lead, *p.dts - list[next[track]]);
        ++next[p.track_id];
    }
    return lead;
}

// A file that stores every picture and then all of its sound, made from an interleaved one by
// moving its chunks (the bytes of each unchanged), gives its tracks side by side in time order,
// also after a seek; fragments that store a track's two seconds at a time give them likewise.
TEST(Mp4Order, TrackByTrackAndFragmentsInTimeOrder) {
    if (!have_ffprobe()) GTEST_FAIL() << "ffprobe is missing";
    testkit::TempDir dir;
    const std::string inputs = "-f lavfi -i testsrc2=size=96x64:rate=25:duration=8 -f lavfi -i sine=duration=8 -c:v libx264 -g 50 -c:a aac ";
    const std::string interleaved = make(dir, "interleaved.mp4", inputs);
    const std::string stored = (dir.path() / "stored.mp4").string();
    testkit::run("python3 " KWZ_SOURCE_DIR "/testkit/track_by_track.py '" + interleaved + "' '" + stored + "'");
    const auto md5_of = [](const std::string& path) { return testkit::run("ffmpeg -v error -i '" + path + "' -f md5 -"); };
    ASSERT_EQ(md5_of(stored), md5_of(interleaved));
    const std::string fragments = make(dir, "fragments.mp4", inputs + "-movflags frag_keyframe");

    for (const std::string& path : {stored, fragments}) {
        auto demuxer = open_path(path);
        ASSERT_TRUE(demuxer) << path;
        const auto ref = ffprobe(path);
        ASSERT_TRUE(ref) << path;
        const auto packets = our_packets(*demuxer);
        // In ffprobe's order across the tracks; ffmpeg gives the first and last sample of a
        // fragment durations of its own.
        expect_same_packets(ref->packets, packets, expect_same_streams(*ref, *demuxer, path), {.durations = path == stored}, path);
        EXPECT_LE(greatest_lead(packets), 1'000'000) << path;

        // After a seek to the picture's key frame at 4 s the sound follows from there.
        EXPECT_EQ(demuxer->seek(5'000'000), last_key_before(packets, 1, 5'000'000)) << path;
        std::vector<PacketView> after;
        for (int i = 0; i < 40; ++i) after.push_back(view_of(**demuxer->next_packet()));
        EXPECT_TRUE(std::ranges::any_of(after, [](const PacketView& p) { return p.track_id == 2 && *p.dts < 5'000'000; })) << path;
    }
}

}  // namespace
}  // namespace kwz::demux
