/*
 * Drives the Media Foundation backend and its decoder without the platform, by putting a scripted
 * transform behind them. A test fills a Script with the answers to give, runs the backend or
 * MfDecoder, then compares the call log, the samples received and the frames handed out. The
 * script is shared by raw pointer with the source and the transforms made from it, so it must
 * outlive their use. Queued answers are used up one per call; once they run out, input is taken
 * and output asks for more input, which ends the decoder's output loop.
 */
#include <gtest/gtest.h>

#include <deque>

#include "kwz-core/src/decoder_choice.h"
#include "kwz-platform-video/src/mediafoundation.h"

namespace kwz::platform_video {
namespace {

using core::DecodeError;

// None of the three codes the decoder acts on, so it stands for a plain failure.
const SystemError failure{0x80004005, "Unspecified error"};

// What the scripted transform does and what it saw.
struct Script {
    // Calls in order. Setting the input type and asking for the stream info leave no entry.
    std::vector<std::string> log;
    std::optional<InputType> input_type;
    std::optional<SystemError> input_type_error;
    // Offered by index in this order. Both formats are there by default, so 8-bit and 10-bit
    // streams can open.
    std::vector<OutputType> output_types{{Subtype::Nv12, std::nullopt}, {Subtype::P010, std::nullopt}};
    std::optional<SystemError> output_type_error;
    std::expected<OutputStreamInfo, SystemError> info = OutputStreamInfo{0, 64};
    std::deque<std::expected<void, SystemError>> inputs;                  // empty: taken
    std::deque<std::expected<std::optional<Sample>, SystemError>> outputs;  // empty: need more input
    std::vector<Sample> samples;                                          // every input sample
    std::vector<std::optional<size_t>> offered;                           // size of each offered sample
};

struct ScriptedTransform : Transform {
    Script* s;
    explicit ScriptedTransform(Script* script) : s(script) {}
    std::expected<void, SystemError> set_input_type(const InputType& type) override {
        // Recorded even when the type is then refused.
        s->input_type = type;
        if (s->input_type_error) return std::unexpected(*s->input_type_error);
        return {};
    }
    std::expected<std::optional<OutputType>, SystemError> output_available_type(uint32_t index) override {
        s->log.push_back("type " + std::to_string(index));
        // Past the end is a success with no type, which tells the decoder's search that the list
        // is over.
        if (index >= s->output_types.size()) return std::nullopt;
        return s->output_types[index];
    }
    std::expected<void, SystemError> set_output_type(const OutputType& type) override {
        s->log.push_back(type.subtype == Subtype::P010 ? "set P010" : "set NV12");
        if (s->output_type_error) return std::unexpected(*s->output_type_error);
        return {};
    }
    std::expected<OutputStreamInfo, SystemError> output_stream_info() override { return s->info; }
    std::expected<void, SystemError> process_input(const Sample& sample) override {
        s->log.push_back("input");
        // Stored before the answer is chosen, so a refused sample counts as well and a retry
        // appears twice.
        s->samples.push_back(sample);
        if (s->inputs.empty()) return {};
        // A copy, as pop_front destroys the element that front refers to.
        auto r = s->inputs.front();
        s->inputs.pop_front();
        return r;
    }
    std::expected<std::optional<Sample>, SystemError> process_output(std::optional<Sample> offered) override {
        s->log.push_back("output");
        s->offered.push_back(offered ? std::optional(offered->bytes.size()) : std::nullopt);
        if (s->outputs.empty()) return std::unexpected(SystemError{need_more_input, ""});
        auto r = s->outputs.front();
        s->outputs.pop_front();
        return r;
    }
    std::expected<void, SystemError> process_message(Message m) override {
        // Indexed by the enumerator's value, so the names must keep the order Flush, Drain,
        // BeginStreaming, StartOfStream.
        const char* names[] = {"flush", "drain", "begin", "start"};
        s->log.push_back(names[static_cast<int>(m)]);
        // As each message fails, the tests that open, drain and reset also cover a transform that
        // rejects them.
        return std::unexpected(failure);  // ignored by the decoder
    }
};

struct ScriptedSource : DecoderSource {
    Script* script;
    enum class Answer { Decoder, None, Error } answer = Answer::Decoder;
    // Mutable because find_decoder is const. Searches that end in a refusal are recorded too.
    mutable std::vector<Subtype> asked;
    explicit ScriptedSource(Script* s) : script(s) {}
    std::expected<std::unique_ptr<Transform>, std::string> find_decoder(Subtype input) const override {
        asked.push_back(input);
        if (answer == Answer::Error) return std::unexpected("Media Foundation could not start (Oops (0x80004005))");
        // A null decoder is a successful search that found nothing, unlike the error above.
        if (answer == Answer::None) return nullptr;
        // Each call makes a new transform, but all of them write to the one script.
        return std::make_unique<ScriptedTransform>(script);
    }
};

// codec_private stays empty, so the stream brings no parameter sets unless the caller adds them.
core::StreamInfo video(std::string codec, uint32_t w = 1920, uint32_t h = 1080) {
    core::StreamInfo s;
    s.codec = std::move(codec);
    s.video = core::VideoSize{w, h};
    return s;
}

// An hvcC of Main 10 profile with no parameter sets.
core::StreamInfo main10_stream() {
    core::StreamInfo s = video("hevc");
    // 23 bytes are the fixed part of an hvcC. Its last byte, the number of arrays, stays 0.
    s.codec_private.resize(23);
    // The low five bits hold the profile, 2 being Main 10.
    s.codec_private[1] = 2;
    // The low two bits hold the NAL length size minus one, so lengths take 4 bytes.
    s.codec_private[21] = 3;
    return s;
}

TEST(MediaFoundationBackend, SaysPlainlyThatThisPlatformHasNoHardwareDecoders) {
    const MediaFoundationBackend backend;
    // probe returns the source's reason as it is, while open wraps it in an unsupported error that
    // names the codec and the backend.
    const std::string absent = "hardware video decoders are not available on this platform";
    EXPECT_EQ(backend.name(), "Media Foundation");
    EXPECT_EQ(backend.probe(video("hevc")), absent);
    EXPECT_EQ(backend.probe(video("h264")), absent);
    EXPECT_EQ(backend.open(video("hevc")).error(), DecodeError::unsupported("video codec `hevc` [Media Foundation: " + absent + "]"));
    // So the program installs no fallback at all: refusals keep the software decoder's reason.
    EXPECT_EQ(platform_backend(), nullptr);
}

// A software decoder that refuses every packet as unsupported.
struct RefusingDecoder : core::VideoDecoder {
    // Refusing from the first packet lets the tests see what FallbackDecoder does before any
    // picture has come out.
    std::expected<void, DecodeError> send_packet(const core::Packet&) override {
        return std::unexpected(DecodeError::unsupported("chroma format 4:2:2"));
    }
    std::expected<std::optional<core::VideoFrame>, DecodeError> receive_frame() override { return std::nullopt; }
    void reset() override {}
    std::expected<void, DecodeError> drain() override { return {}; }
};

TEST(MediaFoundationBackend, BehindTheDecoderChoice) {
    // Here a refused stream ends with the software decoder's reason and the backend's.
    auto absent = std::make_shared<const MediaFoundationBackend>();
    const core::StreamInfo h264 = video("h264");
    // Opening in software has already failed here. The backend's refusal is added in brackets
    // behind that first reason.
    EXPECT_EQ(core::open_with_hardware_fallback(std::unexpected(DecodeError::unsupported("bit depth above 8 or lossless coding")),
                                                absent, h264)
                  .error()
                  .display(),
              "unsupported: bit depth above 8 or lossless coding [Media Foundation: hardware video decoders are not "
              "available on this platform]");
    // Here the software decoder did open and refuses later, on a packet. The backend cannot open
    // either, so the error again carries both reasons.
    core::FallbackDecoder stays(video("hevc"), std::make_unique<RefusingDecoder>(), absent);
    EXPECT_EQ(stays.send_packet(core::Packet{}).error().text,
              "chroma format 4:2:2 [Media Foundation: hardware video decoders are not available on this platform]");

    // With a platform decoder, the switch replays the packets since the key frame as samples.
    Script script;
    auto backend = std::make_shared<const MediaFoundationBackend>(std::make_shared<ScriptedSource>(&script));
    // The default script takes input and offers NV12, so the backend can open at the first
    // refusal.
    core::FallbackDecoder switching(video("hevc"), std::make_unique<RefusingDecoder>(), backend);
    core::Packet key;
    key.key = true;
    // The data already has a start code and the stream has no codec_private, so the sample is
    // expected to match it byte for byte.
    key.data = {0, 0, 0, 1, 0x26};
    ASSERT_TRUE(switching.send_packet(key));
    ASSERT_EQ(script.samples.size(), 1u);
    EXPECT_EQ(script.samples[0].bytes, (std::vector<uint8_t>{0, 0, 0, 1, 0x26}));
}

TEST(MediaFoundationBackend, ProbeAndOpenRefusals) {
    Script script;
    auto source = std::make_shared<ScriptedSource>(&script);
    const MediaFoundationBackend backend(source);
    const std::string hevc_missing =
        "the HEVC Video Extensions are not installed (get them from the Microsoft Store, or install a graphics driver "
        "that comes with HEVC decoding)";
    const std::string h264_missing = "Windows has no H.264 decoder that takes this stream";

    // Codec names match by exact case, so HEVC in capitals is refused like an unknown name.
    for (const char* other : {"vp9", "HEVC", ""})
        EXPECT_EQ(backend.probe(video(other)), "Media Foundation is only used for HEVC and 10-bit H.264 here, not " + std::string(other));
    EXPECT_EQ(backend.open(video("vp9")).error(), DecodeError::unsupported("video codec `vp9` [Media Foundation: not offered here]"));
    // The codec is checked before the source is asked for a decoder.
    EXPECT_TRUE(source->asked.empty());

    EXPECT_EQ(backend.probe(video("hevc")), std::nullopt);
    EXPECT_EQ(backend.probe(video("h264")), std::nullopt);
    // One search per probe, in the order of the calls.
    EXPECT_EQ(source->asked, (std::vector<Subtype>{Subtype::Hevc, Subtype::H264}));

    source->answer = ScriptedSource::Answer::None;
    EXPECT_EQ(backend.probe(video("hevc")), hevc_missing);
    EXPECT_EQ(backend.probe(video("h264")), h264_missing);
    EXPECT_EQ(backend.open(video("hevc")).error(), DecodeError::unsupported("video codec `hevc` [Media Foundation: " + hevc_missing + "]"));
    EXPECT_EQ(backend.open(video("h264")).error(), DecodeError::unsupported("video codec `h264` [Media Foundation: " + h264_missing + "]"));

    source->answer = ScriptedSource::Answer::Error;
    EXPECT_EQ(backend.probe(video("hevc")), "Media Foundation could not start (Oops (0x80004005))");
    EXPECT_EQ(backend.open(video("h264")).error(),
              DecodeError::unsupported("video codec `h264` [Media Foundation: Media Foundation could not start (Oops (0x80004005))]"));

    source->answer = ScriptedSource::Answer::Decoder;
    // The missing size gives an invalid error, not an unsupported one, although a decoder is
    // available.
    core::StreamInfo no_size = video("hevc");
    no_size.video.reset();
    EXPECT_EQ(backend.open(no_size).error(), DecodeError::invalid("no video info"));
    script.input_type_error = failure;
    EXPECT_EQ(backend.open(video("hevc")).error(),
              DecodeError::unsupported("video codec `hevc` [Media Foundation: the decoder does not accept this stream "
                                       "(Unspecified error (0x80004005))]"));
    // Cleared so that opening gets past the input type and fails at the output type instead.
    script.input_type_error.reset();
    // With no description the message shows the bare code. The Main 10 stream makes P010 the
    // format asked for.
    script.output_type_error = SystemError{0xC00D6D60, ""};
    EXPECT_EQ(backend.open(main10_stream()).error(),
              DecodeError::unsupported("video codec `hevc` [Media Foundation: the decoder will not give P010 (0xC00D6D60)]"));
}

TEST(MediaFoundationBackend, SearchesAtMost32OutputTypes) {
    Script script;
    const MediaFoundationBackend backend(std::make_shared<ScriptedSource>(&script));
    // NV12 sits behind this many other entries. At 31 it is the 32nd type and is still reached; at
    // 32 it is the 33rd, and the search has stopped before it.
    for (size_t index : {31, 32}) {
        script.output_types.assign(index, OutputType{Subtype::P010, 100});
        script.output_types[0].subtype.reset();  // unreadable: skipped as well
        script.output_types.push_back({Subtype::Nv12, std::nullopt});
        auto opened = backend.open(video("h264"));
        if (index == 31)
            EXPECT_TRUE(opened) << opened.error().display();
        else
            EXPECT_EQ(opened.error(), DecodeError::unsupported("video codec `h264` [Media Foundation: the decoder offers no NV12 output]"));
    }
}

TEST(MediaFoundationBackend, OpensWithTheStreamsTypesAndStartsStreaming) {
    Script script;
    const MediaFoundationBackend backend(std::make_shared<ScriptedSource>(&script));
    // P010 comes second, so the search has to pass over a readable type of the wrong format first.
    script.output_types = {{Subtype::Nv12, std::nullopt}, {Subtype::P010, -8}};
    auto opened = backend.open(main10_stream());
    ASSERT_TRUE(opened) << opened.error().display();
    ASSERT_TRUE(script.input_type);
    EXPECT_EQ(script.input_type->subtype, Subtype::Hevc);
    EXPECT_EQ(std::pair(script.input_type->width, script.input_type->height), std::pair(1920u, 1080u));
    EXPECT_TRUE(script.input_type->progressive);
    // The output type is set before streaming begins, and the three messages go out in this order
    // although each of them fails.
    EXPECT_EQ(script.log, (std::vector<std::string>{"type 0", "type 1", "set P010", "flush", "begin", "start"}));
    // The hvcC names no SPS: the decoder streams, but refuses each picture.
    script.outputs.push_back(Sample{std::vector<uint8_t>(24), 0, {}});
    // An empty packet is enough to run the output step, which is where the missing description
    // shows.
    EXPECT_EQ((*opened)->send_packet(core::Packet{}).error(), DecodeError::invalid("no sequence parameter set"));
}

// The decoder over a scripted transform: NV12 pictures of 4 x 2, 4-byte rows, 2-byte lengths.
class MfStreaming : public ::testing::Test {
protected:
    // Declared before decoder, so it is destroyed after the transform that points to it.
    Script script;
    std::unique_ptr<MfDecoder> decoder;

    void SetUp() override {
        StreamSetup setup;
        setup.parameter_sets = {0, 0, 0, 1, 0x40, 0x01};
        // Packets carry their units behind 2-byte big-endian lengths, which the decoder replaces
        // with start codes.
        setup.nal_length_size = 2;
        setup.description = PictureDescription{.width = 4, .height = 2};
        // The last argument is the row stride, 4 bytes until a stream change gives another.
        decoder = std::make_unique<MfDecoder>(std::make_unique<ScriptedTransform>(&script), setup, 4);
    }
    static std::expected<std::optional<Sample>, SystemError> picture(uint8_t first, int64_t time, size_t stride = 4) {
        Sample s;
        // Two luma rows and one row of interleaved chroma.
        s.bytes.resize(stride * 3);
        s.bytes[0] = first;
        s.bytes[stride] = static_cast<uint8_t>(first + 100);  // the second row's first byte
        s.time = time;
        return s;
    }
    // Empties the decoder's queue into pairs of first luma byte and pts. The pts is the sample
    // time divided by 10, so picture(1, 100) comes out as {1, 10}.
    std::vector<std::pair<uint8_t, int64_t>> queued() {
        std::vector<std::pair<uint8_t, int64_t>> out;
        while (auto f = decoder->receive_frame()) {
            if (!*f) break;
            out.emplace_back((*f)->planes[0][0], (*f)->pts);
        }
        return out;
    }
};

core::Packet packet(std::vector<uint8_t> data, int64_t pts = 0, int64_t duration = 0, bool key = false) {
    core::Packet p;
    p.data = std::move(data);
    p.pts = pts;
    p.duration = duration;
    p.key = key;
    return p;
}

TEST_F(MfStreaming, SamplesCarryTheParameterSetsWhenTheyAreDue) {
    // Units AA BB, an empty one (left out), and CC cut at the packet's end.
    const std::vector<uint8_t> data{0, 2, 0xAA, 0xBB, 0, 0, 0, 3, 0xCC};
    const std::vector<uint8_t> units{0, 0, 0, 1, 0xAA, 0xBB, 0, 0, 0, 1, 0xCC};
    std::vector<uint8_t> with_sets{0, 0, 0, 1, 0x40, 0x01};
    with_sets.insert(with_sets.end(), units.begin(), units.end());
    // The parameter sets go in front of the first sample, of a key frame and of the first sample
    // after a reset. The second packet is none of these and goes without them.
    ASSERT_TRUE(decoder->send_packet(packet(data)));
    ASSERT_TRUE(decoder->send_packet(packet(data)));
    ASSERT_TRUE(decoder->send_packet(packet(data, 0, 0, true)));
    decoder->reset();
    ASSERT_TRUE(decoder->send_packet(packet(data)));
    ASSERT_EQ(script.samples.size(), 4u);
    EXPECT_EQ(script.samples[0].bytes, with_sets);
    EXPECT_EQ(script.samples[1].bytes, units);
    EXPECT_EQ(script.samples[2].bytes, with_sets);
    EXPECT_EQ(script.samples[3].bytes, with_sets);
}

TEST_F(MfStreaming, SampleTimesInHundredsOfNanoseconds) {
    // Times are multiplied by 10. INT64_MAX / 5 would come to about twice the range, so it is held
    // at INT64_MAX. A duration of zero or less is left out of the sample.
    const struct {
        int64_t pts, duration;
        int64_t time;
        std::optional<int64_t> sample_duration;
    } cases[] = {
        {1234, 40000, 12340, 400000},
        {-20, 1, -200, 10},
        {0, 0, 0, std::nullopt},
        {5, -3, 50, std::nullopt},
        {INT64_MAX / 5, 0, INT64_MAX, std::nullopt},
    };
    for (const auto& c : cases) {
        // The two length bytes say 1, so each packet holds a single one-byte unit.
        ASSERT_TRUE(decoder->send_packet(packet({0, 1, 0x26}, c.pts, c.duration)));
        EXPECT_EQ(script.samples.back().time, c.time);
        EXPECT_EQ(script.samples.back().duration, c.sample_duration);
    }
}

TEST_F(MfStreaming, NotAcceptingTakesThePicturesFirstThenRetriesOnce) {
    const SystemError busy{not_accepting, "The data specified for the media type is invalid"};
    // One refusal, after which the empty queue takes the retry.
    script.inputs = {std::unexpected(busy)};
    script.outputs = {picture(1, 100)};
    ASSERT_TRUE(decoder->send_packet(packet({0, 1, 0x26})));
    // The first input is refused, output gives picture 1 and then asks for input, the retry is
    // taken, and the output pass after it finds nothing.
    EXPECT_EQ(script.log, (std::vector<std::string>{"input", "output", "output", "input", "output"}));
    // The retry sends the same bytes, with the parameter sets of the first sample still in front.
    EXPECT_EQ(script.samples[0].bytes, script.samples[1].bytes);
    EXPECT_EQ(queued(), (std::vector<std::pair<uint8_t, int64_t>>{{1, 10}}));

    const std::string refused = "Media Foundation refused a sample (The data specified for the media type is invalid (0xC00D36B5))";
    // The second refusal meets the single retry, so it becomes the error.
    script.inputs = {std::unexpected(busy), std::unexpected(busy)};
    EXPECT_EQ(decoder->send_packet(packet({0, 1, 0x26})).error(), DecodeError::invalid(refused));
    // This code is final at once: a retry would find the queue empty and succeed.
    script.inputs = {std::unexpected(failure)};
    EXPECT_EQ(decoder->send_packet(packet({0, 1, 0x26})).error(),
              DecodeError::invalid("Media Foundation refused a sample (Unspecified error (0x80004005))"));
    // An output failure while not accepting is the call's result.
    script.inputs = {std::unexpected(busy)};
    // If this failure were dropped, the retry would be taken and the call would succeed.
    script.outputs = {std::unexpected(failure)};
    EXPECT_EQ(decoder->send_packet(packet({0, 1, 0x26})).error(),
              DecodeError::invalid("Media Foundation could not decode a picture (Unspecified error (0x80004005))"));
}

TEST_F(MfStreaming, OutputLoopCases) {
    using Pictures = std::vector<std::pair<uint8_t, int64_t>>;
    // A pass without a sample, then a stream change to bottom-up rows of 8 bytes: the picture
    // after it is read with the new stride.
    script.output_types = {{Subtype::Nv12, -8}};
    // One call works through all four answers. The stride of -8 counts by its magnitude, 8 bytes a
    // row, for the picture that follows.
    script.outputs = {picture(1, 10), std::optional<Sample>{}, std::unexpected(SystemError{stream_change, ""}), picture(2, 20, 8)};
    ASSERT_TRUE(decoder->send_packet(packet({})));
    auto first = decoder->receive_frame();
    auto second = decoder->receive_frame();
    ASSERT_TRUE(first && *first && second && *second);
    EXPECT_EQ((*first)->planes[0][4], 101);
    // The second row starts at byte 8 of this buffer but at byte 4 of the frame, whose rows are
    // packed to the width. Read with the old stride of 4, this would be 0.
    EXPECT_EQ((*second)->planes[0][4], 102);
    EXPECT_EQ((*second)->pts, 2);

    // No output type after a change; another failure; pictures queued before an error stay.
    script.output_types.clear();
    // The stride of 8 is still in force, so this picture and the later ones are laid out with it.
    script.outputs = {picture(3, 30, 8), std::unexpected(SystemError{stream_change, ""})};
    EXPECT_EQ(decoder->send_packet(packet({})).error(), DecodeError::invalid("the decoder offers no NV12 output"));
    script.outputs = {picture(4, 40, 8), std::unexpected(failure)};
    EXPECT_EQ(decoder->send_packet(packet({})).error(),
              DecodeError::invalid("Media Foundation could not decode a picture (Unspecified error (0x80004005))"));
    // Both failed calls had queued one picture before the error, and neither picture is lost.
    EXPECT_EQ(queued(), (Pictures{{3, 3}, {4, 4}}));

    // A picture larger than the buffer the transform gave.
    script.outputs = {Sample{std::vector<uint8_t>(11), 0, {}}};
    // Rows are still 8 bytes apart, so the second row's four samples end at byte 12, past the 11
    // given.
    EXPECT_EQ(decoder->send_packet(packet({})).error(), DecodeError::invalid("the decoder's picture is smaller than expected"));

    // A failed stream info query ends the call with the system's text alone, without a sentence
    // around it.
    script.info = std::unexpected(failure);
    EXPECT_EQ(decoder->send_packet(packet({})).error(), DecodeError::invalid("Unspecified error (0x80004005)"));
}

TEST_F(MfStreaming, OffersOutputSamplesUnlessTheTransformMakesThem) {
    // A buffer size of 0 still gets a sample of one byte. Flag 0x100 is provides_samples, and then
    // nothing is offered.
    for (OutputStreamInfo info : {OutputStreamInfo{0, 64}, OutputStreamInfo{0, 0}, OutputStreamInfo{0x100, 64}}) {
        script.info = info;
        ASSERT_TRUE(decoder->send_packet(packet({})));
    }
    // Each packet leads to one output call, as no output is queued, and the changed info takes
    // effect on the next packet.
    EXPECT_EQ(script.offered, (std::vector<std::optional<size_t>>{64, 1, std::nullopt}));
}

TEST_F(MfStreaming, DrainCollectsTheRestAndResetDropsIt) {
    // The first answer ends the output pass of send_packet, so both pictures are left for drain.
    script.outputs = {std::unexpected(SystemError{need_more_input, ""}), picture(7, 70), picture(8, 80)};
    ASSERT_TRUE(decoder->send_packet(packet({})));
    script.log.clear();
    ASSERT_TRUE(decoder->drain());
    // Drain goes on after each picture until the transform asks for more input.
    EXPECT_EQ(script.log, (std::vector<std::string>{"drain", "output", "output", "output"}));
    EXPECT_EQ(decoder->in_flight(), 0u);
    EXPECT_EQ(queued(), (std::vector<std::pair<uint8_t, int64_t>>{{7, 7}, {8, 8}}));

    script.outputs = {picture(9, 90)};
    // Picture 9 is collected but not received, so it is still in the decoder's queue when reset
    // runs.
    ASSERT_TRUE(decoder->drain());
    script.log.clear();
    decoder->reset();
    EXPECT_EQ(script.log, (std::vector<std::string>{"flush"}));
    // The result is empty rather than an error, as reset has dropped the queued picture.
    EXPECT_FALSE(*decoder->receive_frame());
}

}  // namespace
}  // namespace kwz::platform_video
