// Slice data: CAVLC residual error texts, slices that end early and slices out of order.
#include <functional>

#include "kwz-codec-h264/src/cavlc.h"
#include "kwz-codec-h264/src/decoder/cabac.h"
#include "kwz-codec-h264/src/decoder/cabac_syntax.h"
#include "kwz-codec-h264/tests/bit_writer.h"
#include "kwz-codec-h264/tests/decode_helpers.h"

namespace kwz::h264 {
namespace {

using namespace test;

TEST(H264Cavlc, ResidualErrorTexts) {
    struct Case {
        const char* what;
        std::vector<uint8_t> bits;
        int nc, max_num_coeff;
        const char* text;
    } cases[] = {
        {"no coeff_token starts with 16 zeros", BitWriter().bits(0, 20).bit(1).bits(0, 20).take(), 0, 16, "bad VLC code"},
        // nC >= 8 codes coeff_token in 6 bits: TotalCoeff - 1, then TrailingOnes
        {"16 coefficients in an AC block", BitWriter().bits(0b111100, 6).bits(0, 40).take(), 8, 15,
         "TotalCoeff exceeds maxNumCoeff"},
        {"level_prefix of 40 zeros", BitWriter().bits(0b000000, 6).bits(0, 40).bit(1).bits(0, 8).take(), 8, 16,
         "level_prefix too long"},
        // one trailing one, then total_zeros 15 (000000001) in a block of 15
        {"total_zeros past the block", BitWriter().bits(0b000001, 6).bit(0).bits(1, 9).bits(0, 24).take(), 8, 15,
         "total_zeros too large"},
        // two trailing ones, total_zeros 7 (0011), then run_before 8 (00001) with 7 zeros left
        {"run_before past zerosLeft", BitWriter().bits(0b000110, 6).bits(0, 2).bits(0b0011, 4).bits(0b00001, 5).bits(0, 24).take(),
         8, 16, "run_before exceeds zerosLeft"},
    };
    int32_t levels[16];
    for (const auto& c : cases) {
        BitReader r(c.bits);
        auto got = cavlc::residual_block(r, c.nc, c.max_num_coeff, levels);
        ASSERT_FALSE(got) << c.what;
        EXPECT_EQ(got.error(), DecodeError::invalid(c.text)) << c.what;
    }
    // Data that stops inside a code is the end of the data, not a bad code.
    auto cut = BitWriter().bits(0, 6).take();
    BitReader r(cut);
    EXPECT_EQ(cavlc::residual_block(r, 0, 16, levels).error(), DecodeError::unexpected_end());
}

// The engine's end of a slice (and of the arithmetic part before I_PCM samples): terminate,
// the consumed-bit position the samples are aligned from, and data that runs out.
TEST(H264Cabac, TerminateConsumedBitsAndEndOfData) {
    Cabac e;
    std::vector<uint8_t> stop = {0xfe, 0x00, 0x00};  // offset 508 of the first 9 bits
    e.init(stop, 0);
    EXPECT_EQ(e.consumed_bits(), 9u);
    EXPECT_EQ(e.decode_terminate(), 1);
    EXPECT_EQ(e.consumed_bits(), 9u) << "no renormalisation after a terminating bin";
    EXPECT_EQ((e.consumed_bits() + 7) / 8, 2u) << "I_PCM samples start at the next byte";
    EXPECT_FALSE(e.past_end());

    std::vector<uint8_t> zeros(8, 0);
    e.init(zeros, 0);
    for (int i = 0; i < 127; ++i) ASSERT_EQ(e.decode_terminate(), 0);
    EXPECT_EQ(e.consumed_bits(), 9u) << "range still 256 or more";
    EXPECT_EQ(e.decode_terminate(), 0);
    EXPECT_EQ(e.consumed_bits(), 10u) << "range 254 renormalises by one bit";

    std::vector<uint8_t> bypass = {0xa0, 0x00, 0x00};  // offset 320
    e.init(bypass, 0);
    for (int want : {1, 0, 1}) EXPECT_EQ(e.decode_bypass(), want);
    EXPECT_EQ(e.consumed_bits(), 12u);

    std::vector<uint8_t> one_byte = {0x00};  // the first 9 bits already run past the data
    e.init(one_byte, 0);
    EXPECT_TRUE(e.past_end());
    std::vector<uint8_t> two_bytes = {0x00, 0x00};
    e.init(two_bytes, 0);
    EXPECT_FALSE(e.past_end());
    for (int i = 0; i < 7; ++i) e.decode_bypass();
    EXPECT_FALSE(e.past_end()) << "16 bits consumed";
    e.decode_bypass();
    EXPECT_TRUE(e.past_end()) << "17 bits consumed";
}

// Exp-Golomb bypass suffixes (coefficient levels, motion vector differences): a value, and a
// prefix too long for any value, which the residual and mvd readers turn into an error.
TEST(H264Cabac, ExpGolombBypassSuffix) {
    Cabac e;
    std::vector<uint8_t> bins_101 = {0xa0, 0x00, 0x00};
    e.init(bins_101, 0);
    EXPECT_EQ(e.engine().decode_exp_golomb_bins(0), 2) << "prefix 1 0, suffix 1";

    std::vector<uint8_t> ones(16, 0xff);  // every bypass bin is 1
    e.init(ones, 0);
    EXPECT_EQ(e.engine().decode_exp_golomb_bins(0), -1);
    e.init(ones, 0);
    EXPECT_EQ(e.engine().decode_exp_golomb_bins(3), -1);
}

// An mvd whose suffix cannot fit, in either component: both are read in one call, which
// reports it in place of the first value. On data of ones every context bin is the least
// probable symbol, so the contexts' valMPS choose the bins: 0 ends a component at zero, 1
// runs it into a suffix too long.
TEST(H264Cabac, MvdOutOfRange) {
    struct Case {
        uint8_t x_state, y_state;  // pStateIdx 62 with valMPS 1 (125) or 0 (124)
    };
    for (Case c : {Case{124, 125}, Case{125, 124}}) {
        Cabac e;
        std::vector<uint8_t> ones(32, 0xff);
        e.init(ones, 0);
        for (int ctx = 40; ctx < 47; ++ctx) e.set_context(ctx, c.x_state);
        for (int ctx = 47; ctx < 54; ++ctx) e.set_context(ctx, c.y_state);
        MbCursor m;  // (1, 1) reads its neighbours' magnitudes inside the macroblock
        EXPECT_EQ(cabac_syntax::decode_mvd(e, m, 0, 1, 1).x, cabac_syntax::kMvdOutOfRange) << int{c.x_state};
    }
}

// The IDR picture's last slice cut short: what was decoded stays, the rest is concealed in
// grey (nothing precedes the IDR), and the next IDR is exact again.
TEST(H264SliceData, TruncatedSlicesKeepWhatTheyDecoded) {
    struct Stream {
        const char* name;
        size_t keep_percent;  // of the IDR's last slice
        int64_t next_idr;     // 0: none
    } streams[] = {{"b_cabac.264", 90, 8}, {"p_cavlc.264", 50, 0}};  // one slice; four, one per row
    for (auto [name, keep_percent, next_idr] : streams) {
        auto bytes = read_file(fixture(name));
        auto full = decode_annexb(bytes);
        auto packets = annexb_packets(bytes);
        // The IDR's last NAL unit is the slice to cut (p_cavlc has four; only the last is cut).
        auto& idr = packets[0].data;
        size_t pos = 0, last = 0;
        while (pos + 4 <= idr.size()) {
            last = pos;
            pos += 4 + (size_t{idr[pos]} << 24 | size_t{idr[pos + 1]} << 16 | size_t{idr[pos + 2]} << 8 | idr[pos + 3]);
        }
        size_t len = idr.size() - last - 4, keep = len * keep_percent / 100;
        idr.resize(last + 4 + keep);
        idr[last] = static_cast<uint8_t>(keep >> 24);
        idr[last + 1] = static_cast<uint8_t>(keep >> 16);
        idr[last + 2] = static_cast<uint8_t>(keep >> 8);
        idr[last + 3] = static_cast<uint8_t>(keep);
        auto d = H264Decoder::open(h264_info());
        auto frames = decode_all(**d, packets);
        ASSERT_EQ(frames.size(), full.size()) << name;
        const core::VideoFrame& cut = frames[0];
        const core::VideoFrame& whole = full[0];
        ASSERT_EQ(cut.pts, 0);
        // The top two macroblock rows, away from the filtered edge below them, decode as usual.
        for (uint32_t y = 0; y < 28; ++y)
            EXPECT_EQ(0, std::memcmp(cut.planes[0].data() + y * cut.strides[0], whole.planes[0].data() + y * whole.strides[0],
                                     cut.width))
                << name << " row " << y;
        // The last macroblock is concealed.
        const uint8_t* bottom = cut.planes[0].data() + (cut.height - 1) * cut.strides[0];
        EXPECT_TRUE(std::all_of(bottom + cut.width - 8, bottom + cut.width, [](uint8_t v) { return v == 128; })) << name;
        // From the next IDR on the pictures are exact again.
        for (size_t i = 0; i < frames.size(); ++i)
            if (next_idr > 0 && frames[i].pts >= next_idr) {
                EXPECT_EQ(packed(frames[i]), packed(full[i])) << name << " frame " << i;
            }
    }
}

// A later picture with one slice missing (a gap, or the tail): its arrays come from the pool
// and hold an earlier picture's macroblocks, yet the missing row is concealed from the picture
// before, as in a fresh picture.
TEST(H264SliceData, AMissingSliceOfALaterPictureIsConcealed) {
    const auto packets = annexb_packets(read_file(fixture("p_cavlc.264")));  // 4 slices, one per row
    constexpr size_t kPicture = 8;
    for (size_t dropped : {1u, 3u}) {
        auto cut = packets;
        std::vector<uint8_t>& au = cut[kPicture].data;
        size_t pos = 0, slice = 0;
        while (pos + 4 <= au.size()) {
            const size_t len = size_t{au[pos]} << 24 | size_t{au[pos + 1]} << 16 | size_t{au[pos + 2]} << 8 | au[pos + 3];
            if ((au[pos + 4] & 31) == 1 && slice++ == dropped) {
                au.erase(au.begin() + static_cast<ptrdiff_t>(pos), au.begin() + static_cast<ptrdiff_t>(pos + 4 + len));
                break;
            }
            pos += 4 + len;
        }
        ASSERT_EQ(slice, dropped + 1);
        auto d = H264Decoder::open(h264_info());
        auto frames = decode_all(**d, cut);
        ASSERT_GT(frames.size(), kPicture);
        const core::VideoFrame &now = frames[kPicture], &before = frames[kPicture - 1];
        for (int p = 0; p < 3; ++p) {
            const uint32_t size = p ? 8 : 16, width = p ? (now.width + 1) / 2 : now.width;
            for (uint32_t y = static_cast<uint32_t>(dropped) * size; y < (static_cast<uint32_t>(dropped) + 1) * size; ++y)
                EXPECT_EQ(0, std::memcmp(now.planes[p].data() + y * now.strides[p], before.planes[p].data() + y * before.strides[p], width))
                    << "slice " << dropped << " plane " << p << " row " << y;
        }
    }
}

// Reused picture planes keep what an earlier picture left. Losses (a whole picture, making a
// frame_num gap; one slice; the tail of the IDR's only slice) give the same pictures on new
// (grey) planes as on planes still holding another video's pictures: the missing picture and
// the macroblocks no slice decoded are written whole.
TEST(H264SliceData, LossesDecodeTheSameOnNewAndReusedPlanes) {
    const auto packets = annexb_packets(read_file(fixture("p_cavlc.264")));  // 4 slices, one per row
    const auto other = annexb_packets(read_file(fixture("b_cabac.264")));    // the same size
    // The packet with its NAL unit `from_end` (0: the last) cut to `keep` bytes (0: removed).
    auto cut_nal = [](core::Packet p, size_t from_end, size_t keep) {
        std::vector<uint8_t>& au = p.data;
        std::vector<std::pair<size_t, size_t>> nals;  // start, payload length
        for (size_t pos = 0; pos + 4 <= au.size(); pos += 4 + nals.back().second)
            nals.emplace_back(pos, size_t{au[pos]} << 24 | size_t{au[pos + 1]} << 16 | size_t{au[pos + 2]} << 8 | au[pos + 3]);
        const auto [pos, len] = nals.at(nals.size() - 1 - from_end);
        keep = std::min(keep, len);
        au.erase(au.begin() + static_cast<ptrdiff_t>(pos + 4 + keep), au.begin() + static_cast<ptrdiff_t>(pos + 4 + len));
        if (keep == 0) au.erase(au.begin() + static_cast<ptrdiff_t>(pos), au.begin() + static_cast<ptrdiff_t>(pos + 4));
        for (int b = 0; keep > 0 && b < 4; ++b) au[pos + b] = static_cast<uint8_t>(keep >> (24 - 8 * b));
        return p;
    };
    struct Loss {
        const char* what;
        std::function<void(std::vector<core::Packet>&)> apply;
    } losses[] = {
        {"lost picture", [](auto& p) { p.erase(p.begin() + 2); }},
        {"lost slice", [&](auto& p) { p[3] = cut_nal(p[3], 2, 0); }},  // the second of four
        {"cut IDR slice", [&](auto& p) { p[0] = cut_nal(p[0], 0, 20); }},
    };
    for (const Loss& loss : losses) {
        auto damaged = packets;
        loss.apply(damaged);
        auto fresh = H264Decoder::open(h264_info());
        const auto on_new = decode_all(**fresh, damaged);
        auto reused = H264Decoder::open(h264_info());
        (void)decode_all(**reused, other);  // its pictures stay in the decoder's planes
        (*reused)->reset();
        const auto on_reused = decode_all(**reused, damaged);
        ASSERT_EQ(on_new.size(), on_reused.size()) << loss.what;
        ASSERT_GT(on_new.size(), 4u) << loss.what;
        for (size_t i = 0; i < on_new.size(); ++i) EXPECT_EQ(packed(on_new[i]), packed(on_reused[i])) << loss.what << " frame " << i;
    }
}

// Slices sent out of order (a later row's slice before an earlier row's): each picture is as
// in order. Rows are reconstructed as slice data goes, so a row must wait for every slice
// that may still reach it, not only for the slice in hand to pass it.
TEST(H264SliceData, SlicesOutOfOrderGiveThePicturesInOrder) {
    const auto packets = annexb_packets(read_file(fixture("p_cavlc.264")));  // 4 slices, one per row
    auto swapped = packets;
    for (core::Packet& p : swapped) {
        std::vector<std::span<const uint8_t>> nals;
        for (size_t pos = 0; pos + 4 <= p.data.size();) {
            const size_t len =
                size_t{p.data[pos]} << 24 | size_t{p.data[pos + 1]} << 16 | size_t{p.data[pos + 2]} << 8 | p.data[pos + 3];
            nals.emplace_back(p.data.data() + pos, 4 + len);
            pos += 4 + len;
        }
        // The slices of rows 1 and 2 trade places; parameter sets stay first.
        ASSERT_GE(nals.size(), 4u);
        const size_t first = nals.size() - 4;
        for (size_t i = first; i < nals.size(); ++i) ASSERT_TRUE((nals[i][4] & 31) == 1 || (nals[i][4] & 31) == 5);
        std::swap(nals[first + 1], nals[first + 2]);
        std::vector<uint8_t> out;
        for (auto nal : nals) out.insert(out.end(), nal.begin(), nal.end());
        p.data = std::move(out);
    }
    auto d = H264Decoder::open(h264_info());
    auto in_order = decode_all(**d, packets);
    d = H264Decoder::open(h264_info());
    auto out_of_order = decode_all(**d, swapped);
    ASSERT_EQ(out_of_order.size(), in_order.size());
    for (size_t i = 0; i < in_order.size(); ++i) EXPECT_EQ(packed(out_of_order[i]), packed(in_order[i])) << "frame " << i;
}

}  // namespace
}  // namespace kwz::h264
