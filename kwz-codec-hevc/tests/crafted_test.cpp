// Streams written here with tools x265 does not use: tiles, PCM and dependent slice segments,
// alone and with wavefronts. Every CU is PCM, so the decoded picture must equal the samples
// written, CTB by CTB, whatever order the tiles scan them in.
#include <gtest/gtest.h>

#include <vector>

#include "kwz-codec-hevc/tests/test_util.h"

namespace kwz::hevc::test {
namespace {

// One stream to write. Widths and addresses count CTBs. The segment starts must begin with 0 and
// ascend, since picture() codes from each start up to the next and from the last one to the end of
// the picture: {0, 4, 11} gives the CTBs 0-3, 4-10 and 11-17.
struct Layout {
    const char* name;
    bool tiles;
    bool uniform;
    // {1, 4} in a picture 6 CTBs wide leaves 1 for the last column.
    std::vector<uint32_t> col_widths;  // all but the last, when not uniform
    uint32_t tile_cols, tile_rows;
    bool wpp;
    std::vector<uint32_t> segment_starts;  // tile-scan addresses; more than one needs dependent segments
    int pcm_depth_luma, pcm_depth_chroma;
};

// Whole CTBs, 6 x 3 of them: no CTB crosses the picture border, so each one carries its split flag
// and the frame needs no cropping.
constexpr uint32_t width = 96, height = 48, ctb = 16;
constexpr uint32_t ctbs_x = width / ctb, ctbs_y = height / ctb;

// Shared by the writer and the final check. The value changes with x, y and the plane, so that a
// block put in the wrong place shows: at depth 5 the luma sample at (2, 1) is 14 + 13 + 3 = 30,
// and its right neighbour is 37 % 32 = 5.
int sample(uint32_t x, uint32_t y, int c, int depth) { return int((x * 7 + y * 13 + uint32_t(c) * 29 + 3) % (1u << depth)); }

// The fields have no markers, so their order and widths must follow the SPS syntax exactly: one
// bit too many shifts everything after it. Block sizes are coded as logarithms relative to a
// smaller size and must agree with the ctb constant.
std::vector<uint8_t> sps(const Layout& l) {
    BitWriter w;
    w.bits(0, 4);
    w.bits(0, 3);
    w.bit(1);
    w.bits(0, 2);
    w.bit(0);
    w.bits(1, 5);
    w.bits(0x60000000, 32);
    w.bits(0, 48);
    w.bits(93, 8);
    w.ue(0);
    w.ue(1);
    w.ue(width);
    w.ue(height);
    w.bit(0);
    w.ue(0);
    w.ue(0);
    w.ue(4);
    w.bit(1);
    w.ue(0);
    w.ue(0);
    w.ue(0);
    w.ue(0);  // min CB 8
    w.ue(1);  // CTB 16
    w.ue(0);  // min TB 4
    w.ue(2);  // max TB 16
    w.ue(0);
    w.ue(0);
    w.bit(0);  // scaling lists
    w.bit(0);  // amp
    w.bit(0);  // sao
    w.bit(1);  // pcm
    // Depths are coded minus one: 5 bits are written as 4.
    w.bits(uint64_t(l.pcm_depth_luma - 1), 4);
    w.bits(uint64_t(l.pcm_depth_chroma - 1), 4);
    // The PCM range must take in both CU sizes picture() writes, 8x8 in split CTBs and 16x16 in
    // the others.
    w.ue(0);  // PCM 8x8 ..
    w.ue(1);  // .. 16x16
    w.bit(1);  // no loop filter over PCM
    w.ue(0);
    w.bit(0);
    w.bit(0);
    w.bit(0);
    w.bit(0);  // vui
    w.bit(0);
    w.trailing();
    return make_nal(33, w.bytes());
}

std::vector<uint8_t> pps(const Layout& l) {
    BitWriter w;
    w.ue(0);
    w.ue(0);
    // Must agree with the slice headers in picture(), which carry the dependent flag from the
    // second segment on.
    w.bit(l.segment_starts.size() > 1);
    w.bit(0);
    w.bits(0, 3);
    w.bit(0);
    w.bit(0);
    w.ue(0);
    w.ue(0);
    w.se(0);
    w.bit(0);
    w.bit(0);
    w.bit(0);
    w.se(0);
    w.se(0);
    for (int i = 0; i < 4; ++i) w.bit(0);
    w.bit(l.tiles);
    w.bit(l.wpp);
    if (l.tiles) {
        w.ue(l.tile_cols - 1);
        w.ue(l.tile_rows - 1);
        w.bit(l.uniform);
        if (!l.uniform) {
            // Sizes are coded minus one and the last column is left to the decoder to work out.
            for (const uint32_t c : l.col_widths) w.ue(c - 1);
            // Codes each row but the last as one CTB high. Dividing the 3 CTB rows evenly into 1,
            // 2 or 3 tiles gives the same heights, which is why scan() can size the rows as
            // uniform in either case.
            for (uint32_t r = 0; r + 1 < l.tile_rows; ++r) w.ue(0);
        }
        w.bit(1);
    }
    w.bit(0);
    w.bit(1);  // deblocking control
    w.bit(0);
    w.bit(1);  // deblocking off
    w.bit(0);
    w.bit(0);
    w.ue(0);
    w.bit(0);
    w.bit(0);
    w.trailing();
    return make_nal(34, w.bytes());
}

// The tile scan of the picture and each CTB's tile, as clause 6.5.1 defines them.
struct Scan {
    // ts_to_rs is indexed by tile-scan address, the other two by raster address. col_start_of_rs
    // holds the CTB column where the tile begins.
    std::vector<uint32_t> ts_to_rs, tile_of_rs, col_start_of_rs;
};

// Walks the tiles in raster order and the CTBs of each tile in raster order within it. With 3 x 2
// uniform tiles the columns are 2, 2, 2 and the rows 1, 2, so the scan runs 0 to 5 through the top
// tiles and then 6, 7, 12, 13 through the first lower one.
Scan scan(const Layout& l) {
    std::vector<uint32_t> cols, rows;
    if (!l.tiles) {
        cols = {ctbs_x};
        rows = {ctbs_y};
    } else {
        // tile_sizes takes explicit widths in the minus-one form of the PPS; the list stays empty
        // for uniform tiles.
        std::vector<uint32_t> minus1;
        for (const uint32_t c : l.col_widths) minus1.push_back(c - 1);
        cols = ps::tile_sizes(l.uniform, l.tile_cols, ctbs_x, minus1);
        rows = ps::tile_sizes(true, l.tile_rows, ctbs_y, {});
    }
    Scan s;
    s.tile_of_rs.resize(ctbs_x * ctbs_y);
    s.col_start_of_rs.resize(ctbs_x * ctbs_y);
    uint32_t y0 = 0;
    for (size_t ty = 0; ty < rows.size(); y0 += rows[ty++]) {
        uint32_t x0 = 0;
        for (size_t tx = 0; tx < cols.size(); x0 += cols[tx++])
            for (uint32_t y = y0; y < y0 + rows[ty]; ++y)
                for (uint32_t x = x0; x < x0 + cols[tx]; ++x) {
                    const uint32_t rs = y * ctbs_x + x;
                    s.ts_to_rs.push_back(rs);
                    s.tile_of_rs[rs] = uint32_t(ty * cols.size() + tx);
                    s.col_start_of_rs[rs] = x0;
                }
    }
    return s;
}

// Writes one picture; returns its slice segment NAL units.
std::vector<std::vector<uint8_t>> picture(const Layout& l) {
    const Scan s = scan(l);
    const uint32_t n = ctbs_x * ctbs_y;
    // Holds 0 under a 16x16 CU and 1 under an 8x8 one; -1 is never greater than a depth, so it
    // adds nothing to a context choice.
    std::vector<int> depth(size_t(width / 8) * (height / 8), -1);  // per 8x8, -1 until written
    std::vector<int> segment_of(n, -1);
    std::vector<std::vector<uint8_t>> nals;
    // These outlive the segment loop because a dependent segment carries on with the states the
    // previous one ended in, unless it begins a tile or a wavefront row.
    ContextStates ctx{}, wpp_saved{};
    bool wpp_has = false;
    for (size_t seg = 0; seg < l.segment_starts.size(); ++seg) {
        const uint32_t first = l.segment_starts[seg];
        const uint32_t end = seg + 1 < l.segment_starts.size() ? l.segment_starts[seg + 1] : n;
        std::vector<BitWriter> subsets(1);
        CabacWriter cab(subsets.back());
        std::unique_ptr<CabacWriter> writer = std::make_unique<CabacWriter>(subsets.back());
        for (uint32_t ts = first; ts < end; ++ts) {
            const uint32_t rs = s.ts_to_rs[ts];
            const uint32_t cx = rs % ctbs_x, cy = rs / ctbs_x;
            segment_of[rs] = 0;  // one slice: every segment after the first is dependent
            const bool tile_start = ts == 0 || s.tile_of_rs[rs] != s.tile_of_rs[s.ts_to_rs[ts - 1]];
            const bool row_start = l.wpp && cx == s.col_start_of_rs[rs];
            if (ts > first && (tile_start || row_start)) {
                // Each tile or wavefront row gets bytes of its own. The writer is made anew after
                // emplace_back, which may move the earlier BitWriters in memory.
                subsets.emplace_back();
                writer = std::make_unique<CabacWriter>(subsets.back());
            }
            if (tile_start) {
                // 26 is the slice QP, as the PPS and the slice header both write an offset of 0 to
                // it. The decoder derives its starting states from the same QP, so the two must
                // change together.
                Cabac::init_contexts(ctx, 0, 26);
            } else if (row_start) {
                // A wavefront row starts from the states saved in the row above if the CTB above
                // and to the right is in the same tile: CTB 6 looks at CTB 1. The value n stands
                // for no such CTB, and the states then start afresh, as in a tile one column wide.
                const uint32_t ar = cx + 1 < ctbs_x && cy > 0 ? rs - ctbs_x + 1 : n;
                const bool usable = ar < n && segment_of[ar] == 0 && s.tile_of_rs[ar] == s.tile_of_rs[rs] && wpp_has;
                if (usable)
                    ctx = wpp_saved;
                else
                    Cabac::init_contexts(ctx, 0, 26);
            } else if (ts == first && seg == 0) {
                Cabac::init_contexts(ctx, 0, 26);
            }
            // Split every third CTB into four 8x8 PCM CUs.
            const bool split = rs % 3 == 1;
            // Takes coordinates in units of 8 samples, two to a CTB. Neighbours outside the
            // picture or in another tile do not count, as the decoder may not use them either.
            auto neighbour_depth = [&](int64_t x8, int64_t y8) -> int {
                if (x8 < 0 || y8 < 0) return -1;
                const uint32_t nrs = uint32_t(y8 / 2) * ctbs_x + uint32_t(x8 / 2);
                if (s.tile_of_rs[nrs] != s.tile_of_rs[rs]) return -1;
                return depth[size_t(y8) * (width / 8) + size_t(x8)];
            };
            // The context is the number of left and upper neighbours split deeper than d. Without
            // tiles, CTB 2 has the split CTB 1 on its left and nothing above, so it uses the
            // second context.
            auto split_flag = [&](uint32_t x8, uint32_t y8, int d, bool value) {
                const int inc = (neighbour_depth(int64_t(x8) - 1, y8) > d) + (neighbour_depth(x8, int64_t(y8) - 1) > d);
                writer->decision(ctx[size_t(ctx::split_cu_flag + inc)], value);
            };
            // The PCM flag is a terminating bin: it ends the arithmetic code, the samples follow
            // as plain bits from a byte boundary, and the coder starts again after them while the
            // context states stay.
            auto pcm = [&](uint32_t x0, uint32_t y0, uint32_t size) {
                writer->terminate(1);
                BitWriter& out = subsets.back();
                out.align_zero();
                for (uint32_t y = 0; y < size; ++y)
                    for (uint32_t x = 0; x < size; ++x) out.bits(uint64_t(sample(x0 + x, y0 + y, 0, l.pcm_depth_luma)), l.pcm_depth_luma);
                for (int c = 1; c < 3; ++c)
                    for (uint32_t y = 0; y < size / 2; ++y)
                        for (uint32_t x = 0; x < size / 2; ++x)
                            out.bits(uint64_t(sample(x0 / 2 + x, y0 / 2 + y, c, l.pcm_depth_chroma)), l.pcm_depth_chroma);
                writer->restart();
            };
            const uint32_t x8 = cx * 2, y8 = cy * 2;
            split_flag(x8, y8, 0, split);
            if (!split) {
                pcm(cx * ctb, cy * ctb, ctb);
                for (uint32_t j = 0; j < 2; ++j)
                    for (uint32_t i = 0; i < 2; ++i) depth[(y8 + j) * (width / 8) + x8 + i] = 0;
            } else {
                for (uint32_t k = 0; k < 4; ++k) {
                    const uint32_t bx = x8 + (k & 1), by = y8 + (k >> 1);
                    // Written only here because part_mode is coded for intra CUs of the smallest
                    // size alone; a 16x16 CU goes straight to its PCM flag.
                    writer->decision(ctx[ctx::part_mode], 1);  // PART_2Nx2N
                    pcm(bx * 8, by * 8, 8);
                    depth[by * (width / 8) + bx] = 1;
                }
            }
            const bool last = ts + 1 == end;
            writer->terminate(last);
            // Saved after the second CTB of a tile's row, the one above and to the right of the
            // next row's start.
            if (l.wpp && cx == s.col_start_of_rs[rs] + 1) {
                wpp_saved = ctx;
                wpp_has = true;
            }
            if (!last) {
                const uint32_t next = s.ts_to_rs[ts + 1];
                const bool new_tile = l.tiles && s.tile_of_rs[next] != s.tile_of_rs[rs];
                const bool new_row = l.wpp && next % ctbs_x == s.col_start_of_rs[next];
                if (new_tile || new_row) {
                    // The zero bin above said that the segment goes on; this one ends the subset,
                    // so the next can start on a byte boundary with a new coder.
                    writer->terminate(1);
                    subsets.back().align_zero();
                }
            } else {
                subsets.back().align_zero();
            }
        }
        // Header, then the subsets; entry points count escaped bytes, and escaping never spans a
        // subset boundary because every subset ends in a non-zero byte.
        BitWriter h;
        h.bit(seg == 0);
        h.bit(0);
        h.ue(0);
        if (seg > 0) {
            h.bit(1);  // dependent
            // The address takes just enough bits for every CTB of the picture: 18 CTBs need 5.
            uint32_t bits = 0;
            while ((1u << bits) < n) ++bits;
            h.bits(first, int(bits));
        } else {
            h.ue(2);  // I slice
            h.se(0);
        }
        if (l.tiles || l.wpp) {
            h.ue(uint32_t(subsets.size() - 1));
            if (subsets.size() > 1) {
                // Offsets are 32 bits wide, coded as 31.
                h.ue(31);
                // make_nal puts two header bytes in front, which do not count, and offsets are
                // coded minus one: 100 escaped bytes are written as 99. The last subset needs no
                // entry, as it runs to the end of the unit.
                for (size_t i = 0; i + 1 < subsets.size(); ++i)
                    h.bits(make_nal(0, subsets[i].bytes()).size() - 2 - 1, 32);
            }
        }
        h.trailing();
        std::vector<uint8_t> nal = make_nal(19, h.bytes());
        for (const auto& sub : subsets) {
            const auto escaped = make_nal(0, sub.bytes());
            // Drops the unit header of each subset; the one made for the slice header serves the
            // whole unit.
            nal.insert(nal.end(), escaped.begin() + 2, escaped.end());
        }
        nals.push_back(std::move(nal));
    }
    return nals;
}

// GoogleTest finds this by argument lookup and prints the layout's name instead of its raw bytes.
void PrintTo(const Layout& l, std::ostream* os) { *os << l.name; }

class CraftedStream : public ::testing::TestWithParam<Layout> {};

TEST_P(CraftedStream, DecodesEveryPcmSampleInPlace) {
    const Layout& l = GetParam();
    std::vector<std::vector<uint8_t>> nals = {sps(l), pps(l)};
    for (auto& n : picture(l)) nals.push_back(std::move(n));
    auto decoder = open_decoder({});
    ASSERT_TRUE(decoder);
    const Decoded out = decode_units(*decoder, {length_prefixed(nals)});
    ASSERT_TRUE(out.errors.empty()) << out.errors[0].display();
    ASSERT_EQ(out.frames.size(), 1u);
    const core::VideoFrame& f = out.frames[0];
    ASSERT_EQ(f.width, width);
    ASSERT_EQ(f.height, height);
    for (int c = 0; c < 3; ++c) {
        const uint32_t w = c ? width / 2 : width, h = c ? height / 2 : height;
        // PCM samples of fewer bits are scaled up to the 8-bit picture: 30 at depth 5 must come
        // out as 30 << 3 = 240.
        const int depth = c ? l.pcm_depth_chroma : l.pcm_depth_luma;
        for (uint32_t y = 0; y < h; ++y) {
            const auto row = core::packed_row(f, c, y);
            for (uint32_t x = 0; x < w; ++x)
                ASSERT_EQ(row[x], sample(x, y, c, depth) << (8 - depth)) << "plane " << c << " at " << x << "," << y;
        }
    }
}

// The segment starts cover both ways a dependent segment begins: in the 2 x 3 tiles of 3 CTBs
// each, 9 is the first CTB of a tile and resets the states, while 2 and 13 lie inside one and
// carry them on.
INSTANTIATE_TEST_SUITE_P(
    Layouts, CraftedStream,
    ::testing::Values(Layout{"plain", false, true, {}, 1, 1, false, {0}, 8, 8},
                      Layout{"low_pcm_depth", false, true, {}, 1, 1, false, {0}, 5, 6},
                      Layout{"uniform_tiles", true, true, {}, 3, 2, false, {0}, 8, 8},
                      Layout{"explicit_tiles", true, false, {1, 4}, 3, 1, false, {0}, 7, 8},
                      Layout{"wavefronts", false, true, {}, 1, 1, true, {0}, 8, 8},
                      Layout{"tiles_and_wavefronts", true, true, {}, 2, 1, true, {0}, 8, 8},
                      Layout{"dependent_segments", false, true, {}, 1, 1, false, {0, 4, 11}, 8, 8},
                      Layout{"dependent_segments_in_tiles", true, true, {}, 2, 3, false, {0, 2, 9, 13}, 8, 8},
                      Layout{"dependent_segments_with_wavefronts", false, true, {}, 1, 1, true, {0, 7, 8}, 8, 8}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kwz::hevc::test
