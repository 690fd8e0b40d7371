#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kwz-codec-hevc/src/sw/residual.h"
#include "kwz-codec-hevc/tests/test_util.h"

namespace kwz::hevc::residual {
namespace {

// The binarization of coeff_abs_level_remaining as the standard writes it: a prefix of up to 4
// ones with r suffix bits, or 4 ones, then one more for each power of two the escape needs,
// a zero and the escape's suffix.
void write_remaining(test::CabacWriter& w, uint32_t value, int r) {
    if ((value >> r) < 4) {
        for (uint32_t i = 0; i < (value >> r); ++i) w.bypass(1);
        w.bypass(0);
        for (int i = r - 1; i >= 0; --i) w.bypass(int((value >> i) & 1));
        return;
    }
    for (int i = 0; i < 4; ++i) w.bypass(1);
    uint64_t rest = value - (uint64_t(4) << r);
    int s = r + 1;
    for (; rest >= (uint64_t(1) << s); ++s) {
        rest -= uint64_t(1) << s;
        w.bypass(1);
    }
    w.bypass(0);
    for (int i = s - 1; i >= 0; --i) w.bypass(int((rest >> i) & 1));
}

// Levels of every size read back in turn, with decisions between them so that the window sits
// anywhere: from prefixes alone to escapes longer than the 16 bins read at once and suffixes of
// up to 31 bits.
TEST(HevcResidual, RemainingLevelsRoundTrip) {
    std::vector<std::pair<uint32_t, int>> cases;
    for (int r = 0; r <= 4; ++r)
        for (const uint64_t v : {uint64_t(0), uint64_t(1), (uint64_t(4) << r) - 1, uint64_t(4) << r,
                                 (uint64_t(4) << r) + (uint64_t(2) << r), uint64_t(32767), uint64_t(1) << 16, uint64_t(1) << 17, uint64_t(1) << 18,
                                 (uint64_t(1) << 20) + 12345, uint64_t(0x7fffffff), uint64_t(0xffff0000)})
            cases.emplace_back(uint32_t(v), r);
    test::BitWriter out;
    test::CabacWriter writer(out);
    uint8_t enc_state = 30;
    for (const auto& [value, r] : cases) {
        writer.decision(enc_state, int(value & 1));
        write_remaining(writer, value, r);
    }
    writer.terminate(1);

    Cabac cab(out.bytes());
    cab.init_at(0);
    uint8_t dec_state = 30;
    for (const auto& [value, r] : cases) {
        ASSERT_EQ(cab.decode_decision(dec_state), int(value & 1));
        uint32_t got = 0;
        const char* error = nullptr;
        ASSERT_TRUE(decode_remaining(cab, r, got, error)) << value << " rice " << r << ": " << error;
        EXPECT_EQ(got, value) << "rice " << r;
    }
    EXPECT_EQ(cab.decode_terminate(), 1);
    EXPECT_FALSE(cab.overran());
}

// Escapes beyond 32 bits are refused: too many ones, or a sum past the largest level.
TEST(HevcResidual, RemainingLevelsTooLargeFail) {
    struct Case {
        int rice, escape_ones;
        bool suffix_ones;
        const char* error;
    } cases[] = {
        {0, 31, false, "coefficient level too large"},
        {4, 27, false, "coefficient level too large"},
        {4, 26, true, "coefficient level overflow"},
    };
    for (const Case& c : cases) {
        test::BitWriter out;
        test::CabacWriter writer(out);
        for (int i = 0; i < 4 + c.escape_ones; ++i) writer.bypass(1);
        writer.bypass(0);
        for (int i = 0; i < 31; ++i) writer.bypass(c.suffix_ones ? 1 : 0);
        writer.terminate(1);
        Cabac cab(out.bytes());
        cab.init_at(0);
        uint32_t got = 0;
        const char* error = nullptr;
        EXPECT_FALSE(decode_remaining(cab, c.rice, got, error)) << c.escape_ones << " ones";
        EXPECT_EQ(std::string(error ? error : ""), c.error) << c.escape_ones << " ones";
    }
}

}  // namespace
}  // namespace kwz::hevc::residual
