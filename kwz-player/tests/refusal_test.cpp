// A video stream the H.264 decoder refuses (interlaced), played through the session with the
// real decoder in each of its forms: with sound the picture stays off with a note and the
// sound plays on; without sound the item fails with the decoder's refusal.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "kwz-codec-h264/tests/decode_helpers.h"
#include "kwz-par/tests/h264_forms.h"
#include "kwz-player/tests/session_support.h"

namespace kwz::player {
namespace {

using namespace test;
using core::TrackKind;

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
