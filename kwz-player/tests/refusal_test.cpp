// Streams a decoder refuses. Beside another stream that plays, a refusal is a note and the item
// plays on (a refused sound track gives way to the next one that plays); with nothing left to
// play it is the item's error, and the item fails. First with fake decoders for every mix of
// sound and picture, then with a video stream the H.264 decoder refuses (interlaced), played
// with the real decoder in each of its forms.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "kwz-codec-h264/tests/decode_helpers.h"
#include "kwz-par/tests/h264_forms.h"
#include "kwz-player/tests/session_support.h"

namespace kwz::player {
namespace {

using namespace test;
using core::TrackKind;

// Packets of every audio and video track from `from` to 600 ms.
std::deque<ReadResult> script_of(const std::vector<core::StreamInfo>& tracks, int64_t from) {
    std::deque<ReadResult> script;
    for (const core::StreamInfo& t : tracks) {
        const int64_t step = t.kind == TrackKind::Video ? 40'000 : 20'000;
        if (t.kind != TrackKind::Subtitle) script = merged(std::move(script), packets(t.track_id, from - from % step, 600'000, step));
    }
    return script;
}

// The tracks, with 600 ms of packets on each audio and video track, read again from a seek's target.
std::shared_ptr<FakeInputState> item_of(const std::vector<core::StreamInfo>& tracks) {
    auto in = std::make_shared<FakeInputState>();
    in->tracks = tracks;
    in->duration = 600'000;
    in->script = script_of(tracks, 0);
    in->on_seek = [tracks](int64_t t) { return script_of(tracks, t); };
    return in;
}

TEST(SessionRefusal, AnItemFailsOnlyWhenNoStreamIsLeftToPlay) {
    using core::DecodeError;
    const auto sound = stream(TrackKind::Audio, 2, "fake-audio", 600'000);
    const auto ac3 = stream(TrackKind::Audio, 2, "ac3", 600'000);
    const auto picture = stream(TrackKind::Video, 1, "fake-video");
    const auto theora = stream(TrackKind::Video, 1, "theora");
    const DecodeError no_ac3 = DecodeError::unsupported("audio codec `ac3`");
    const DecodeError no_theora = DecodeError::unsupported("video codec `theora`");
    const DecodeError profile = DecodeError::unsupported("profile 5");
    const auto ac3_next = stream(TrackKind::Audio, 3, "ac3", 600'000);
    const auto sound_next = stream(TrackKind::Audio, 3, "fake-audio", 600'000);
    const std::string ac3_note = "audio disabled (ac3): unsupported: audio codec `ac3`";
    const struct Case {
        const char* name;
        std::vector<core::StreamInfo> tracks;
        bool decoder_refuses;              // the fake picture decoder refuses the first packet
        std::optional<DecodeError> error;  // none: the item plays to its end
        std::vector<std::string> notes;
        std::optional<uint32_t> heard;     // the sound track playing at the end
    } cases[] = {
        {"sound refused, no picture", {ac3}, false, no_ac3, {}, {}},
        {"picture refused at open, no sound", {theora}, false, no_theora, {}, {}},
        {"picture refused by its decoder, no sound", {picture}, true, profile, {}, {}},
        {"both refused at open", {theora, ac3}, false, no_theora, {ac3_note}, {}},
        {"sound refused, then the picture by its decoder", {picture, ac3}, true, profile, {ac3_note}, {}},
        {"neither sound nor picture", {stream(TrackKind::Subtitle, 3, "subrip")}, false,
         DecodeError::unsupported("no audio or video stream"), {}, {}},
        {"picture plays, sound refused", {picture, ac3}, false, std::nullopt, {ac3_note}, {}},
        {"sound plays, picture refused", {theora, sound}, false, std::nullopt,
         {"video disabled (theora): unsupported: video codec `theora`"}, 2},
        // A refused sound track gives way to the next one that plays, and stays said.
        {"first sound refused, the next plays", {ac3, sound_next}, false, std::nullopt, {ac3_note}, 3},
        {"first sound refused beside a picture, the next plays", {picture, ac3, sound_next}, false, std::nullopt,
         {ac3_note}, 3},
        {"every sound refused, no picture", {ac3, ac3_next}, false, no_ac3, {ac3_note}, {}},
    };
    for (const Case& c : cases) {
        auto factory = fake_factory();
        if (c.decoder_refuses) factory->video->error_at = [&](int64_t) { return std::optional(profile); };
        Harness h;
        Session s = Session::open(fake_item(item_of(c.tracks)), factory);
        s.play();
        bool ran = false;
        for (int i = 0; i < 90; ++i) {  // 1.5 s, long past the item's end
            h.frame(s);
            ran = ran || s.running;
        }
        EXPECT_EQ(s.error(), c.error) << c.name;
        EXPECT_EQ(s.notes(), c.notes) << c.name;
        // A failed item never starts and stays failed; the others play to their end.
        EXPECT_EQ(ran, !c.error) << c.name;
        EXPECT_EQ(s.state_code(), c.error ? 5 : 4) << c.name;
        const auto heard = s.item()->borrow()->audio_stream;
        EXPECT_EQ(heard ? std::optional(heard->track_id) : std::nullopt, c.heard) << c.name;
    }
}

// Fake sound, and H.264 in the form under test.
class FormFactory final : public DecoderFactory {
public:
    explicit FormFactory(par::test::H264Opener open) : open_(std::move(open)) {}
    AudioDecoderResult open_audio(const core::StreamInfo&) const override {
        return std::make_unique<FakeAudioDecoder>([](const core::Packet&, uint64_t, uint16_t) { return 0.25f; });
    }
    core::VideoDecoderResult open_video(const core::StreamInfo& s) const override { return open_(s); }
    core::VideoDecoderResult open_video_inline(const core::StreamInfo& s) const override { return open_(s); }

private:
    par::test::H264Opener open_;
};

// The interlaced pictures 40 ms apart on track 1, with 2 s of sound on track 2 or without.
std::shared_ptr<FakeInputState> interlaced_item(bool with_sound) {
    auto in = std::make_shared<FakeInputState>();
    in->tracks = {stream(TrackKind::Video, 1, "h264")};
    std::deque<ReadResult> video;
    for (core::Packet p : h264::test::annexb_packets(h264::test::read_file(h264::test::fixture("interlaced.264")))) {
        p.pts = p.dts = p.pts * 40'000;
        p.track_id = 1;
        p.key = true;
        video.push_back(std::optional(std::move(p)));
    }
    in->script = std::move(video);
    if (with_sound) {
        in->tracks.push_back(stream(TrackKind::Audio, 2, "fake-audio", 2'000'000));
        in->script = merged(std::move(in->script), packets(2, 0, 2'000'000, 20'000));
    }
    return in;
}

constexpr const char* kRefusal = "interlaced video (PAFF/MBAFF)";

// Frames of the fake clock until `done`, giving the decoder threads real time between them.
bool frames_until(Harness& h, Session& s, const std::function<bool()>& done) {
    for (int i = 0; i < 3000 && !done(); ++i) {
        h.frame(s);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return done();
}

TEST(SessionRefusal, WithSoundThePictureStaysOffAndTheSoundPlaysOn) {
    for (const auto& [name, open] : par::test::h264_forms()) {
        Harness h;
        Session s = Session::open(fake_item(interlaced_item(true)), std::make_shared<FormFactory>(open));
        s.play();
        ASSERT_TRUE(frames_until(h, s, [&] { return s.clock.at(h.now) >= 1'000'000; })) << name << ": state " << int(s.state_code());
        EXPECT_EQ(s.state_code(), 3) << name;
        EXPECT_EQ(s.notes(), std::vector<std::string>{std::string("video disabled (h264): ") + kRefusal}) << name;
        EXPECT_FALSE(s.error()) << name;
        EXPECT_FALSE(s.frame_shown) << name;
    }
}

TEST(SessionRefusal, WithoutSoundTheItemFailsWithTheRefusal) {
    for (const auto& [name, open] : par::test::h264_forms()) {
        Harness h;
        Session s = Session::open(fake_item(interlaced_item(false)), std::make_shared<FormFactory>(open));
        s.play();
        EXPECT_TRUE(frames_until(h, s, [&] { return s.state_code() != 0 && s.state_code() != 2; })) << name;
        EXPECT_EQ(s.state_code(), 5) << name;
        EXPECT_EQ(s.error(), core::DecodeError::unsupported(kRefusal)) << name;
        EXPECT_TRUE(s.notes().empty()) << name;  // no word of sound playing on
        // It stays failed: nothing starts, nothing ends.
        for (int i = 0; i < 20; ++i) h.frame(s);
        EXPECT_EQ(s.state_code(), 5) << name;
        EXPECT_FALSE(s.running || s.ended) << name;
    }
}

}  // namespace
}  // namespace kwz::player
