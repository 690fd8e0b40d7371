/*
 * Drives the choice between a software decoder and a hardware backend at three points: the avcC
 * bit-depth check, the fallback while opening, and the switch FallbackDecoder makes in mid-stream.
 * Scripted decoders write their calls to one shared log, so a test can assert which decoder got
 * which packet and in what order. The log is held by raw pointer and has to outlive the decoders.
 * The fake backend reads its settings at each probe or open, so a test changes them between
 * packets to steer the next attempt.
 */
#include <gtest/gtest.h>

#include <functional>

#include "kwz-core/src/decoder_choice.h"

namespace kwz::core {
namespace {

using SendResult = std::expected<void, DecodeError>;

// Logs every call as "<name>:<pts>" or "<name>:reset"; send results come from a script.
struct ScriptedDecoder : VideoDecoder {
    std::string name;
    std::vector<std::string>* log;
    std::function<SendResult(const Packet&)> script;
    ScriptedDecoder(std::string n, std::vector<std::string>* l, std::function<SendResult(const Packet&)> s = {})
        : name(std::move(n)), log(l), script(std::move(s)) {}
    SendResult send_packet(const Packet& p) override {
        log->push_back(name + ":" + std::to_string(p.pts));
        // An empty script accepts each packet; assigning nullptr to hw_script therefore means
        // success.
        return script ? script(p) : SendResult{};
    }
    std::expected<std::optional<VideoFrame>, DecodeError> receive_frame() override { return std::nullopt; }
    void reset() override { log->push_back(name + ":reset"); }
    SendResult drain() override { return {}; }
    // The 7 marks the hardware decoder, so a test can tell through the VideoDecoder interface
    // which one is answering.
    uint64_t in_flight() const override { return name == "hw" ? 7 : 0; }
};

// With no fields set it accepts the stream and opens a working decoder. refusal makes probe
// decline, open_error makes open fail, and hw_script is copied into the decoder at open, so
// changing it later affects only the next one opened.
struct FakeBackend : HardwareBackend {
    std::vector<std::string>* log;
    std::optional<std::string> refusal;
    std::optional<DecodeError> open_error;
    std::function<SendResult(const Packet&)> hw_script;
    // Mutable because probe is const. A count of 0 proves that the backend was not even asked.
    mutable int probes = 0;
    explicit FakeBackend(std::vector<std::string>* l) : log(l) {}
    std::string name() const override { return "Media Foundation"; }
    std::optional<std::string> probe(const StreamInfo&) const override {
        ++probes;
        return refusal;
    }
    VideoDecoderResult open(const StreamInfo&) const override {
        if (open_error) return std::unexpected(*open_error);
        return std::make_unique<ScriptedDecoder>("hw", log, hw_script);
    }
};

StreamInfo stream_of(std::string codec, std::vector<uint8_t> avcc = {}) {
    StreamInfo s;
    s.codec = std::move(codec);
    s.codec_private = std::move(avcc);
    return s;
}

Packet packet(int64_t pts, bool key = false) {
    Packet p;
    p.pts = pts;
    p.key = key;
    p.data = {1, 2, 3};
    return p;
}

// The unsupported kind is what makes the fallback look at hardware; errors of kind invalid are
// passed on.
SendResult refuse(std::string text = "profile") { return std::unexpected(DecodeError::unsupported(std::move(text))); }

// avcC with one 4-byte SPS and one 2-byte PPS, then the high-profile extension.
std::vector<uint8_t> avcc(uint8_t profile, std::vector<uint8_t> extension) {
    // Six header bytes, a two-byte length with the SPS, then a count, a length and the PPS: 17
    // bytes in all, so the extension starts at offset 17.
    std::vector<uint8_t> r{1, profile, 0, 40, 0xFF, 0xE1, 0, 4, 0x67, 1, 2, 3, 1, 0, 2, 0x68, 4};
    for (uint8_t b : extension) r.push_back(b);
    return r;
}

TEST(CheckH264BitDepth, RefusesOnlyHighProfileStreamsAboveEightBits) {
    auto cut = avcc(100, {});
    // Nine bytes leave the header, the length 4 and just one of the four promised SPS bytes, so
    // the length must be checked against what remains.
    cut.resize(9);  // inside the SPS length field's payload
    std::vector<uint8_t> bad_length{1, 100, 0, 40, 0xFF, 0xE1, 0};  // length field cut in half
    // The low three bits of the second extension byte hold the luma depth minus 8: 0xF9 gives 9
    // bits and is refused, 0xF8 gives 8 and passes. Records too short to reach that byte pass as
    // well, since the check refuses only on a depth it could read.
    const struct {
        StreamInfo stream;
        bool refused;
    } cases[] = {
        {stream_of("h264", avcc(100, {0xFD, 0xF9})), true},
        {stream_of("h264", avcc(100, {0xFD, 0xF8})), false},
        {stream_of("h264", avcc(110, {0xFD, 0xFA})), true},
        {stream_of("h264", avcc(244, {0xFF, 0xF8, 0xF8})), false},  // 4:4:4 at 8 bits passes
        {stream_of("h264", avcc(77, {0xFD, 0xF9})), false},          // Main profile
        {stream_of("h264", avcc(100, {0xFD})), false},               // extension cut short
        {stream_of("h264", cut), false},
        {stream_of("h264", bad_length), false},
        {stream_of("hevc", avcc(100, {0xFD, 0xF9})), false},
        {stream_of("h264", {1, 100, 0, 40, 0xFF, 0xE0}), false},  // 6 bytes
    };
    for (const auto& c : cases) {
        const auto result = check_h264_bit_depth(c.stream);
        EXPECT_EQ(!result, c.refused) << c.stream.codec << " " << c.stream.codec_private.size();
        if (!result) {
            EXPECT_EQ(result.error().display(), "unsupported: bit depth above 8 or lossless coding");
        }
    }
}

TEST(OpenWithHardwareFallback, TurnsOnlySoftwareRefusalsToTheBackend) {
    std::vector<std::string> log;
    auto backend = std::make_shared<FakeBackend>(&log);
    const DecodeError depth = DecodeError::unsupported("bit depth above 8 or lossless coding");
    const StreamInfo h264 = stream_of("h264");

    auto sw = std::make_unique<ScriptedDecoder>("sw", &log);
    // Taken before the move, to show that a software decoder that opened comes back as the same
    // object, not wrapped.
    VideoDecoder* sw_ptr = sw.get();
    EXPECT_EQ(open_with_hardware_fallback(std::move(sw), backend, h264)->get(), sw_ptr);
    EXPECT_EQ(open_with_hardware_fallback(std::unexpected(DecodeError::invalid("x")), backend, h264).error(),
              DecodeError::invalid("x"));
    EXPECT_EQ(open_with_hardware_fallback(std::unexpected(depth), nullptr, h264).error().display(),
              "unsupported: bit depth above 8 or lossless coding");
    EXPECT_EQ(open_with_hardware_fallback(std::unexpected(depth), backend, stream_of("vp9")).error(), depth);
    // None of the four calls above reached the backend: software had opened, the error was not a
    // refusal, there was no backend, or the codec was vp9.
    EXPECT_EQ(backend->probes, 0);

    backend->refusal = "only HEVC here";
    EXPECT_EQ(open_with_hardware_fallback(std::unexpected(depth), backend, h264).error().display(),
              "unsupported: bit depth above 8 or lossless coding [Media Foundation: only HEVC here]");
    backend->refusal.reset();
    auto hw = open_with_hardware_fallback(std::unexpected(depth), backend, stream_of("hevc"));
    ASSERT_TRUE(hw);
    EXPECT_EQ((*hw)->in_flight(), 7u);  // the backend's decoder
    // A failed open replaces the software error, whereas a refusal from probe is appended to it in
    // brackets.
    backend->open_error = DecodeError::host("no device");
    EXPECT_EQ(open_with_hardware_fallback(std::unexpected(depth), backend, h264).error(), DecodeError::host("no device"));
}

struct FallbackDecoderTest : ::testing::Test {
    std::vector<std::string> log;
    std::shared_ptr<FakeBackend> backend = std::make_shared<FakeBackend>(&log);
    // Far above the timestamps used here, so software accepts everything until a test lowers it.
    // The script reads the field at each packet through the captured fixture.
    int64_t refuse_from = 1 << 30;

    FallbackDecoder make(std::string codec = "hevc") {
        return FallbackDecoder(stream_of(std::move(codec)), std::make_unique<ScriptedDecoder>("sw", &log, [this](const Packet& p) {
            return p.pts >= refuse_from ? refuse() : SendResult{};
        }), backend);
    }
    // Keeps the order of the log, and would include a "hw:reset" entry too.
    std::vector<std::string> hw_calls() const {
        std::vector<std::string> calls;
        for (const auto& e : log)
            if (e.starts_with("hw:")) calls.push_back(e);
        return calls;
    }
};

// Both ends are included: 1 to 10 gives ten entries.
std::vector<std::string> hw_pts(int64_t from, int64_t to) {
    std::vector<std::string> v;
    for (int64_t i = from; i <= to; ++i) v.push_back("hw:" + std::to_string(i));
    return v;
}

TEST_F(FallbackDecoderTest, SwitchesAndReplaysFromTheLastKeyFrame) {
    refuse_from = 10;
    auto decoder = make();
    for (int64_t i = 0; i <= 10; ++i) ASSERT_TRUE(decoder.send_packet(packet(i, i == 1))) << i;
    // Packet 0 precedes the key frame and is dropped. Packet 10, which software refused, ends the
    // replay, so its send still succeeds.
    EXPECT_EQ(hw_calls(), hw_pts(1, 10));
    log.clear();
    ASSERT_TRUE(decoder.send_packet(packet(11)));
    decoder.reset();  // stays on the hardware decoder
    ASSERT_TRUE(decoder.send_packet(packet(12, true)));
    EXPECT_EQ(log, (std::vector<std::string>{"hw:11", "hw:reset", "hw:12"}));
    EXPECT_EQ(decoder.in_flight(), 7u);
}

TEST_F(FallbackDecoderTest, ReplaysOnlyTheFirst256PacketsSinceTheKeyFrame) {
    refuse_from = 299;
    auto decoder = make();
    // No packet is marked as a key frame, so the kept run starts at 0. It stops growing at 256
    // packets: 256 to 299 never reach the hardware, though the send of 299 sets off the switch and
    // succeeds.
    for (int64_t i = 0; i < 300; ++i) ASSERT_TRUE(decoder.send_packet(packet(i))) << i;
    EXPECT_EQ(hw_calls(), hw_pts(0, 255));
}

// Fails the switch at each of its stages in turn: probe, open and replay. After each failure the
// next refused packet starts a fresh attempt.
TEST_F(FallbackDecoderTest, FailedSwitchesStayOnSoftwareAndTryAgain) {
    refuse_from = 2;
    backend->refusal = "no HEVC support";
    auto decoder = make();
    ASSERT_TRUE(decoder.send_packet(packet(0, true)));
    ASSERT_TRUE(decoder.send_packet(packet(1)));
    EXPECT_EQ(decoder.send_packet(packet(2)).error().display(), "unsupported: profile [Media Foundation: no HEVC support]");

    backend->refusal.reset();
    backend->open_error = DecodeError::host("no device");
    EXPECT_EQ(decoder.send_packet(packet(3)).error(), DecodeError::host("no device"));

    backend->open_error.reset();
    // The replay gets through packet 0 and breaks at packet 1; that error is returned from the
    // send of packet 4.
    backend->hw_script = [](const Packet& p) { return p.pts == 1 ? SendResult{std::unexpected(DecodeError::invalid("bad"))} : SendResult{}; };
    EXPECT_EQ(decoder.send_packet(packet(4)).error(), DecodeError::invalid("bad"));
    // One probe per attempt: an earlier refusal is not remembered.
    EXPECT_EQ(backend->probes, 3);

    backend->hw_script = nullptr;
    log.clear();
    ASSERT_TRUE(decoder.send_packet(packet(5)));  // the kept packets were not lost
    // Packets 2, 3 and 4 are replayed too, although their own sends returned errors.
    EXPECT_EQ(hw_calls(), hw_pts(0, 5));
    // Software is still asked first, which shows that the half-replayed hardware decoder was not
    // kept.
    EXPECT_EQ(log.front(), "sw:5");
}

TEST_F(FallbackDecoderTest, RefusalsThatHardwareCannotServePassUnchanged) {
    refuse_from = 0;
    auto vp9 = make("vp9");
    EXPECT_EQ(vp9.send_packet(packet(0, true)).error(), DecodeError::unsupported("profile"));
    FallbackDecoder alone(stream_of("hevc"), std::make_unique<ScriptedDecoder>("sw", &log, [](const Packet&) { return refuse(); }), nullptr);
    EXPECT_EQ(alone.send_packet(packet(0, true)).error(), DecodeError::unsupported("profile"));
    EXPECT_EQ(backend->probes, 0);
    // An error that is not a refusal never switches.
    FallbackDecoder damaged(stream_of("hevc"), std::make_unique<ScriptedDecoder>("sw", &log, [](const Packet&) {
        // The text imitates a refusal but the kind is invalid, so this fails if the decision is
        // ever made on the message.
        return SendResult{std::unexpected(DecodeError::invalid("unsupported: profile"))};
    }), backend);
    EXPECT_EQ(damaged.send_packet(packet(0, true)).error(), DecodeError::invalid("unsupported: profile"));
    EXPECT_EQ(backend->probes, 0);
}

}  // namespace
}  // namespace kwz::core
