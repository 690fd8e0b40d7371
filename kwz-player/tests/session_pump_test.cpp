// The pump and the clock, the commands, preloading and the hand-over, driven by a clock the
// test moves and an output whose playback the test advances.
#include <gtest/gtest.h>

#include <cmath>

#include "kwz-player/tests/session_support.h"

namespace kwz::player {
namespace {

using namespace test;
using core::TrackKind;

// 25 pictures a second and 20 ms audio packets.
std::shared_ptr<FakeInputState> video_item(int64_t duration) {
    auto in = audio_item(duration, 2);
    in->tracks.insert(in->tracks.begin(), stream(TrackKind::Video, 1, "fake-video"));
    in->script = merged(packets(1, 0, duration, 40'000), packets(2, 0, duration, 20'000));
    in->on_seek = [duration](int64_t t) {
        const int64_t key = t / 1'000'000 * 1'000'000;  // a key frame every second
        return merged(packets(1, key, duration, 40'000), packets(2, t / 20'000 * 20'000, duration, 20'000));
    };
    return in;
}

struct Rig {
    std::shared_ptr<FakeFactory> factory = fake_factory();
    Harness h;
    std::optional<Session> s;

    explicit Rig(std::shared_ptr<FakeInputState> in) { s.emplace(Session::open(fake_item(std::move(in)), factory)); }
    void frames(int n, int64_t us = 16'667) {
        for (int i = 0; i < n; ++i) h.frame(*s, us);
    }
    void until(const std::function<bool()>& done, int limit = 2000) {
        for (int i = 0; i < limit && !done(); ++i) h.frame(*s);
        ASSERT_TRUE(done());
    }
    int64_t heard() const {
        return played_position(*s->audio_path, h.sink.buffered_frames(), h.sink.output_latency_us()).value_or(-1);
    }
};

TEST(PlayPoint, IsSignedRightAfterAStart) {
    AudioPath path(48'000, 2);
    path.positions = {{0, 1'000'000, 0}};
    EXPECT_EQ(play_point(path, 0, 40'000), -1920);
    EXPECT_EQ(played_position(path, 0, 40'000), 960'000);
    path.written = 4800;
    EXPECT_EQ(played_position(path, 2400, 0), 1'050'000);
    path.speed = 2.0;
    EXPECT_EQ(played_position(path, 2400, 0), 1'100'000);
}

TEST(SessionStart, WaitsForFourThousandEightHundredFrames) {
    for (const auto& [duration, starts] : {std::pair{99'980, false}, std::pair{100'000, true}}) {
        auto in = std::make_shared<FakeInputState>();
        in->tracks = {stream(TrackKind::Audio, 1, "fake-audio")};
        in->script.push_back(std::optional(packet(1, 0, duration)));
        // A file still being written: more data is never there yet.
        for (int i = 0; i < 50; ++i) in->script.push_back(std::unexpected(demux::DemuxError::unexpected_end()));
        Rig rig(in);
        rig.s->play();
        rig.frames(10);
        EXPECT_EQ(rig.s->running, starts) << duration;
        EXPECT_EQ(rig.s->state_code(), starts ? 3 : 2);
    }
}

TEST(SessionStart, SilentEndedItemStartsEndsAndPlaysAgainFromZero) {
    auto in = std::make_shared<FakeInputState>();
    in->tracks = {stream(TrackKind::Audio, 1, "fake-audio")};
    in->on_seek = [](int64_t) { return std::deque<ReadResult>{}; };
    Rig rig(in);
    rig.s->play();
    rig.frames(3);
    EXPECT_EQ(rig.s->state_code(), 4);
    EXPECT_FALSE(rig.s->play_requested);
    rig.s->play();
    EXPECT_EQ(rig.s->shared->borrow()->seek_request, 0);
    EXPECT_EQ(rig.s->last_seek, 0);
    EXPECT_EQ(rig.s->state_code(), 2);
}

TEST(SessionStart, EveryPictureOfASlowStartIsShownTheFirstBeforeTheClockRuns) {
    Rig rig(video_item(2'000'000));
    rig.factory->video->held_from = 40'000;  // the first picture comes, the pipeline behind it is slow
    rig.s->play();
    rig.frames(12);
    EXPECT_FALSE(rig.s->running);
    rig.factory->video->held_from = INT64_MAX;
    rig.until([&] { return rig.s->frame_shown; });
    EXPECT_FALSE(rig.s->running);
    EXPECT_EQ(rig.h.picture.pts, 0);
    rig.until([&] { return rig.s->ended; });
    EXPECT_EQ(rig.s->frames_shown, 50u);
    EXPECT_EQ(rig.s->frames_dropped, 0u);
    EXPECT_EQ(rig.h.picture.serial, 50u);  // once per picture
    EXPECT_EQ(rig.h.picture.pts, 1'960'000);
}

TEST(SessionStart, ALoneStillStartsOnceTheLoaderReadsNoFurther) {
    // One picture over a minute of sound: the loader reads the sound on for a second picture as
    // far as it reads on, of small sound and of large, and the clock starts without it.
    for (const size_t sound_bytes : {size_t(4), size_t(20'000)}) {
        SCOPED_TRACE(sound_bytes);
        auto in = audio_item(60'000'000, 2);
        in->tracks.insert(in->tracks.begin(), stream(TrackKind::Video, 1, "fake-video"));
        for (ReadResult& p : in->script) (*p)->data.resize(sound_bytes);
        in->script.push_front(std::optional(packet(1, 0, 60'000'000)));
        Rig rig(in);
        rig.s->play();
        rig.until([&] { return rig.s->running; }, 30);
        EXPECT_EQ(rig.h.picture.pts, 0);
        const auto item = rig.s->item()->borrow();
        EXPECT_FALSE(item->video_ended);
        EXPECT_LE(item->audio_packets.read_to().value_or(0), 21'000'000);
    }
}

TEST(SessionClock, SlavesATenthWithinTheWindowAndJumpsBeyond) {
    Rig rig(audio_item(10'000'000));
    rig.s->play();
    rig.until([&] { return rig.s->running; });
    rig.frames(30);
    for (const auto& [behind, expected_behind] : {std::pair{150'000, 135'000}, std::pair{250'000, 0}}) {
        rig.h.pump(*rig.s);  // settle at this instant
        const int64_t p = rig.heard();
        rig.s->clock.base_us = p - behind;
        rig.s->clock.instant_us = rig.h.now;
        rig.h.pump(*rig.s);  // same instant: the device played nothing in between
        EXPECT_EQ(rig.s->clock.at(rig.h.now), p - expected_behind) << behind;
    }
}

TEST(SessionSeek, RestartPointTable) {
    struct Case {
        bool audio;
        int64_t target, request, seek_target;
    };
    for (const Case& c : {Case{true, 50'000, 0, 50'000}, Case{true, 100'001, 1, 100'001}, Case{true, 100'000, 0, 100'000},
                          Case{true, -5, 0, 0}, Case{false, 50'000, 50'000, 50'000}}) {
        auto in = c.audio ? audio_item(1'000'000) : std::make_shared<FakeInputState>();
        if (!c.audio) in->tracks = {stream(TrackKind::Video, 1, "fake-video")};
        Rig rig(in);
        rig.frames(2);
        rig.s->seek(c.target);
        const auto s = rig.s->shared->borrow();
        EXPECT_EQ(s->seek_request, c.request) << c.target;
        EXPECT_EQ(s->seek_target, c.seek_target) << c.target;
        EXPECT_TRUE(s->seek_pending);
    }
}

TEST(SessionSeek, PausedSeekShowsTheLastPictureAtOrBeforeTheTarget) {
    Rig rig(video_item(4'000'000));
    rig.frames(5);
    rig.s->seek(2'150'000);
    rig.until([&] { return rig.s->frame_shown; });
    EXPECT_EQ(rig.h.picture.pts, 2'120'000);
    EXPECT_EQ(rig.s->clock.at(rig.h.now), 2'150'000);
    EXPECT_FALSE(rig.s->running);
}

TEST(SessionSeek, PlayingSeekResumesAtTheTarget) {
    Rig rig(video_item(4'000'000));
    rig.s->play();
    rig.until([&] { return rig.s->running; });
    rig.s->seek(2'000'000);
    EXPECT_EQ(rig.s->state_code(), 2);
    rig.until([&] { return rig.s->running; });
    EXPECT_NEAR(double(rig.s->clock.at(rig.h.now)), 2'000'000, 20'000);
    EXPECT_GE(rig.h.sink.flushes, 2u);  // at open and at the seek
}

TEST(SessionSeek, ASlowDecoderStillReachesATargetLateInALongGroupOfPictures) {
    // Video alone, a key frame every 4 s: a seek to 7.5 s starts 3.5 s before its target.
    auto in = std::make_shared<FakeInputState>();
    in->tracks = {stream(TrackKind::Video, 1, "fake-video")};
    auto from = [](int64_t start) {
        std::deque<ReadResult> out;
        for (int64_t t = start; t < 12'000'000; t += 40'000)
            out.push_back(std::optional(packet(1, t, 40'000, 4, t % 4'000'000 == 0)));
        return out;
    };
    in->script = from(0);
    in->on_seek = [from](int64_t t) { return from(t / 4'000'000 * 4'000'000); };
    Rig rig(in);
    rig.s->play();
    rig.until([&] { return rig.s->running; });
    rig.factory->video->in_flight = 6;  // busy while the loader reads far ahead
    rig.s->seek(7'500'000);
    rig.until([&] { return rig.s->shared->borrow()->video_packets.size() >= 100; });
    rig.factory->video->in_flight = 0;
    rig.until([&] { return rig.s->running && rig.s->frame_shown; });
    EXPECT_EQ(rig.h.picture.pts, 7'480'000);  // the last picture at or before the target, not the key frame at 8 s
    // Pictures keep coming with the clock, across the next key frame.
    const uint64_t serial = rig.h.picture.serial;
    rig.until([&] { return rig.s->clock.at(rig.h.now) >= 8'500'000; });
    EXPECT_GE(rig.h.picture.serial, serial + 20);
    EXPECT_NEAR(double(rig.h.picture.pts), double(rig.s->clock.at(rig.h.now)), 40'000);
    EXPECT_EQ(rig.s->shared->borrow()->skipped_packets, 0u);
}

TEST(SessionPicture, APausedPictureCatchesUpWithTheClock) {
    Rig rig(video_item(4'000'000));
    rig.s->play();
    rig.until([&] { return rig.s->running && rig.s->frame_shown; });
    rig.factory->video->in_flight = 6;  // the decoder falls behind the clock
    rig.frames(30);
    rig.s->pause(rig.h.now);
    const int64_t at = rig.s->clock.at(rig.h.now);
    ASSERT_LT(rig.h.picture.pts, at - 40'000);
    rig.factory->video->in_flight = 0;
    rig.frames(10);
    EXPECT_LE(rig.h.picture.pts, at);
    EXPECT_GT(rig.h.picture.pts, at - 40'000);
    EXPECT_EQ(rig.s->clock.at(rig.h.now), at);
}

TEST(SessionPicture, PausedAtTheStartShowsAFirstPictureStampedAfterZero) {
    // Sound from 0 and pictures from 21 ms on, as a Matroska file may have them.
    auto in = audio_item(2'000'000, 2);
    in->tracks.insert(in->tracks.begin(), stream(TrackKind::Video, 1, "fake-video"));
    in->script = merged(packets(1, 21'000, 2'000'000, 40'000), packets(2, 0, 2'000'000, 20'000));
    Rig rig(in);
    rig.until([&] { return rig.s->frame_shown; }, 100);
    EXPECT_EQ(rig.h.picture.pts, 21'000);
    EXPECT_EQ(rig.s->state_code(), 1);
    EXPECT_EQ(rig.s->clock.at(rig.h.now), 0);
}

TEST(SessionCommands, PauseFreezesAndTheLoopSeeksBack) {
    Rig rig(audio_item(10'000'000));
    rig.s->play();
    rig.until([&] { return rig.s->running; });
    rig.frames(30);
    rig.s->pause(rig.h.now);
    const int64_t at = rig.s->clock.at(rig.h.now);
    EXPECT_EQ(rig.s->state_code(), 1);
    rig.frames(10);
    EXPECT_EQ(rig.s->clock.at(rig.h.now), at);
    EXPECT_TRUE(rig.h.sink.paused);
    rig.s->ab_loop = std::pair<int64_t, int64_t>{200'000, at + 100'000};
    rig.s->play();
    rig.until([&] { return rig.s->last_seek == 200'000; });
    rig.until([&] { return rig.s->running; });
    EXPECT_FALSE(rig.h.sink.paused);
    EXPECT_LT(rig.s->clock.at(rig.h.now), at);
}

TEST(SessionFrameSteps, CappedAndCarriedOutWhilePaused) {
    Rig rig(video_item(4'000'000));
    for (int i = 0; i < 9; ++i) rig.s->request_frame_step(true);
    EXPECT_EQ(rig.s->frame_steps.size(), 8u);
    rig.s->frame_steps.clear();

    rig.s->request_frame_step(false);  // no picture time yet: dropped without a seek
    rig.until([&] { return rig.s->frame_steps.empty(); });
    EXPECT_FALSE(rig.s->last_seek);

    rig.s->request_frame_step(true);
    rig.s->request_frame_step(true);
    rig.until([&] { return rig.s->frame_steps.empty(); });
    EXPECT_EQ(rig.h.picture.pts, 80'000);
    EXPECT_EQ(rig.s->clock.at(rig.h.now), 80'000);
    EXPECT_TRUE(rig.s->reseek_on_play);

    rig.s->request_frame_step(false);  // back: a seek to just before the shown picture
    rig.frames(1);
    EXPECT_EQ(rig.s->last_seek, 79'999);
    rig.until([&] { return rig.s->frame_shown; });
    EXPECT_EQ(rig.h.picture.pts, 40'000);
}

TEST(SessionOutput, ALostDevicePausesAndPlayReopensItWhereTheSoundStopped) {
    Rig rig(audio_item(10'000'000));
    rig.s->play();
    rig.until([&] { return rig.s->running; });
    rig.frames(60);
    const int64_t heard = rig.heard();
    rig.h.sink.gone = true;
    rig.frames(1);
    EXPECT_EQ(rig.s->state_code(), 1);
    const int64_t at = rig.s->clock.at(rig.h.now);
    EXPECT_NEAR(double(at), double(heard), 40'000);
    rig.frames(30);
    EXPECT_EQ(rig.s->clock.at(rig.h.now), at);
    EXPECT_EQ(rig.h.sink.opens, 1u);  // nothing is reopened before the user asks
    rig.s->play();
    rig.until([&] { return rig.s->running; });
    EXPECT_EQ(rig.h.sink.opens, 2u);
    EXPECT_NEAR(double(rig.heard()), double(at), 1'000);  // to the rounding of whole frames
    rig.frames(30);
    EXPECT_NEAR(double(rig.heard()), double(at + 500'000), 20'000);
    EXPECT_EQ(rig.s->state_code(), 3);
}

TEST(SessionOutput, VolumeAndMuteReachTheOutput) {
    Rig rig(audio_item(1'000'000));
    rig.frames(3);
    for (const auto& [volume, muted, expected] : {std::tuple{0.5f, false, 0.5f}, std::tuple{1.5f, false, 1.0f},
                                                 std::tuple{-0.5f, false, 0.0f}, std::tuple{0.8f, true, 0.0f}}) {
        rig.s->volume = volume;
        rig.s->muted = muted;
        rig.frames(1);
        EXPECT_EQ(rig.h.sink.volume, expected);
    }
}

// One record per push, whatever it was given.
struct CountingAnalyser final : Analyser {
    uint32_t r;
    int* resets;
    CountingAnalyser(uint32_t rate, int* n) : r(rate), resets(n) {}
    uint32_t rate() const override { return r; }
    void push_samples(std::span<const float>, uint16_t, int64_t time, std::vector<VizFeatures>& out) override {
        out.push_back({});
        out.back().time = time;
    }
    void reset() override { ++*resets; }
};

TEST(SessionVisualizer, KeepsTheNewestRecordsAndSamples) {
    Rig rig(audio_item(30'000'000));
    int resets = 0;
    rig.s->analyser_maker = [&](uint32_t rate) { return std::make_unique<CountingAnalyser>(rate, &resets); };
    rig.s->viz_wanted = true;
    rig.s->play();
    rig.frames(700);
    EXPECT_EQ(rig.s->viz_features.size(), 512u);
    EXPECT_EQ(rig.s->viz_samples.size(), 2048u);
    EXPECT_EQ(rig.s->viz_samples.back(), 0.25f);
    // Records carry the media time of their first frame: about the sound being heard.
    EXPECT_NEAR(double(rig.s->viz_features.back().time), double(rig.heard()), 20'000);
    rig.s->seek(1'000'000);
    rig.frames(2);
    EXPECT_EQ(resets, 1);
    rig.s->viz_wanted = false;
    rig.frames(1);
    EXPECT_FALSE(rig.s->analyser);
    EXPECT_FALSE(rig.s->audio_path->tap_on);
}

TEST(SessionSync, WhitePictureShowsWithItsBeep) {
    auto in = video_item(4'000'000);
    Rig rig(in);
    rig.factory->video->luma = [](int64_t pts) { return uint8_t(pts % 1'000'000 == 0 ? 235 : 16); };
    rig.factory->wave = [](const core::Packet& p, uint64_t f, uint16_t) {
        return frame_time(p, f) % 1'000'000 < 10'000 ? 0.9f : 0.0f;
    };
    rig.h.sink.latency_us = 30'000;
    rig.s->play();
    uint64_t serial = 0;
    std::vector<std::pair<int64_t, int64_t>> shown;  // white picture time, output frame heard then
    for (int i = 0; i < 240 && rig.s->state_code() != 4; ++i) {
        rig.h.frame(*rig.s);
        if (rig.h.picture.serial == serial) continue;
        serial = rig.h.picture.serial;
        if (rig.h.picture.frame.planes[0][0] >= 200 && rig.s->running)  // luma 235: white
            shown.emplace_back(rig.h.picture.pts, int64_t(rig.h.sink.played) - rig.h.sink.latency_us * 48 / 1000);
    }
    // Where each beep starts in what the output was given.
    std::vector<int64_t> beeps;
    const auto& out = rig.h.sink.written;
    for (size_t f = 0; f < out.size() / 2; ++f)
        if (out[f * 2] > 0.5f && (f == 0 || out[f * 2 - 2] < 0.5f)) beeps.push_back(int64_t(f));
    ASSERT_GE(shown.size(), 3u);
    for (const auto& [pts, heard_frame] : shown) {
        const auto second = size_t(pts / 1'000'000);
        ASSERT_LT(second, beeps.size());
        EXPECT_NEAR(double(heard_frame), double(beeps[second]), 40 * 48) << pts;  // within one picture
    }
    EXPECT_EQ(rig.s->frames_dropped, 0u);
    EXPECT_LE(rig.s->max_av_offset_us, 40'000);
}

// A span [from, to) of a stream without packets.
struct Gap {
    int64_t from = 0, to = 0;
};

// 25 pictures a second over [pictures, pictures_end) (none without) and 20 ms sound packets over
// [sound, sound_end) but for the gap, interleaved by time; a seek restarts each stream where it
// begins or at the target, the later.
std::shared_ptr<FakeInputState> offset_item(std::optional<int64_t> pictures, int64_t sound, int64_t pictures_end = 3'000'000,
                                            int64_t sound_end = 3'000'000, Gap gap = {}) {
    auto in = audio_item(sound_end, 2);
    auto script = [=](int64_t t) {
        auto audio = packets(2, std::max(sound, t / 20'000 * 20'000), sound_end, 20'000);
        std::erase_if(audio, [&](const ReadResult& p) { return (*p)->pts >= gap.from && (*p)->pts < gap.to; });
        return pictures ? merged(packets(1, *pictures, pictures_end, 40'000), std::move(audio)) : audio;
    };
    if (pictures) in->tracks.insert(in->tracks.begin(), stream(TrackKind::Video, 1, "fake-video"));
    in->duration = std::max(pictures_end, sound_end);
    in->script = script(0);
    in->on_seek = script;
    return in;
}

// The item starts where its first stream begins: silence plays until a later sound begins, or
// through a gap in the sound, and every picture shows with the sound of its time. Sound 20 s
// late lies behind 500 pictures in the file, further than the loader reads ahead before the
// picture moves.
TEST(SessionSync, SoundAndPictureKeepTheirPlacesWhereEitherBeginsLater) {
    enum class Way { Start, Home, AfterASong };
    constexpr int64_t kFar = 20'000'000;
    const struct {
        const char* name;
        std::optional<int64_t> pictures;
        int64_t sound;
        Way way;
        int64_t pictures_end = 3'000'000, sound_end = 3'000'000;
        int home_after = 60;  // frames
        Gap gap = {};
    } cases[] = {
        {"sound 0.5 s late", 0, 500'000, Way::Start},
        {"sound 2 s late", 0, 2'000'000, Way::Start},
        {"picture 2 s late", 2'000'000, 0, Way::Start},
        {"sound 2 s late, from Home", 0, 2'000'000, Way::Home},
        {"picture 2 s late, from Home", 2'000'000, 0, Way::Home, 3'000'000, 3'000'000, 150},
        {"sound 2 s late, after a song", 0, 2'000'000, Way::AfterASong},
        {"a song whose sound begins at 0.5 s", std::nullopt, 500'000, Way::Start},
        {"sound 20 s late", 0, kFar, Way::Start, kFar + 1'000'000, kFar + 1'000'000},
        {"sound 20 s late, from Home", 0, kFar, Way::Home, kFar + 1'000'000, kFar + 1'000'000},
        {"sound 20 s late, after the picture ends", 0, kFar, Way::Start, 17'000'000, kFar + 1'000'000},
        {"no sound from 2 s to 5 s", 0, 0, Way::Start, 6'000'000, 6'000'000, 60, {2'000'000, 5'000'000}},
        {"no sound from 2 s to 22 s", 0, 0, Way::Start, kFar + 3'000'000, kFar + 3'000'000, 60, {2'000'000, kFar + 2'000'000}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto item = offset_item(c.pictures, c.sound, c.pictures_end, c.sound_end, c.gap);
        Rig rig(c.way == Way::AfterASong ? audio_item(1'000'000, 3) : item);
        rig.h.sink.latency_us = 30'000;
        if (c.way == Way::AfterASong) rig.s->preload_next(fake_item(item), 2, std::nullopt);
        rig.s->play();
        uint64_t origin = 0;  // output frame where the item starts
        uint64_t serial = 0;
        std::optional<int64_t> first_picture;
        std::vector<std::pair<int64_t, int64_t>> shown;  // picture time, output frame heard then
        int64_t ahead = 0;  // how far past the clock the window's picture lay at most, the first picture aside
        auto watch = [&] {
            const bool showing = rig.h.picture.width > 0;
            if (rig.s->running && showing)
                ahead = std::max(ahead, rig.h.picture.pts - std::max(rig.s->position(rig.h.now), c.pictures.value_or(0)));
            if (rig.h.picture.serial == serial || !showing) return;
            serial = rig.h.picture.serial;
            if (!first_picture) first_picture = rig.h.picture.pts;
            if (rig.s->running) shown.emplace_back(rig.h.picture.pts, int64_t(rig.h.sink.played - origin) - 30 * 48);
        };
        if (c.way == Way::Home) {
            rig.frames(c.home_after);
            rig.s->seek(0);
            serial = rig.h.picture.serial;
            rig.h.pump(*rig.s);  // empties the output
            origin = rig.h.sink.played;
            watch();
        } else if (c.way == Way::AfterASong) {
            origin = 48'000;
        }
        const int64_t start = std::min(c.pictures.value_or(c.sound), c.sound);
        const int64_t end = std::max(c.pictures_end, c.sound_end);
        for (int64_t i = 0; i < (end - start) / 16'667 + 200 && rig.s->state_code() != 4; ++i) {
            rig.h.frame(*rig.s);
            watch();
        }
        ASSERT_EQ(rig.s->state_code(), 4);
        const auto& out = rig.h.sink.written;
        const auto onset = std::find_if(out.begin() + std::ptrdiff_t(origin * 2), out.end(), [](float x) { return x != 0; });
        EXPECT_NEAR(double(onset - out.begin()) / 2 - double(origin), double(c.sound - start) * 0.048, 40 * 48);
        if (c.gap.to > 0) {  // the sound goes on at its time after the gap
            const auto gap_from = out.begin() + std::ptrdiff_t(origin * 2 + uint64_t(c.gap.from - start + 40'000) * 48 / 1000 * 2);
            const auto resumed = std::find_if(gap_from, out.end(), [](float x) { return x != 0; });
            EXPECT_NEAR(double(resumed - out.begin()) / 2 - double(origin), double(c.gap.to - start) * 0.048, 40 * 48);
        }
        EXPECT_EQ(first_picture, c.pictures);
        EXPECT_LE(ahead, 0);
        EXPECT_GE(shown.size(), c.pictures ? size_t(20) : size_t(0));
        // The picture furthest from the sound heard with it.
        const auto worst =
            std::ranges::max_element(shown, {}, [&](const auto& p) { return std::abs(p.second - (p.first - start) * 48 / 1000); });
        if (worst != shown.end()) {
            EXPECT_NEAR(double(worst->second), double(worst->first - start) * 0.048, 40 * 48) << "picture at " << worst->first;
        }
    }
}

// Sound that the loader reaches only once the picture has moved on never holds the picture back:
// a sound track without packets, or one stored after the whole picture, which is heard from
// where the silence has got to, the clock never going back.
TEST(SessionSync, SoundOutOfReachNeverHoldsThePictureBack) {
    constexpr int64_t kEnd = 17'000'000;  // 425 pictures, more than the loader reads ahead
    for (const bool stored_after : {false, true}) {
        SCOPED_TRACE(stored_after ? "sound stored after the picture" : "a sound track without packets");
        auto in = offset_item(0, kEnd, kEnd, kEnd);
        if (stored_after) std::ranges::move(packets(2, 0, kEnd, 20'000), std::back_inserter(in->script));
        Rig rig(in);
        rig.s->play();
        int64_t frames = 0, last = 0, back = 0;
        for (; frames < kEnd / 16'667 + 200 && rig.s->state_code() != 4; ++frames) {
            rig.h.frame(*rig.s);
            const int64_t at = rig.s->position(rig.h.now);
            if (rig.s->running) back = std::max(back, last - at);
            last = at;
        }
        ASSERT_EQ(rig.s->state_code(), 4);
        EXPECT_NEAR(double(frames * 16'667), double(kEnd), 300'000);
        EXPECT_LE(back, 20'000);
        EXPECT_LE(rig.s->max_av_offset_us, 40'000);
        const auto& out = rig.h.sink.written;
        const bool heard = std::ranges::any_of(out, [](float x) { return x != 0; });
        EXPECT_EQ(heard, stored_after);
        if (stored_after) {
            EXPECT_NEAR(double(out.size() / 2), double(kEnd) * 0.048, 40 * 48);
        }
    }
}

}  // namespace
}  // namespace kwz::player
