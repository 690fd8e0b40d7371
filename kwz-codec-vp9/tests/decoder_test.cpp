/*
 * Checks the adapter in two ways. Most cases run it over a scripted library whose results are
 * queued beforehand, so refusals, failures and call counts can be forced exactly; the script lives
 * in the fixture and therefore outlasts every library the adapter throws away. The remaining cases
 * decode real files through libvpx and compare picture checksums with ffmpeg. Synthetic headers
 * come from Vp9Frame, and because the scripted library never parses them, header size and picture
 * size can differ on purpose.
 */
#include <gtest/gtest.h>

#include <deque>

#include "kwz-codec-vp9/src/lib.h"
#include "testkit/video_media.h"
#include "kwz-codec-vp9/tests/vp9_bits.h"

namespace kwz::vp9 {
namespace {

using core::ColorMatrix;
using core::DecodeError;
using core::PixelFormat;
using test::Vp9Frame;

// A scripted library: decode results and pictures come from queues; every call is counted.
struct Script {
    // Goes up on opening, on each failure that replaces the library and on each reset.
    int libraries_made = 0;
    std::vector<size_t> decoded;  // bytes handed to decode
    int picture_requests = 0;
    std::deque<std::expected<void, LibraryError>> decode_results;  // empty: success
    std::deque<std::expected<PictureView, LibraryError>> pictures;  // empty: Again
    // Each plane starts 4096 bytes after the one before it, which bounds what a scripted picture
    // may read.
    std::vector<uint8_t> samples = std::vector<uint8_t>(3 * 4096, 7);  // three planes
};

struct ScriptedLibrary : Library {
    // Not owned: replacement libraries share one script, so queues and counts carry on across a
    // restart.
    Script* s;
    explicit ScriptedLibrary(Script* script) : s(script) {}
    std::expected<void, LibraryError> decode(std::span<const uint8_t> data) override {
        // Recorded before the result is chosen, so decodes that fail are counted too.
        s->decoded.push_back(data.size());
        if (s->decode_results.empty()) return {};
        auto r = s->decode_results.front();
        s->decode_results.pop_front();
        return r;
    }
    std::expected<PictureView, LibraryError> next_picture() override {
        ++s->picture_requests;
        // Mirrors libvpx, which has no picture to give for a hidden frame.
        if (s->pictures.empty()) return std::unexpected(LibraryError{LibraryError::Kind::Again, {}});
        auto r = s->pictures.front();
        s->pictures.pop_front();
        return r;
    }
};

core::StreamInfo vp9_stream() {
    core::StreamInfo s;
    s.codec = "vp9";
    s.kind = core::TrackKind::Video;
    return s;
}

core::Packet packet(std::vector<uint8_t> data, int64_t pts = 0) {
    core::Packet p;
    p.data = std::move(data);
    p.pts = pts;
    return p;
}

class Vp9Adapter : public ::testing::Test {
protected:
    // Declared before the decoder so that it is destroyed after it; the libraries and queued views
    // point into it.
    Script script;
    std::unique_ptr<core::VideoDecoder> decoder;

    void SetUp() override {
        // The adapter keeps this factory and calls it again for each replacement, which is how the
        // tests observe restarts.
        auto opened = Vp9Decoder::open_with(vp9_stream(), [this]() -> std::expected<std::unique_ptr<Library>, LibraryError> {
            ++script.libraries_made;
            return std::make_unique<ScriptedLibrary>(&script);
        });
        ASSERT_TRUE(opened);
        decoder = std::move(*opened);
    }
    // The views borrow the script's samples. With stride 0 a 1920x1080 picture needs just one
    // 1920-byte row per plane, well inside its 4096 bytes, although the adapter reads it 1080
    // times.
    PictureView picture(uint32_t w, uint32_t h, uint32_t depth = 8) {
        PictureView v;
        // Small pictures have rows of their own; wide ones repeat their first row.
        const bool small = w <= 32;
        for (int p = 0; p < 3; ++p) {
            v.planes[p] = script.samples.data() + p * 4096;
            // A small luma row has 64 bytes, enough for 32 samples of two bytes; chroma rows are
            // half as long.
            v.strides[p] = !small ? 0 : p == 0 ? 64 : 32;
        }
        v.width = w;
        v.height = h;
        v.bit_depth = depth;
        return v;
    }
    core::VideoFrame take() {
        auto f = decoder->receive_frame();
        EXPECT_TRUE(f && *f);
        // A missing frame has already failed the expectation; a blank one is returned so that the
        // test can go on without reading an empty optional.
        return f && *f ? std::move(**f) : core::VideoFrame{};
    }
};

// Every refusal must leave the adapter waiting for a key frame, so the cases can share one decoder
// in any order.
TEST_F(Vp9Adapter, RefusesBeforeTheLibrarySeesThePacket) {
    const std::vector<uint8_t> inter = Vp9Frame::inter(0, 0);
    // The single byte 0x82 is a valid start of a profile 0 key frame: marker 2, profile bits 0 and
    // 0, no repeat, key frame, shown. The sync code then runs out of data, so the error is an
    // unexpected end and not a bad code.
    const struct {
        std::vector<uint8_t> data;
        DecodeError error;
    } cases[] = {
        {inter, DecodeError::invalid("VP9 inter frame before a key frame")},
        {Vp9Frame::show_existing(0), DecodeError::invalid("VP9 inter frame before a key frame")},
        {Vp9Frame::intra_only(0, 0, 0, 64, 64), DecodeError::invalid("VP9 inter frame before a key frame")},
        {{0x82}, DecodeError::unexpected_end()},
        {Vp9Frame::key(1, 1, 0, 64, 64), DecodeError::unsupported("VP9 profiles 1 and 3 (4:2:2, 4:4:0, 4:4:4) and 12-bit")},
        {Vp9Frame::key(2, 1, 0, 64, 64, true), DecodeError::unsupported("VP9 profiles 1 and 3 (4:2:2, 4:4:0, 4:4:4) and 12-bit")},
        {Vp9Frame::key(0, 7, 0, 64, 64), DecodeError::unsupported("VP9 profiles 1 and 3 (4:2:2, 4:4:0, 4:4:4) and 12-bit")},
        {Vp9Frame::key(0, 1, 0, 8192, 4353), DecodeError::unsupported("VP9 picture of 8192x4353")},
    };
    for (const auto& c : cases) EXPECT_EQ(decoder->send_packet(packet(c.data)).error(), c.error);
    // None of the refused packets may have reached the library.
    EXPECT_TRUE(script.decoded.empty());
    // 8192 * 4352 is exactly the limit and passes, one row fewer than the case refused above.
    EXPECT_TRUE(decoder->send_packet(packet(Vp9Frame::key(0, 1, 0, 8192, 4352))));
    EXPECT_EQ(script.decoded.size(), 1u);
    // Once a key frame has passed, inter frames and larger explicit sizes are checked as usual.
    EXPECT_TRUE(decoder->send_packet(packet(inter)));
    // The inter frame states its own size here, 81000000 samples, so the limit applies to it as it
    // does to key frames.
    EXPECT_EQ(decoder->send_packet(packet(Vp9Frame::inter(0, -1, 9000, 9000))).error(),
              DecodeError::unsupported("VP9 picture of 9000x9000"));
}

TEST_F(Vp9Adapter, HandsTheLibraryTheWholeSuperframeAndAsksOncePerFrame) {
    // A key frame and an inter frame; the inter frame's size field runs past the packet.
    std::vector<uint8_t> key = Vp9Frame::key(0, 1, 0, 64, 64);
    std::vector<uint8_t> data = key;
    // The index says two frames with two-byte sizes: the key frame's length, then 0x00FF = 255.
    // Only the 6 index bytes remain after the key frame, so the second entry is dropped and one
    // frame is left.
    data.insert(data.end(), {0xC9, static_cast<uint8_t>(key.size()), 0, 0xFF, 0, 0xC9});
    ASSERT_TRUE(decoder->send_packet(packet(data)));
    // The library gets the packet with its index, not the slices the adapter checked.
    EXPECT_EQ(script.decoded, std::vector<size_t>{data.size()});
    EXPECT_EQ(script.picture_requests, 1);

    // Two whole frames: the hidden key frame makes the inter frame after it acceptable.
    decoder->reset();
    std::vector<uint8_t> inter = Vp9Frame::inter(0, 1);
    std::vector<uint8_t> two = key;
    two.insert(two.end(), inter.begin(), inter.end());
    // Only the low byte of each length is written and the high byte is 0, so both frames must stay
    // under 256 bytes.
    two.insert(two.end(), {0xC9, static_cast<uint8_t>(key.size()), 0, static_cast<uint8_t>(inter.size()), 0, 0xC9});
    // One picture for two frames: the first request takes it and the second gets Again, as with a
    // hidden frame.
    script.pictures.push_back(picture(6, 4));
    ASSERT_TRUE(decoder->send_packet(packet(two, 40000)));
    // One request from the first packet plus two from this one; the reset does not clear the
    // count.
    EXPECT_EQ(script.picture_requests, 3);
    // Pictures take the timestamp of the packet, wherever their frame lies in it.
    EXPECT_EQ(take().pts, 40000);
}

// Each failure is followed through its whole course: the error is reported, one new library is
// made, inter frames are refused, and the picture queued before it can still be received.
TEST_F(Vp9Adapter, LibraryFailuresStartOverAtTheNextKeyFrame) {
    const std::vector<uint8_t> key = Vp9Frame::key(0, 1, 0, 64, 64);
    const std::vector<uint8_t> inter = Vp9Frame::inter(0, 0);
    // Each row sets either a decode error or a bad picture, so exactly one stage fails.
    const struct {
        const char* name;
        std::optional<LibraryError> decode_error;
        std::optional<std::expected<PictureView, LibraryError>> picture;
        DecodeError error;
    } cases[] = {
        {"decode", LibraryError{LibraryError::Kind::InvalidData, "Corrupt frame"}, {},
         DecodeError::invalid("vp9: InvalidData(\"Corrupt frame\")")},
        {"picture", {}, std::unexpected(LibraryError{LibraryError::Kind::Unsupported, "no"}), DecodeError::unsupported("no")},
        {"4:4:4", {}, [&] { auto v = picture(8, 8); v.x_chroma_shift = v.y_chroma_shift = 0; return v; }(),
         DecodeError::unsupported("VP9 chroma layout other than 4:2:0")},
        {"4:2:2", {}, [&] { auto v = picture(8, 8); v.y_chroma_shift = 0; return v; }(),
         DecodeError::unsupported("VP9 chroma layout other than 4:2:0")},
        {"one plane", {}, [&] { auto v = picture(8, 8); v.plane_count = 1; return v; }(),
         DecodeError::unsupported("VP9 chroma layout other than 4:2:0")},
        {"12-bit", {}, picture(8, 8, 12), DecodeError::unsupported("VP9 bit depth 12")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Also ends the wait for a key frame that the previous row left behind. No picture is
        // queued yet, so this send yields none.
        ASSERT_TRUE(decoder->send_packet(packet(key)));
        script.pictures.push_back(picture(4, 4));  // queued before the failure and kept
        ASSERT_TRUE(decoder->send_packet(packet(inter)));
        // Compared as a difference because the count keeps growing from row to row.
        const int made = script.libraries_made;
        if (c.decode_error) script.decode_results.push_back(std::unexpected(*c.decode_error));
        if (c.picture) script.pictures.push_back(*c.picture);
        EXPECT_EQ(decoder->send_packet(packet(inter)).error(), c.error);
        // Exactly one replacement; a second would mean that the failure was handled twice.
        EXPECT_EQ(script.libraries_made, made + 1);
        // Refused by the adapter itself, since replacing the library forgot the key frame.
        EXPECT_EQ(decoder->send_packet(packet(inter)).error(), DecodeError::invalid("VP9 inter frame before a key frame"));
        EXPECT_EQ(take().width, 4u);
        // The unusable picture must not have been queued behind the good one.
        EXPECT_FALSE(*decoder->receive_frame());
    }
}

TEST(Vp9Errors, ConvertsLibraryErrors) {
    using K = LibraryError::Kind;
    // Eof and Again carry no text, so only their name appears; the others show their text either
    // bare or quoted inside the kind.
    const std::vector<std::pair<LibraryError, DecodeError>> cases{
        {{K::Unimplemented, "no such thing"}, DecodeError::unsupported("no such thing")},
        {{K::Unsupported, "Bitstream not supported"}, DecodeError::unsupported("Bitstream not supported")},
        {{K::Eof, ""}, DecodeError::invalid("vp9: Eof")},
        {{K::Again, ""}, DecodeError::invalid("vp9: Again")},
        {{K::InvalidData, "bad"}, DecodeError::invalid("vp9: InvalidData(\"bad\")")},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(Vp9Decoder::convert_error(in), out);
}

// The rows share one decoder, so each header must also overwrite the description left by the row
// before it.
TEST_F(Vp9Adapter, ColourDescriptionFollowsTheLastHeaderThatCarriesOne) {
    // Width or height alone can trigger the size rule: 640x720 gives Bt709 by its height and
    // 1280x536 by its width. The rows with spaces 1 and 3 use 1920x1080 to prove that a named
    // space overrides the size.
    const struct {
        unsigned profile, space, range;
        uint32_t w, h, depth;
        ColorMatrix matrix;
        bool full;
    } cases[] = {
        {0, 0, 0, 1920, 1080, 8, ColorMatrix::Bt709, false},  // unspecified: by size
        {0, 0, 0, 720, 480, 8, ColorMatrix::Bt601, false},
        {0, 0, 1, 1280, 536, 8, ColorMatrix::Bt709, true},
        {0, 4, 0, 640, 720, 8, ColorMatrix::Bt709, false},   // SMPTE 240: by size
        {0, 6, 0, 640, 480, 8, ColorMatrix::Bt601, false},   // reserved: by size
        {0, 1, 0, 1920, 1080, 8, ColorMatrix::Bt601, false},
        {0, 2, 1, 320, 240, 8, ColorMatrix::Bt709, true},
        {0, 3, 0, 1920, 1080, 8, ColorMatrix::Bt601, false},
        {2, 5, 1, 64, 64, 10, ColorMatrix::Bt2020, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "space " << c.space << " " << c.w << "x" << c.h);
        // Queued before sending, because pictures are collected during the send.
        script.pictures.push_back(picture(c.w, c.h, c.depth));
        // The library's picture size decides the size rule, not the header's.
        ASSERT_TRUE(decoder->send_packet(packet(Vp9Frame::key(c.profile, c.space, c.range, 64, 64), 5)));
        const core::VideoFrame f = take();
        EXPECT_EQ(f.matrix, c.matrix);
        EXPECT_EQ(f.full_range, c.full);
        EXPECT_EQ(f.format, c.depth == 8 ? PixelFormat::Yuv420p8 : PixelFormat::Yuv420p10);
    }
    // Inter frames carry no colour configuration; the description stays, also across a reset.
    decoder->reset();
    // No picture is queued for this key frame, so the only frame received below comes from the
    // inter packet.
    ASSERT_TRUE(decoder->send_packet(packet(Vp9Frame::key(2, 5, 1, 64, 64))));
    script.pictures.push_back(picture(64, 64, 10));
    ASSERT_TRUE(decoder->send_packet(packet(Vp9Frame::inter(0, 0))));
    // By size a 64x64 picture would get Bt601, so Bt2020 can only come from the earlier key frame.
    EXPECT_EQ(take().matrix, ColorMatrix::Bt2020);
}

TEST_F(Vp9Adapter, CopiesPicturesIntoPackedPlanes) {
    // Neighbouring samples differ by 7 and luma rows 64 bytes apart by 193 modulo 256, so a wrong
    // offset or stride shows up in the comparison.
    for (size_t i = 0; i < script.samples.size(); ++i) script.samples[i] = static_cast<uint8_t>(i * 7 + i / 64);
    script.pictures.push_back(picture(5, 3));
    // The same bytes read as two-byte samples; each row is then twice as long.
    script.pictures.push_back(picture(5, 3, 10));
    // Each packet holds one frame and so takes one picture: 8-bit first, 10-bit second, the order
    // in which the loop reads them.
    ASSERT_TRUE(decoder->send_packet(packet(Vp9Frame::key(0, 1, 0, 5, 3))));
    ASSERT_TRUE(decoder->send_packet(packet(Vp9Frame::inter(0, 0))));
    for (uint64_t bytes : {1, 2}) {
        const core::VideoFrame f = take();
        // Output strides equal the row length with no padding: 5, 3, 3 bytes, then 10, 6, 6.
        EXPECT_EQ(f.strides, (std::array<uint64_t, 3>{5 * bytes, 3 * bytes, 3 * bytes}));
        for (int p = 0; p < 3; ++p) {
            const uint64_t w = (p == 0 ? 5 : 3) * bytes, h = p == 0 ? 3 : 2, stride = p == 0 ? 64 : 32;
            // The size is asserted first so that the loops below cannot index past the plane. In
            // 10-bit, luma has 10 * 3 = 30 bytes.
            ASSERT_EQ(f.planes[p].size(), w * h);
            for (uint64_t y = 0; y < h; ++y)
                for (uint64_t x = 0; x < w; ++x)
                    EXPECT_EQ(f.planes[p][y * w + x], script.samples[p * 4096 + y * stride + x]) << p << " " << x << "," << y;
        }
    }
}

// Both conditions are checked separately: the right codec name on an audio track, and a video
// track whose name differs only in case, as the comparison is exact.
TEST(Vp9Open, RefusesOtherStreams) {
    core::StreamInfo audio = vp9_stream();
    audio.kind = core::TrackKind::Audio;
    core::StreamInfo other = vp9_stream();
    other.codec = "VP9";
    EXPECT_EQ(Vp9Decoder::open(audio).error(), DecodeError::unsupported("not a VP9 stream: vp9"));
    EXPECT_EQ(Vp9Decoder::open(other).error(), DecodeError::unsupported("not a VP9 stream: VP9"));
}

// Runs the real library end to end; the expected format, matrix and range must follow from each
// file's own headers.
TEST(Vp9Library, DecodesLikeFfmpeg) {
    const struct {
        const char* file;
        PixelFormat format;
        ColorMatrix matrix;
        bool full_range;
    } cases[] = {
        {"vp9_altref.ivf", PixelFormat::Yuv420p8, ColorMatrix::Bt601, false},
        {"vp9_10bit.ivf", PixelFormat::Yuv420p10, ColorMatrix::Bt2020, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string path = std::string(KWZ_TEST_DATA) + "/" + c.file;
        const test::Ivf ivf = test::read_ivf(path);
        // Without this an unreadable file would give two empty lists that compare equal.
        ASSERT_FALSE(ivf.packets.empty());
        auto decoder = Vp9Decoder::open(vp9_stream());
        ASSERT_TRUE(decoder);
        const auto expected = test::ffmpeg_framemd5(path);
        ASSERT_FALSE(expected.empty());
        // libvpx against ffmpeg's own VP9 decoder, picture for picture.
        std::vector<core::VideoFrame> frames;
        EXPECT_EQ(test::decode_md5s(**decoder, ivf.packets, false, &frames), expected);
        for (const core::VideoFrame& f : frames) {
            EXPECT_EQ(f.format, c.format);
            EXPECT_EQ(f.matrix, c.matrix);
            EXPECT_EQ(f.full_range, c.full_range);
        }

        // After a reset the stream waits for a key frame, then decodes the same again.
        (*decoder)->reset();
        // Needs a second packet that is not a key frame. The refusal happens in the header check,
        // so the fresh library is untouched for the full run that follows.
        EXPECT_EQ((*decoder)->send_packet(ivf.packets[1]).error(), DecodeError::invalid("VP9 inter frame before a key frame"));
        EXPECT_EQ(test::decode_md5s(**decoder, ivf.packets, false), expected);
    }
}

// Repeats the comparison with the same streams inside containers, so the codec name and packets
// come from a demuxed track instead of being set by hand.
TEST(Vp9Library, WebmAndMp4FilesDecodeLikeFfmpeg) {
    const test::TempDir dir;
    for (const char* file : {"vp9_altref", "vp9_10bit"})
        for (const char* container : {".webm", ".mp4"}) {
            SCOPED_TRACE(std::string(file) + container);
            const std::string path = test::remux(std::string(KWZ_TEST_DATA) + "/" + file + ".ivf", dir, file + std::string(container));
            const test::Track track = test::read_video_track(path);
            auto decoder = Vp9Decoder::open(track.info);
            ASSERT_TRUE(decoder) << decoder.error().display();
            EXPECT_EQ(test::decode_md5s(**decoder, track.packets, false), test::ffmpeg_framemd5(path));
        }
}

// Guards the sample itself: if no packet held several frames, the comparisons above would pass
// without exercising superframes.
TEST(Vp9Library, AltRefStreamHasHiddenFramesInSuperframes) {
    const test::Ivf ivf = test::read_ivf(std::string(KWZ_TEST_DATA) + "/vp9_altref.ivf");
    size_t superframes = 0;
    // The comparison binds tighter than the assignment, so each packet with more than one frame
    // adds 1.
    for (const core::Packet& p : ivf.packets) superframes += split_superframe(p.data).size() > 1;
    EXPECT_GT(superframes, 0u);
}

}  // namespace
}  // namespace kwz::vp9
