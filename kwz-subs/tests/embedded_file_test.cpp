// Subtitles muxed into real containers by ffmpeg, read back through our demuxers and the
// embedded-track path, must give the cues of the file they came from.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

#include "kwz-demux/src/lib.h"
#include "kwz-subs/src/ass.h"
#include "kwz-subs/src/lib.h"
#include "kwz-subs/src/track.h"
#include "testkit/shell.h"

namespace kwz::subs {
namespace {

namespace fs = std::filesystem;

// Handed to from_stream as its naming callback. It returns the code unchanged, and no test here
// compares names.
std::string plain_name(std::string_view code) { return std::string(code); }

class EmbeddedFile : public ::testing::Test {
protected:
    void SetUp() override {
        // GTEST_FAIL returns from SetUp at once. GoogleTest then skips the test body but still
        // runs TearDown, which finds dir_ empty and removes nothing.
        if (testkit::shell("ffmpeg -version > /dev/null 2>&1") != 0) GTEST_FAIL() << "ffmpeg is missing";
        // The process id and the test name together give each test its own directory, so test
        // processes running side by side do not overwrite each other's files.
        dir_ = fs::temp_directory_path() / ("kwz-subs-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir_);
    }
    void TearDown() override {
        // The error_code overload reports a failed removal through ec instead of throwing out of
        // TearDown; the result is ignored.
        std::error_code ec;
        if (!dir_.empty()) fs::remove_all(dir_, ec);
    }

    fs::path write(const std::string& name, const std::string& text) const {
        const fs::path path = dir_ / name;
        // The stream is a temporary, so it is flushed and closed at the end of this statement.
        // ffmpeg can therefore read the whole text as soon as write returns. Binary mode keeps the
        // line endings as given.
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }

    // Muxes the subtitle file into `name` with the given subtitle codec.
    fs::path mux(const fs::path& input, const std::string& name, const std::string& codec) const {
        const fs::path out = dir_ / name;
        // The paths stand in single quotes for the shell, so a name passed in must not contain
        // one. -nostdin keeps ffmpeg from reading the terminal and -y lets it replace an existing
        // output without asking.
        const std::string command =
            "ffmpeg -nostdin -v error -y -i '" + input.string() + "' -c:s " + codec + " '" + out.string() + "'";
        // The ASSERT macros need a void function, so a failed run is only recorded here and the
        // path is returned anyway; read_embedded then works on whatever file is there.
        EXPECT_EQ(testkit::shell(command), 0) << command;
        return out;
    }

    // A random SRT muxed with the given codec must give the parsed file's cues: texts
    // exact, times within 1 ms.
    void expect_random_srt_round_trip(const char* file, const char* ffmpeg_codec, const char* codec);

    // Assigned only after the ffmpeg check has passed; an empty path tells TearDown that no
    // directory was made.
    fs::path dir_;
};

// Every packet of the file's first subtitle stream, through a SubtitleTrack.
SubtitleTrack read_embedded(const fs::path& path, const std::string& codec) {
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto demuxer = demux::Demuxer::open_for_playback(std::make_unique<demux::MemorySource>(std::move(bytes)));
    EXPECT_TRUE(demuxer.has_value()) << path << ": " << (demuxer ? "" : demuxer.error().display());
    // EXPECT does not leave the function, so each failed step needs its own return. The failure is
    // already recorded, and the track built from empty text only satisfies the return type.
    if (!demuxer) return SubtitleTrack::external_file("", 0);
    const auto& tracks = demuxer->tracks();
    const auto stream = std::find_if(tracks.begin(), tracks.end(),
                                     [](const core::StreamInfo& s) { return s.kind == core::TrackKind::Subtitle; });
    EXPECT_NE(stream, tracks.end()) << path;
    if (stream == tracks.end()) return SubtitleTrack::external_file("", 0);
    EXPECT_EQ(stream->codec, codec) << path;
    auto track = SubtitleTrack::from_stream(*stream, 1, plain_name);
    EXPECT_TRUE(track.has_value()) << path;
    if (!track) return SubtitleTrack::external_file("", 0);
    // A packet result has two layers: an error, or an optional that is empty at the end of the
    // file. Both end the loop, but only the error fails the EXPECT. Cues pushed before an error
    // stay in the track.
    for (;;) {
        auto packet = demuxer->next_packet();
        EXPECT_TRUE(packet.has_value()) << path << ": " << (packet ? "" : packet.error().display());
        if (!packet || !*packet) break;
        // next_packet is not limited to one stream, so packets are matched by track id before they
        // reach the subtitle track.
        if ((*packet)->track_id == track->track_id) track->push_packet(**packet);
    }
    return std::move(*track);
}

// A random SRT with markup, entities and non-ASCII text; cues do not overlap (MP4 timed
// text cannot carry overlaps).
std::string random_srt(uint32_t seed, int count) {
    // A fixed seed repeats the same text on every run with one standard library. The distributions
    // may differ between libraries, which does no harm because the expected cues are parsed from
    // the same string.
    std::mt19937 rng(seed);
    const auto pick = [&](std::initializer_list<const char*> list) {
        return std::string(*(list.begin() + std::uniform_int_distribution<size_t>(0, list.size() - 1)(rng)));
    };
    const auto phrase = [&] {
        std::string out;
        const int words = std::uniform_int_distribution(1, 5)(rng);
        for (int w = 0; w < words; ++w) {
            if (w > 0) out += ' ';
            // The euro sign and the 5 are separate literals because a hex escape would otherwise
            // take the 5 as another digit. The list mixes entities with a bare "<" and braces,
            // which have to survive as text.
            std::string word = pick({"hello", "caf\xC3\xA9", "\xE2\x82\xAC" "5", "\xE6\x97\xA5\xE6\x9C\xAC", "Tom",
                                     "&amp;", "&lt;3", "&gt;", "&quot;yes&quot;", "a < b", "100%", "{braces}",
                                     "&#233;t&#xE9;"});
            // Values 0 to 3 wrap the word in a tag and 4 to 6 leave it plain, so about four words
            // in seven carry markup.
            switch (std::uniform_int_distribution(0, 6)(rng)) {
            case 0: word = "<i>" + word + "</i>"; break;
            case 1: word = "<b>" + word + "</b>"; break;
            case 2: word = "<u>" + word + "</u>"; break;
            case 3: word = "<font color=\"#00ff00\">" + word + "</font>"; break;
            default: break;
            }
            out += word;
        }
        return out;
    };
    std::string srt;
    int64_t at_ms = 500;
    for (int i = 1; i <= count; ++i) {
        // The gap may be 0, so cues can touch but never overlap. From at_ms = 500, a gap of 0 and
        // a length of 200 give 500 to 700 ms, and the next cue starts at 700 or later.
        const int64_t start = at_ms + std::uniform_int_distribution(0, 3000)(rng);
        const int64_t end = start + std::uniform_int_distribution(200, 4000)(rng);
        at_ms = end;
        const auto stamp = [](int64_t ms) {
            char buf[32];
            // For example, 3,723,456 ms prints as 01:02:03,456: 1 whole hour, 62 % 60 minutes,
            // 3723 % 60 seconds and 456 ms left over.
            std::snprintf(buf, sizeof buf, "%02lld:%02lld:%02lld,%03lld", static_cast<long long>(ms / 3'600'000),
                          static_cast<long long>(ms / 60'000 % 60), static_cast<long long>(ms / 1000 % 60),
                          static_cast<long long>(ms % 1000));
            return std::string(buf);
        };
        srt += std::to_string(i) + "\n" + stamp(start) + " --> " + stamp(end) + "\n" + phrase() + "\n";
        if (std::uniform_int_distribution(0, 2)(rng) == 0) srt += phrase() + "\n";
        srt += "\n";
    }
    return srt;
}

void EmbeddedFile::expect_random_srt_round_trip(const char* file, const char* ffmpeg_codec, const char* codec) {
    const std::string srt = random_srt(20'260'101, 60);
    const std::vector<Cue> expected = parse_subtitle_file(srt);
    // Checked before any muxing, so that a cue lost by the text parser is not taken for one lost
    // in the container.
    ASSERT_EQ(expected.size(), 60u);
    const SubtitleTrack track = read_embedded(mux(write("random.srt", srt), file, ffmpeg_codec), codec);
    const auto cues = track.cues.cues();
    ASSERT_EQ(cues.size(), expected.size());
    for (size_t i = 0; i < cues.size(); ++i) {
        EXPECT_EQ(cues[i].text, expected[i].text) << "cue " << i;
        // Cue times are in microseconds, so 1000 is the allowed 1 ms.
        EXPECT_NEAR(cues[i].start, expected[i].start, 1000) << "cue " << i;
        EXPECT_NEAR(cues[i].end, expected[i].end, 1000) << "cue " << i;
    }
}

TEST_F(EmbeddedFile, SrtInMp4GivesTheParsedCues) { expect_random_srt_round_trip("s.mp4", "mov_text", "mov_text"); }

// The second argument is the encoder name given to ffmpeg, the third the codec name our demuxer
// must report; for SRT in Matroska the two differ.
TEST_F(EmbeddedFile, SrtInMkvGivesTheParsedCues) { expect_random_srt_round_trip("s.mkv", "srt", "subrip"); }

TEST_F(EmbeddedFile, SrtInWebmGivesTheParsedCues) { expect_random_srt_round_trip("s.webm", "webvtt", "webvtt"); }

// Cues are compared whole with ==, without the time tolerance of the SRT tests. That works because
// the script's times are in hundredths of a second, which Matroska's millisecond timestamps hold
// exactly.
TEST_F(EmbeddedFile, AssInMkvGivesTheCuesOfTheScript) {
    const std::string script =
        "[Script Info]\nScriptType: v4.00+\nPlayResX: 1280\nPlayResY: 720\nWrapStyle: 2\n\n"
        "[V4+ Styles]\n"
        "Format: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, OutlineColour, BackColour, Bold, Italic, "
        "Underline, StrikeOut, ScaleX, ScaleY, Spacing, Angle, BorderStyle, Outline, Shadow, Alignment, MarginL, "
        "MarginR, MarginV, Encoding\n"
        "Style: Default,Arial,48,&H00FFFFFF,&H000000FF,&H00000000,&H80000000,0,0,0,0,100,100,0,0,1,2,1,2,20,20,30,1\n"
        "Style: Sign,Arial,36,&H0000FFFF,&H000000FF,&H00FF0000,&H80000000,-1,1,0,0,100,100,0,0,1,2,1,8,10,10,10,1\n\n"
        "[Events]\n"
        "Format: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n"
        "Dialogue: 0,0:00:01.00,0:00:03.50,Default,,0,0,0,,{\\pos(640,50)\\c&H00FF00&}Hello, {\\b1}world\\Nnext\n"
        "Dialogue: 1,0:00:02.00,0:00:04.25,Sign,Bob,5,6,7,,{\\an7\\fs60}Top\\hsign {\\i0\\alpha&H80&}fade\n"
        "Comment: 0,0:00:02.50,0:00:03.00,Default,,0,0,0,,not shown\n"
        "Dialogue: 2,0:00:05.10,0:00:06.00,Default,,0,0,0,,{\\rSign}soft\\nbreak {\\p1}m 0 0 l 10 10{\\p0}end\n"
        "Dialogue: 0,0:01:00.00,0:01:02.00,Default,,0,0,0,,caf\xC3\xA9 {\\u1}\xE2\x82\xAC{\\u0} & more\n";
    const std::vector<Cue> expected = parse_subtitle_file(script);
    // Four of the five events count: the Comment line gives no cue.
    ASSERT_EQ(expected.size(), 4u);
    const SubtitleTrack track = read_embedded(mux(write("script.ass", script), "a.mkv", "ass"), "ass");
    const auto cues = track.cues.cues();
    ASSERT_EQ(cues.size(), expected.size());
    for (size_t i = 0; i < cues.size(); ++i) EXPECT_TRUE(cues[i] == expected[i]) << "cue " << i << ": " << cues[i].text;
}

}  // namespace
}  // namespace kwz::subs
