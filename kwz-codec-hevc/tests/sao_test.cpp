// SAO over whole CTB rows against a per-sample reading of the rules: random offsets on a small
// picture of partial CTBs split into tiles and slices, with filtering across their boundaries
// on and off, with and without transquant-bypass units among them, a CTB row without SAO in one
// plane, 8 and 10 bits.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <random>
#include <string>
#include <vector>

#include "kwz-codec-hevc/src/sw/sao.h"
#include "kwz-codec-hevc/src/sw/workspace.h"

namespace kwz::hevc {
namespace {

// Gives 4 by 3 CTBs of 16x16, the last column and the last row being 12 samples wide and high.
constexpr uint32_t width = 60, height = 44, ctb_log2 = 4;

// maps.headers points into headers, so a Layout is built in place and must not be copied, nor its
// headers resized, while the maps are in use.
struct Layout {
    PictureMaps maps;
    Pps pps;
    std::vector<SliceSegmentHeader> headers;
};

// Two tile columns (CTB columns 0-1 and 2-3) and three slices, starting at tile-scan CTBs 0,
// 5 and 9, each allowing filtering across its boundaries or not.
void build(Layout& l, bool across_tiles, std::array<bool, 3> across_slices, bool bypass, std::mt19937& rng) {
    PictureMaps& m = l.maps;
    m.geo.ctb_log2 = ctb_log2;
    m.geo.width = width;
    m.geo.height = height;
    m.geo.width_ctbs = (width + 15) >> ctb_log2;
    m.geo.height_ctbs = (height + 15) >> ctb_log2;
    m.geo.width4 = width / 4;
    m.geo.height4 = height / 4;
    const uint32_t n = m.geo.width_ctbs * m.geo.height_ctbs;
    m.tile_id.assign(n, 0);
    m.ctb_rs_to_ts.assign(n, 0);
    m.slice_addr_rs.assign(n, 0);
    m.header_idx.assign(n, 0);
    uint32_t ts = 0;
    // Numbers the CTBs tile by tile: the left tile gets 0 to 5 and the right one 6 to 11. Slice 1,
    // CTBs 5 to 8, therefore crosses the tile boundary, and raster order differs from decoding
    // order.
    for (uint32_t tile = 0; tile < 2; ++tile)
        for (uint32_t y = 0; y < m.geo.height_ctbs; ++y)
            for (uint32_t x = tile * 2; x < tile * 2 + 2; ++x) {
                const uint32_t rs = y * m.geo.width_ctbs + x;
                m.tile_id[rs] = uint16_t(tile);
                m.ctb_rs_to_ts[rs] = ts;
                const uint16_t slice = ts < 5 ? 0 : ts < 9 ? 1 : 2;
                m.header_idx[rs] = slice;
                // The slice's index serves as its address; the reference below only compares these
                // values for being different.
                m.slice_addr_rs[rs] = int32_t(slice);
                ++ts;
            }
    l.pps.loop_filter_across_tiles_enabled_flag = across_tiles;
    l.headers.assign(3, SliceSegmentHeader{});
    m.headers.clear();
    for (size_t s = 0; s < 3; ++s) {
        l.headers[s].slice_loop_filter_across_slices_enabled_flag = across_slices[s];
        m.headers.push_back(&l.headers[s]);
    }
    m.blocks.assign(size_t(m.geo.width4) * m.geo.height4, BlockInfo{});
    // Has to agree with the flags set below: it tells the filter whether there may be units to
    // leave alone.
    m.unfiltered_units = bypass;
    for (auto& b : m.blocks)
        if (bypass && rng() % 16 == 0) b.flags = block_flag::bypass;
    m.sao.assign(n, SaoParams{});
    std::uniform_int_distribution<int> offset(-7, 7);
    for (auto& p : m.sao)
        for (int c = 0; c < 3; ++c) {
            // About one component in five has no SAO, one in five uses band offsets (1) and three
            // in five use edge offsets (2), which have the most boundary rules to cover.
            p.type[c] = uint8_t(rng() % 5 == 0 ? 0 : rng() % 4 == 0 ? 1 : 2);
            p.band_position[c] = uint8_t(rng() % 32);
            p.eo_class[c] = uint8_t(rng() % 4);
            for (auto& o : p.offsets[c]) o = int16_t(offset(rng));
        }
    // The middle CTB row leaves Cb alone: the row below still reads its last line.
    for (uint32_t x = 0; x < m.geo.width_ctbs; ++x) m.sao[m.geo.width_ctbs + x].type[1] = 0;
}

// The sample SAO gives at (x, y) of component c, read from the deblocked plane d.
template <class Pixel>
int reference_sample(const Layout& l, const Plane& d, int c, int32_t x, int32_t y, int bit_depth) {
    // Reads pixels from d alone, never from filtered output, so the result does not depend on the
    // order in which samples are visited.
    const PictureMaps& m = l.maps;
    const int shift = c ? 1 : 0;
    const int v = d.row<Pixel>(uint32_t(y))[x];
    // The maps are addressed in luma samples, so chroma positions are doubled first: chroma (9, 3)
    // is looked up at (18, 6), in CTB column 1.
    const uint32_t rs = m.ctb_addr(uint32_t(x) << shift, uint32_t(y) << shift);
    const SaoParams& p = m.sao[rs];
    if (p.type[c] == 0 || (m.block(uint32_t(x) << shift, uint32_t(y) << shift).flags & block_flag::no_filter))
        return v;
    const int max = (1 << bit_depth) - 1;
    if (p.type[c] == 1) {
        // There are 32 bands, each 8 values wide at 8 bits and 32 at 10 bits, so a sample of 100
        // at 8 bits is in band 12. The four bands with offsets wrap round: from position 30 they
        // are 30, 31, 0 and 1.
        const int band = v >> (bit_depth - 5);
        for (int k = 0; k < 4; ++k)
            if (((p.band_position[c] + k) & 31) == band) return std::clamp(v + p.offsets[c][k], 0, max);
        return v;
    }
    // Neighbour pairs by class: left and right, above and below, then the two diagonals, with
    // class 3 taking upper right and lower left.
    static constexpr int h_pos[4][2] = {{-1, 1}, {0, 0}, {-1, 1}, {1, -1}};
    static constexpr int v_pos[4][2] = {{0, 0}, {-1, 1}, {-1, 1}, {-1, 1}};
    int edge = 2;
    for (int k = 0; k < 2; ++k) {
        const int32_t xn = x + h_pos[p.eo_class[c]][k], yn = y + v_pos[p.eo_class[c]][k];
        // A single neighbour outside the picture, or one barred by the slice or tile rules below,
        // leaves the sample unchanged; the other neighbour is not used alone.
        if (xn < 0 || yn < 0 || xn >= int32_t(d.width) || yn >= int32_t(d.height)) return v;
        const uint32_t nb = m.ctb_addr(uint32_t(xn) << shift, uint32_t(yn) << shift);
        if (m.slice_addr_rs[nb] != m.slice_addr_rs[rs]) {
            // The flag of whichever slice is decoded later decides, so the order compared must be
            // tile scan. CTB 2 (scan 6) comes after its diagonal neighbour CTB 5 (scan 3) although
            // its raster address is lower, and slice 1's flag applies, not slice 0's.
            const bool nb_earlier = m.ctb_rs_to_ts[nb] < m.ctb_rs_to_ts[rs];
            const uint32_t later = nb_earlier ? rs : nb;
            if (!m.headers[m.header_idx[later]]->slice_loop_filter_across_slices_enabled_flag) return v;
        }
        if (!l.pps.loop_filter_across_tiles_enabled_flag && m.tile_id[nb] != m.tile_id[rs]) return v;
        const int n = d.row<Pixel>(uint32_t(yn))[xn];
        // Counts from 0, below both neighbours, to 4, above both. With v = 50 and neighbours 52
        // and 50 the sum is 2 - 1 + 0 = 1, which selects offset 1; a sum of 2 means flat or a
        // slope and changes nothing.
        edge += (v > n) - (v < n);
    }
    static constexpr int offset_of_edge[5] = {0, 1, -1, 2, 3};
    const int k = offset_of_edge[edge];
    return k < 0 ? v : std::clamp(v + p.offsets[c][k], 0, max);
}

TEST(HevcSao, CtbRowsMatchThePerSampleRules) {
    // One generator runs through all 24 combinations, so adding or reordering cases changes the
    // data of those after them.
    std::mt19937 rng(61);
    for (const bool bypass : {true, false})
        for (const int bit_depth : {8, 10})
            for (const bool across_tiles : {false, true})
                for (const auto across_slices : {std::array{true, true, true}, std::array{false, true, false},
                                                 std::array{true, false, false}}) {
                    // px is used for its type alone, which selects the sample storage for the bit
                    // depth.
                    with_pixel(bit_depth, [&](auto px) {
                        using Pixel = decltype(px);
                        Layout l;
                        build(l, across_tiles, across_slices, bypass, rng);
                        HevcPicture pic;
                        pic.bit_depth = uint8_t(bit_depth);
                        std::array<Plane, 3> deblocked;
                        for (int c = 0; c < 3; ++c) {
                            const int shift = c ? 1 : 0;
                            pic.planes[size_t(c)].resize(width >> shift, height >> shift, sizeof(Pixel));
                            deblocked[size_t(c)].resize(width >> shift, height >> shift, sizeof(Pixel));
                            // Smooth areas with noise, so that every edge category and band occurs.
                            Plane& d = deblocked[size_t(c)];
                            // Patches of 5x3 samples step by 37 and wrap at the top of the range,
                            // and noise of -2 to 2 makes small peaks and valleys inside them. At 8
                            // bits the patch at x = 35, y = 0 has base 7 * 37 - 256 = 3.
                            for (uint32_t y = 0; y < d.height; ++y)
                                for (uint32_t x = 0; x < d.width; ++x)
                                    d.row<Pixel>(y)[x] = Pixel(std::clamp(int(((x / 5 + y / 3) * 37) % (1 << bit_depth)) +
                                                                          int(rng() % 5) - 2,
                                                                      0, (1 << bit_depth) - 1));
                            // Copies whole strides, padding included. This needs both planes to
                            // have the same layout, which the two equal resize calls above
                            // provide.
                            std::copy_n(d.row<Pixel>(0), size_t(d.stride) * d.height, pic.planes[size_t(c)].row<Pixel>(0));
                        }
                        sw::Workspace ws;
                        // Filters in place, one CTB row per call from the top, with one workspace
                        // for the whole picture. When a row is filtered the row above has already
                        // changed, yet the result must be as if its deblocked samples were still
                        // there.
                        for (uint32_t ry = 0; ry < l.maps.geo.height_ctbs; ++ry)
                            sao::filter_rows(l.maps, pic, l.pps, bit_depth, ws, ry, ry + 1);
                        for (int c = 0; c < 3; ++c) {
                            const Plane& d = deblocked[size_t(c)];
                            int mismatches = 0;
                            for (uint32_t y = 0; y < d.height; ++y)
                                for (uint32_t x = 0; x < d.width; ++x) {
                                    const int want = reference_sample<Pixel>(l, d, c, int32_t(x), int32_t(y), bit_depth);
                                    const int got = pic.planes[size_t(c)].row<Pixel>(y)[x];
                                    // Limits the report to three samples per plane; the counter
                                    // only moves when the values differ.
                                    if (want != got && mismatches++ < 3)
                                        ADD_FAILURE() << "bypass units " << bypass << " bit depth " << bit_depth
                                                      << " across tiles " << across_tiles
                                                      << " slices " << across_slices[0] << across_slices[1]
                                                      << across_slices[2] << " component " << c << " at " << x << "," << y
                                                      << ": " << got << " instead of " << want;
                                }
                        }
                    });
                }
}

}  // namespace
}  // namespace kwz::hevc
