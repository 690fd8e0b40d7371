#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "kwz-codec-h264/src/decoder/deblock.h"

namespace kwz::h264 {
namespace {

// A 2x2-macroblock picture of one slice, every block predicted from picture 7 (list 0,
// index 0) with a zero vector; cases change it around macroblock 3, whose left neighbour is
// macroblock 2 and whose upper one is macroblock 1.
struct Scene {
    ParsedPicture pic;
    MotionField* motion = nullptr;

    Scene() {
        pic.width_mbs = pic.height_mbs = 2;
        pic.mbs.assign(4, MbInfo::blank());
        for (auto& m : pic.mbs) m.slice_num = 1;
        pic.slices.resize(2);
        auto field = std::make_shared<MotionField>(2, 2);
        motion = field.get();
        pic.motion = field;
        for (size_t i = 0; i < motion->ref_idx[0].size(); ++i) {
            motion->ref_idx[0][i] = 0;
            motion->ref_pic[0][i] = 7;
        }
    }
    // Block (x4, y4) of the picture, in 4x4 units, gets the list's index, picture and vector.
    void move(int list, uint64_t x4, uint64_t y4, int8_t idx, int32_t ref, MotionVector mv) {
        const size_t r = (y4 / 2) * 4 + x4 / 2;
        motion->ref_idx[list][r] = idx;
        motion->ref_pic[list][r] = ref;
        motion->mv[list][y4 * 8 + x4] = mv;
    }
    struct ListMotion {
        int8_t idx;
        int32_t ref;
        MotionVector mv;
    };
    // Both lists of the blocks just left of macroblock 3 (column 3) and of macroblock 3 itself.
    void both_lists_across_left_edge(const ListMotion (&left)[2], const ListMotion (&own)[2]) {
        for (uint64_t y = 4; y < 8; ++y)
            for (int list = 0; list < 2; ++list) {
                move(list, 3, y, left[list].idx, left[list].ref, left[list].mv);
                for (uint64_t x = 4; x < 8; ++x) move(list, x, y, own[list].idx, own[list].ref, own[list].mv);
            }
    }
    // Macroblock 3's strengths as "vertical edges 0..3 | horizontal edges 0..3", each edge its
    // four quarters.
    std::string strengths() {
        std::vector<deblock::MbStrengths> out;
        deblock::strengths(pic, out);
        std::string s;
        for (int dir = 0; dir < 2; ++dir)
            for (int e = 0; e < 4; ++e) {
                for (int k = 0; k < 4; ++k) s += static_cast<char>('0' + out[3].bs[dir][e][k]);
                s += e < 3 ? " " : dir == 0 ? " | " : "";
            }
        return s;
    }
};

struct StrengthCase {
    const char* name;
    std::function<void(Scene&)> setup;
    const char* expected;
};

TEST(H264DeblockStrengths, EdgesFollowCodingAndMotion) {
    const StrengthCase cases[] = {
        {"one motion everywhere", [](Scene&) {}, "0000 0000 0000 0000 | 0000 0000 0000 0000"},
        {"right half 4 quarter samples away",
         [](Scene& s) {
             for (uint64_t y = 4; y < 8; ++y)
                 for (uint64_t x = 6; x < 8; ++x) s.move(0, x, y, 0, 7, {4, 0});
         },
         "0000 0000 1111 0000 | 0011 0000 0000 0000"},
        {"bottom row 3 quarter samples away",
         [](Scene& s) {
             for (uint64_t x = 4; x < 8; ++x) s.move(0, x, 7, 0, 7, {0, -3});
         },
         "0000 0000 0000 0000 | 0000 0000 0000 0000"},
        {"top-left 8x8 block on another picture",
         [](Scene& s) { s.move(0, 4, 4, 1, 9, {}); },
         "1100 0000 1100 0000 | 1100 0000 1100 0000"},
        {"same index, other picture, other slice",
         [](Scene& s) {
             s.pic.mbs[3].slice_num = 2;
             for (uint64_t y = 4; y < 8; ++y)
                 for (uint64_t x = 4; x < 8; ++x) s.move(0, x, y, 0, 9, {});
         },
         "1111 0000 0000 0000 | 1111 0000 0000 0000"},
        {"pairs of pictures swapped between the lists",
         [](Scene& s) { s.both_lists_across_left_edge({{0, 7, {8, 0}}, {0, 5, {-8, 0}}}, {{1, 5, {-8, 0}}, {1, 7, {8, 0}}}); },
         "0000 0000 0000 0000 | 1111 0000 0000 0000"},
        // Both lists on one picture: an edge has motion strength only when the vectors are far
        // apart paired straight and crossed.
        {"one picture in both lists, vectors swapped across the edge",
         [](Scene& s) { s.both_lists_across_left_edge({{0, 7, {8, 0}}, {0, 7, {-8, 0}}}, {{0, 7, {-8, 0}}, {0, 7, {8, 0}}}); },
         "0000 0000 0000 0000 | 1111 0000 0000 0000"},
        {"one picture in both lists, far apart either way",
         [](Scene& s) { s.both_lists_across_left_edge({{0, 7, {8, 0}}, {0, 7, {-8, 0}}}, {{0, 7, {-8, 0}}, {0, 7, {16, 0}}}); },
         "1111 0000 0000 0000 | 1111 0000 0000 0000"},
        // One vector a side: the lists it sits in do not matter, its picture and vector do.
        {"one picture through list 0 on one side and list 1 on the other",
         [](Scene& s) { s.both_lists_across_left_edge({{0, 7, {8, 0}}, {-1, -1, {}}}, {{-1, -1, {}}, {2, 7, {11, 0}}}); },
         "0000 0000 0000 0000 | 1111 0000 0000 0000"},
        {"one vector against two",
         [](Scene& s) { s.both_lists_across_left_edge({{0, 7, {}}, {-1, -1, {}}}, {{0, 7, {}}, {0, 7, {}}}); },
         "1111 0000 0000 0000 | 1111 0000 0000 0000"},
        {"macroblocks of one motion each, 4 quarter samples apart",
         [](Scene& s) {
             for (auto& m : s.pic.mbs) m.mb_flags = kMbSingleMotion;
             for (uint64_t y = 4; y < 8; ++y)
                 for (uint64_t x = 4; x < 8; ++x) s.move(0, x, y, 0, 7, {4, 0});
             s.pic.mbs[3].nonzero_mask = 1 << 10;  // its block (2, 2)
         },
         "1111 0000 0020 0020 | 1111 0000 0020 0020"},
        {"macroblocks of one motion and no coefficients, neighbours' coefficients on the edges",
         [](Scene& s) {
             for (auto& m : s.pic.mbs) m.mb_flags = kMbSingleMotion;
             for (uint64_t y = 4; y < 8; ++y)
                 for (uint64_t x = 4; x < 8; ++x) s.move(0, x, y, 0, 7, {0, -4});
             s.pic.mbs[1].nonzero_mask = 1 << 12;  // its block (0, 3)
             s.pic.mbs[2].nonzero_mask = 1 << 7;   // its block (3, 1)
         },
         "1211 0000 0000 0000 | 2111 0000 0000 0000"},
        {"coefficients on either side",
         [](Scene& s) {
             s.pic.mbs[2].nonzero_mask = 1 << 7;  // its block (3, 1)
             s.pic.mbs[3].nonzero_mask = 1 << 5;  // its block (1, 1)
         },
         "0200 0200 0200 0000 | 0000 0200 0200 0000"},
        {"8x8 transform leaves out the inner 4x4 edges",
         [](Scene& s) {
             s.pic.mbs[3].mb_flags = kMbTransform8x8;
             s.pic.mbs[3].nonzero_mask = 0xFFFF;
         },
         "2222 0000 2222 0000 | 2222 0000 2222 0000"},
        {"intra neighbour above", [](Scene& s) { s.pic.mbs[1].mb_flags = kMbIntra; }, "0000 0000 0000 0000 | 4444 0000 0000 0000"},
        {"intra macroblock", [](Scene& s) { s.pic.mbs[3].mb_flags = kMbIntra; }, "4444 3333 3333 3333 | 4444 3333 3333 3333"},
        {"filter off across slices",
         [](Scene& s) {
             s.pic.mbs[3].slice_num = 2;
             s.pic.slices[1].disable_deblocking_filter_idc = 2;
             s.pic.mbs[3].mb_flags = kMbIntra;
         },
         "0000 3333 3333 3333 | 0000 3333 3333 3333"},
    };
    for (const auto& c : cases) {
        Scene s;
        c.setup(s);
        EXPECT_EQ(s.strengths(), c.expected) << c.name;
    }
}

TEST(H264DeblockStrengths, VectorMatchMatchesThePlainTwin) {
    deblock::VectorMatch vec = deblock::sse2_vector_match();
    if (!vec) GTEST_SKIP() << "no vector kernels in this build";
    deblock::VectorMatch plain = deblock::scalar_vector_match();
    std::mt19937 rng(11);
    MotionField f(3, 2);
    for (int trial = 0; trial < 200; ++trial) {
        // Few distinct vectors, 3 or 4 quarter samples apart (just near, just far), so that
        // neighbours often match in one list and not the other; now and then the extremes,
        // whose difference does not fit 16 bits.
        auto component = [&] {
            const uint32_t r = rng() % 16;
            return static_cast<int16_t>(r == 0 ? -32768 : r == 1 ? 32767 : r % 3 * 3 + (r % 5 == 0));
        };
        for (auto& list : f.mv)
            for (auto& v : list) v = {component(), component()};
        for (uint64_t y = 0; y < 2; ++y)
            for (uint64_t x = 0; x < 3; ++x) ASSERT_EQ(vec(f, x, y), plain(f, x, y)) << "trial " << trial << " mb " << x << "," << y;
    }
}

}  // namespace
}  // namespace kwz::h264
