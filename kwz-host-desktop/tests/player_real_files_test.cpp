// Items made by ffmpeg at test time, opened through the demuxers and decoded by the real
// factory: what the loader publishes, the pictures' times against ffprobe, the decoded audio
// length, seeking, and the subtitle window after a seek.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#include "kwz-host-desktop/src/source.h"
#include "kwz-host-desktop/tests/test_support.h"
#include "kwz-player/tests/session_support.h"
#include "testkit/shell.h"

namespace kwz::player {
namespace {

using core::TrackKind;

using testkit::run;

void ffmpeg(const std::string& args) { run("ffmpeg -v error -nostdin -y " + args); }

// Microsecond times of the first video stream's frames, in presentation order, by ffprobe.
std::vector<int64_t> probe_frame_times(const std::string& file) {
    std::istringstream lines(run("ffprobe -v error -select_streams v:0 -show_entries frame=pts_time -of csv=p=0 " + file));
    std::vector<int64_t> out;
    for (std::string line; std::getline(lines, line);)
        if (!line.empty()) out.push_back(std::llround(std::stod(line) * 1e6));
    std::ranges::sort(out);
    return out;
}

// Seconds of the first audio stream: its own duration, else the file's (Matroska).
double probe_audio_duration(const std::string& file) {
    const std::string own = run("ffprobe -v error -select_streams a:0 -show_entries stream=duration -of csv=p=0 " + file);
    if (own.find_first_of("0123456789") != std::string::npos) return std::stod(own);
    return std::stod(run("ffprobe -v error -show_entries format=duration -of csv=p=0 " + file));
}

// The files the tests use, each made when first asked for.
class Fixtures {
public:
    static Fixtures& get() {
        static Fixtures f;
        return f;
    }
    std::string operator/(const std::string& name) {
        const std::string path = (dir_ / name).string();
        if (!std::filesystem::exists(path)) make(name, dir_.path().string() + "/");
        return path;
    }

private:
    Fixtures() {
        host::test::write_text(dir_ / "subs.srt",
                               "1\n00:00:00,100 --> 00:00:00,300\nEarly\n\n2\n00:00:00,500 --> 00:00:02,800\nLong cue\n\n"
                               "3\n00:00:02,900 --> 00:00:03,000\nLast\n");
        host::test::write_text(dir_ / "chapters.txt",
                               ";FFMETADATA1\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=1500\ntitle=Opening\n"
                               "[CHAPTER]\nTIMEBASE=1/1000\nSTART=1500\nEND=3000\ntitle=Middle\n");
    }

    static void make(const std::string& name, const std::string& d) {
        const std::string video = "-f lavfi -i testsrc2=size=160x120:rate=25:duration=3 ";
        const std::string tone = "-f lavfi -i sine=frequency=440:sample_rate=48000:duration=3 ";
        const std::string h264 = "-c:v libx264 -preset ultrafast -g 25 -bf 2 -pix_fmt yuv420p ";
        if (name == "av.mkv")
            ffmpeg(video + tone + "-i " + d + "subs.srt -i " + d + "subs.srt -i " + d + "chapters.txt " +
                   "-map 0 -map 1 -map 2 -map 3 -map_chapters 4 " + h264 + "-c:a libopus -c:s:0 srt -c:s:1 ass " +
                   "-metadata album=Fixture -metadata:s:s:1 language=fre -cluster_time_limit 1000 " + d + name);
        else if (name == "offset.mkv")  // chapters keep their times
            ffmpeg("-i " + get() / "av.mkv" + " -map 0 -c copy -output_ts_offset 3600 " + d + name);
        else if (name == "av.mp4")
            ffmpeg(video + tone + "-i " + d + "subs.srt -map 0 -map 1 -map 2 " + h264 + "-c:a aac -c:s mov_text " + d + name);
        else if (name == "hevc.mkv")
            ffmpeg(video + "-c:v libx265 -preset ultrafast -x265-params log-level=none:keyint=25:bframes=2 "
                           "-pix_fmt yuv420p " + d + name);
        else if (name == "tone.flac")
            ffmpeg(tone + "-c:a flac " + d + name);
        else if (name == "two_audio.mkv")
            ffmpeg(tone + "-f lavfi -i sine=frequency=660:sample_rate=44100:duration=2 -map 0 -map 1 -c:a:0 libopus "
                          "-c:a:1 flac " + d + name);
    }

    host::test::TempDir dir_;
};

// A session over a real file, its tasks polled by the test (no pump), collecting what the
// decode tasks deliver.
struct FileRig {
    std::optional<Session> s;
    std::vector<int64_t> picture_times;
    uint64_t audio_frames = 0;
    bool take_pictures = true;  // else they stay queued, as with a paused pump

    explicit FileRig(const std::string& path) {
        auto file = host::FileSource::open(path);
        EXPECT_TRUE(file) << path;
        s.emplace(Session::open(MediaItem::from_source(std::make_unique<host::FileSource>(std::move(*file))),
                                std::make_shared<DesktopDecoderFactory>()));
    }
    void poll() {
        {
            auto sh = s->shared->borrow_mut();
            sh->within_budget = true;
        }
        poll_tasks(s->tasks);
        auto sh = s->shared->borrow_mut();
        for (; take_pictures && !sh->video_frames.empty(); sh->video_frames.pop_front())
            picture_times.push_back(sh->video_frames.front().pts);
        while (auto block = next_audio_chunk(*sh)) audio_frames += block->samples.size() / block->channels;
    }
    bool ended() const {
        const auto sh = s->shared->borrow();
        // A seek clears the end flags of streams whose task has already given up.
        return sh->input_ended && sh->audio_ended && (sh->video_ended || !sh->video_stream) && !sh->seek_pending;
    }
    // Polls until the file has played out, however long a loaded machine keeps the decoder
    // threads waiting, for a generous minute.
    void run_to_end() {
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        for (int i = 0; !ended() && std::chrono::steady_clock::now() < give_up; ++i) {
            poll();
            if (i % 64 == 63) std::this_thread::sleep_for(std::chrono::milliseconds(1));  // decoder thread
        }
        ASSERT_TRUE(ended()) << "not played out after 60 s";
    }
};

TEST(RealFiles, MatroskaPublishesAndDecodesLikeTheReference) {
    const std::string file = Fixtures::get() / "av.mkv";
    FileRig rig(file);
    rig.run_to_end();
    const Session& s = *rig.s;
    EXPECT_EQ(s.error(), std::nullopt);
    EXPECT_EQ(s.tags().album, "Fixture");
    ASSERT_EQ(s.chapters().size(), 2u);
    EXPECT_EQ(s.chapters()[1].title, "Middle");
    EXPECT_EQ(s.chapters()[1].start, 1'500'000);
    const auto subs = s.subtitle_tracks();
    ASSERT_EQ(subs.size(), 2u);
    EXPECT_EQ(subs[1].language, "fre");
    EXPECT_EQ(s.shared->borrow()->streams.size(), 4u);
    EXPECT_TRUE(s.notes().empty()) << s.notes()[0];
    EXPECT_EQ(rig.picture_times, probe_frame_times(file));
    const double expected = probe_audio_duration(file) * 48'000;
    EXPECT_NEAR(double(rig.audio_frames), expected, 960);  // one 20 ms Opus packet
}

TEST(RealFiles, Mp4WithTimedTextAndFlac) {
    const std::string mp4 = Fixtures::get() / "av.mp4";
    FileRig rig(mp4);
    rig.run_to_end();
    EXPECT_EQ(rig.s->error(), std::nullopt);
    ASSERT_EQ(rig.s->subtitle_tracks().size(), 1u);
    EXPECT_EQ(rig.picture_times, probe_frame_times(mp4));
    EXPECT_NEAR(double(rig.audio_frames), probe_audio_duration(mp4) * 48'000, 1024);

    const std::string flac = Fixtures::get() / "tone.flac";
    FileRig tone(flac);
    tone.run_to_end();
    EXPECT_TRUE(tone.picture_times.empty());
    EXPECT_NEAR(double(tone.audio_frames), probe_audio_duration(flac) * 48'000, 4608);
}

TEST(RealFiles, HevcPicturesHaveTheReferenceTimes) {
    const std::string file = Fixtures::get() / "hevc.mkv";
    FileRig rig(file);
    rig.run_to_end();
    EXPECT_TRUE(rig.s->notes().empty());
    EXPECT_EQ(rig.picture_times, probe_frame_times(file));
}

TEST(RealFiles, SecondAudioTrackIsChosenBySwitching) {
    FileRig rig(Fixtures::get() / "two_audio.mkv");
    rig.run_to_end();
    const auto tracks = rig.s->audio_tracks();
    ASSERT_EQ(tracks.size(), 2u);
    EXPECT_EQ(tracks[1].codec, "flac");
    EXPECT_NEAR(double(rig.audio_frames), 3.0 * 48'000, 960);
    rig.audio_frames = 0;
    rig.s->select_audio_track(tracks[1].track_id, 0);
    rig.run_to_end();
    EXPECT_EQ(rig.s->shared->borrow()->audio_stream->codec, "flac");
    EXPECT_NEAR(double(rig.audio_frames), 2.0 * 44'100, 4608);
}

// Seeks to 2 s right after opening, before the loader has read any subtitle packet; gives
// the texts of the cues the first subtitle track then holds, and those showing at 2 s.
std::pair<std::vector<std::string>, std::vector<subs::Cue>> cues_after_early_seek(const std::string& file) {
    FileRig rig(file);
    rig.poll();
    rig.s->select_subtitle(rig.s->subtitle_tracks().at(0).track_id);
    rig.s->seek(2'000'000);
    rig.poll();
    EXPECT_FALSE(rig.s->shared->borrow()->seek_pending);
    std::vector<std::string> held;
    for (const subs::Cue& c : rig.s->shared->borrow()->subtitle_tracks[0].cues.cues()) held.push_back(c.text);
    return {held, rig.s->subtitle_cues_at(2'000'000)};
}

TEST(RealFiles, SubtitleWindowAfterASeekInMatroskaOnly) {
    // Matroska: the 20 s before the seek are read again, so the cue under way shows at once.
    const auto [mkv_held, mkv_showing] = cues_after_early_seek(Fixtures::get() / "av.mkv");
    EXPECT_EQ(mkv_held, (std::vector<std::string>{"Early", "Long cue"}));
    ASSERT_EQ(mkv_showing.size(), 1u);
    EXPECT_EQ(mkv_showing[0].text, "Long cue");
    // MP4: nothing before the new position is read.
    const auto [mp4_held, mp4_showing] = cues_after_early_seek(Fixtures::get() / "av.mp4");
    EXPECT_TRUE(std::ranges::find(mp4_held, "Early") == mp4_held.end());
}

// The same remuxed with every stored time an hour on plays from its start: its pictures, its
// chapters and the cues of the subtitle window after a seek keep their places.
TEST(RealFiles, AFileStoredAnHourInKeepsItsTimesFromItsStart) {
    const std::string file = Fixtures::get() / "offset.mkv";
    FileRig rig(file);
    rig.run_to_end();
    std::vector<int64_t> from_start = probe_frame_times(Fixtures::get() / "av.mkv");
    ASSERT_FALSE(rig.picture_times.empty());
    // Where the sound begins, its encoder delay before the picture, is the item's start; the
    // remux moved the pictures and the chapters by a few milliseconds of that delay.
    const int64_t shift = rig.picture_times[0] - from_start[0];
    for (int64_t& t : from_start) t += shift;
    EXPECT_EQ(rig.picture_times, from_start);
    EXPECT_LE(rig.picture_times[0], 25'000);
    ASSERT_EQ(rig.s->chapters().size(), 2u);
    EXPECT_NEAR(rig.s->chapters()[1].start, 1'500'000, 10'000);
    const auto [held, showing] = cues_after_early_seek(file);
    EXPECT_EQ(held, (std::vector<std::string>{"Early", "Long cue"}));
    ASSERT_EQ(showing.size(), 1u);
    EXPECT_EQ(showing[0].text, "Long cue");
}

TEST(RealFiles, SeekResetsTheDecodersAndKeepsThePictureAtTheTarget) {
    const std::string file = Fixtures::get() / "av.mkv";
    FileRig rig(file);
    rig.run_to_end();
    rig.take_pictures = false;
    rig.s->seek(1'500'000);
    auto past_target = [&] {
        const auto sh = rig.s->shared->borrow();
        return !sh->video_frames.empty() && sh->video_frames.back().pts > 1'500'000;
    };
    // The decoder thread may be slow on a loaded machine: wait on a generous deadline.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!past_target() && std::chrono::steady_clock::now() < deadline) {
        rig.poll();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    rig.poll();  // the task drops the stale pictures as it starts a poll
    // Decoding restarts at the key frame at 1 s; what lies before the target is dropped but
    // the last picture at or before it.
    const auto all = probe_frame_times(file);
    const auto first = std::ranges::upper_bound(all, 1'500'000) - 1;
    std::vector<int64_t> queued;
    for (const core::VideoFrame& f : rig.s->shared->borrow()->video_frames) queued.push_back(f.pts);
    ASSERT_GE(queued.size(), 2u);
    EXPECT_EQ(queued, std::vector<int64_t>(first, first + std::ptrdiff_t(queued.size())));
}

}  // namespace
}  // namespace kwz::player
