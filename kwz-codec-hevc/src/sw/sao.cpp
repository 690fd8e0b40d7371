#include "kwz-codec-hevc/src/sw/sao.h"

#include <algorithm>
#include <cstring>

#include "kwz-codec-hevc/src/sw/dsp.h"
#include "kwz-codec-hevc/src/sw/workspace.h"

namespace kwz::hevc::sao {

namespace {

constexpr int eo_offsets[4][2][2] = {{{-1, 0}, {1, 0}}, {{0, -1}, {0, 1}}, {{-1, -1}, {1, 1}}, {{1, -1}, {-1, 1}}};

// May edge offset of a sample in CTB rs use samples of the neighbouring CTB nb (clause 8.7.3)?
bool neighbour_usable(const PictureMaps& m, const Pps& pps, uint32_t rs, uint32_t nb) {
    if (m.slice_addr_rs[nb] != m.slice_addr_rs[rs]) {
        const bool nb_earlier = m.ctb_rs_to_ts[nb] < m.ctb_rs_to_ts[rs];
        const SliceSegmentHeader& own = *m.headers[m.header_idx[rs]];
        const SliceSegmentHeader& other = *m.headers[m.header_idx[nb]];
        if (nb_earlier && !own.slice_loop_filter_across_slices_enabled_flag) return false;
        if (!nb_earlier && !other.slice_loop_filter_across_slices_enabled_flag) return false;
    }
    return m.tile_id[nb] == m.tile_id[rs] || pps.loop_filter_across_tiles_enabled_flag;
}

// Puts back the deblocked samples of transquant-bypass and unfiltered PCM units in an area;
// src holds the area's deblocked samples from its top-left one, rows a plane stride apart.
void restore_unfiltered(const PictureMaps& m, Plane& plane, const uint16_t* src, int shift, uint32_t x0, uint32_t y0,
                        uint32_t w, uint32_t h) {
    const uint32_t unit = 4u >> shift;
    for (uint32_t y = y0; y < y0 + h; y += unit)
        for (uint32_t x = x0; x < x0 + w; x += unit) {
            if (!(m.block(x << shift, y << shift).flags & block_flag::no_filter)) continue;
            for (uint32_t j = y; j < std::min(y + unit, y0 + h); ++j)
                std::memcpy(plane.row(j) + x, src + size_t(j - y0) * plane.stride + (x - x0),
                            size_t(std::min(unit, x0 + w - x)) * 2);
        }
}

void edge_offset(const PictureMaps& m, const Pps& pps, const SaoParams& p, int ci, Plane& plane, const uint16_t* src,
                 uint32_t rx, uint32_t ry, uint32_t x0, uint32_t y0, uint32_t w, uint32_t h, int bit_depth) {
    const ptrdiff_t stride = plane.stride;
    // Which neighbouring areas edge offset may read; the picture edge also bounds the last,
    // partial CTB of a row or column.
    const uint32_t rs = ry * m.geo.width_ctbs + rx;
    const bool right_edge = x0 + w == plane.width, bottom_edge = y0 + h == plane.height;
    bool usable[3][3];
    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) {
            const int64_t nx = int64_t(rx) + dx, ny = int64_t(ry) + dy;
            usable[dy + 1][dx + 1] =
                !(dx == 1 && right_edge) && !(dy == 1 && bottom_edge) && nx >= 0 && ny >= 0 &&
                nx < int64_t(m.geo.width_ctbs) && ny < int64_t(m.geo.height_ctbs) &&
                ((dx == 0 && dy == 0) || neighbour_usable(m, pps, rs, uint32_t(ny) * m.geo.width_ctbs + uint32_t(nx)));
        }
    const int cls = p.eo_class[ci];
    const int ax = eo_offsets[cls][0][0], ay = eo_offsets[cls][0][1];
    const int bx = eo_offsets[cls][1][0], by = eo_offsets[cls][1][1];
    auto readable = [&](int32_t x, int32_t y) {
        const int ox = x < 0 ? -1 : x >= int32_t(w) ? 1 : 0;
        const int oy = y < 0 ? -1 : y >= int32_t(h) ? 1 : 0;
        return usable[oy + 1][ox + 1];
    };
    // The vector kernel takes the largest rectangle whose every read is allowed: a border column
    // or row joins it when all three neighbours on its side may be read (or the class reads
    // none of them). Mostly that is the whole CTB; the strips left over go sample by sample.
    auto side = [&](int oy, int ox) {
        return oy ? usable[oy + 1][0] && usable[oy + 1][1] && usable[oy + 1][2]
                  : usable[0][ox + 1] && usable[1][ox + 1] && usable[2][ox + 1];
    };
    const bool reads_x = cls != 1, reads_y = cls != 0;
    const uint32_t xa = !reads_x || side(0, -1) ? 0 : 1, xb = !reads_x || side(0, 1) ? w : w - 1;
    const uint32_t ya = !reads_y || side(-1, 0) ? 0 : 1, yb = !reads_y || side(1, 0) ? h : h - 1;
    const bool rect = xa < xb && ya < yb;
    if (rect)
        dsp::table().sao_edge(plane.row(y0 + ya) + x0 + xa, stride, src + ya * stride + xa, stride, int(xb - xa),
                              int(yb - ya), p.offsets[ci], cls, bit_depth);
    static constexpr int8_t category[5] = {0, 1, -1, 2, 3};
    const int max = (1 << bit_depth) - 1;
    auto one = [&](uint32_t x, uint32_t y) {
        const uint16_t* s = src + y * stride + x;
        uint16_t& out = plane.row(y0 + y)[x0 + x];
        if (!readable(int32_t(x) + ax, int32_t(y) + ay) || !readable(int32_t(x) + bx, int32_t(y) + by)) {
            out = s[0];
            return;
        }
        const int v = s[0], a = s[ay * stride + ax], b = s[by * stride + bx];
        const int k = category[2 + (v > a) - (v < a) + (v > b) - (v < b)];
        out = uint16_t(k < 0 ? v : std::clamp(v + p.offsets[ci][k], 0, max));
    };
    for (uint32_t y = 0; y < h; ++y) {
        if (rect && y >= ya && y < yb) {
            for (uint32_t x = 0; x < xa; ++x) one(x, y);
            for (uint32_t x = xb; x < w; ++x) one(x, y);
        } else {
            for (uint32_t x = 0; x < w; ++x) one(x, y);
        }
    }
}

void apply_ctb(const PictureMaps& m, const Pps& pps, HevcPicture& pic, sw::Workspace& ws, uint32_t rx, uint32_t ry,
               int ci, int bit_depth, bool has_unfiltered) {
    const SaoParams& p = m.sao[ry * m.geo.width_ctbs + rx];
    if (p.type[ci] == 0) return;
    Plane& plane = pic.planes[size_t(ci)];
    const int shift = ci ? 1 : 0;
    const uint32_t ctb = (1u << m.geo.ctb_log2) >> shift;
    const uint32_t x0 = rx * ctb, y0 = ry * ctb;
    const uint32_t w = std::min(ctb, plane.width - x0), h = std::min(ctb, plane.height - y0);
    // The row's deblocked samples start one line down in the line buffer.
    const uint16_t* src = ws.sao_rows[size_t(ci)].data() + plane.stride + x0;
    if (p.type[ci] == 1)
        dsp::table().sao_band(plane.row(y0) + x0, plane.stride, src, plane.stride, int(w), int(h), p.offsets[ci],
                              p.band_position[ci], bit_depth);
    else
        edge_offset(m, pps, p, ci, plane, src, rx, ry, x0, y0, w, h, bit_depth);
    if (has_unfiltered) restore_unfiltered(m, plane, src, shift, x0, y0, w, h);
}

// Keeps the last deblocked line of CTB row ry of one plane for the row below.
void keep_last_line(const PictureMaps& m, const Plane& plane, int ci, uint32_t ry, sw::Workspace& ws) {
    const uint32_t ctb = (1u << m.geo.ctb_log2) >> (ci ? 1 : 0);
    const uint32_t last = std::min((ry + 1) * ctb, plane.height) - 1;
    std::vector<uint16_t>& above = ws.sao_above[size_t(ci)];
    above.resize(plane.stride);
    std::copy(plane.row(last), plane.row(last + 1), above.begin());
}

// Fills the line buffer of CTB row ry of one plane with its deblocked samples before SAO writes
// them: the line above (kept from the row before), the row, and the line below. Small enough to
// stay in cache, unlike a copy of the whole picture.
void load_row_lines(const PictureMaps& m, const Plane& plane, int ci, uint32_t ry, sw::Workspace& ws) {
    const uint32_t ctb = (1u << m.geo.ctb_log2) >> (ci ? 1 : 0);
    const uint32_t y0 = ry * ctb, h = std::min(ctb, plane.height - y0);
    const uint32_t below = std::min(y0 + h + 1, plane.height);
    const size_t stride = plane.stride;
    std::vector<uint16_t>& rows = ws.sao_rows[size_t(ci)];
    const std::vector<uint16_t>& above = ws.sao_above[size_t(ci)];
    // Spare samples at the end, as a plane has, for vector loads of a row end.
    rows.resize((size_t(ctb) + 2) * stride + 64);
    if (y0 > 0) std::copy(above.begin(), above.end(), rows.begin());
    std::copy(plane.row(y0), plane.row(below), rows.begin() + ptrdiff_t(stride));
    keep_last_line(m, plane, ci, ry, ws);
}

}  // namespace

void filter_rows(const PictureMaps& maps, HevcPicture& pic, const Pps& pps, int bit_depth, sw::Workspace& ws,
                 uint32_t first, uint32_t end) {
    const uint32_t units = (1u << maps.geo.ctb_log2) >> 2;
    for (uint32_t ry = first; ry < std::min(end, maps.geo.height_ctbs); ++ry) {
        const auto row_blocks = maps.blocks.begin() + ptrdiff_t(size_t(ry) * units * maps.geo.width4);
        const auto row_end = maps.blocks.begin() + ptrdiff_t(size_t(std::min((ry + 1) * units, maps.geo.height4)) * maps.geo.width4);
        const bool has_unfiltered = maps.unfiltered_units && std::any_of(row_blocks, row_end, [](const BlockInfo& b) {
                                        return b.flags & block_flag::no_filter;
                                    });
        const auto row_sao = maps.sao.begin() + ptrdiff_t(ry * maps.geo.width_ctbs);
        for (int c = 0; c < 3; ++c) {
            // A row that leaves a plane alone needs only its last line kept for the next row.
            const bool any = std::any_of(row_sao, row_sao + maps.geo.width_ctbs,
                                         [c](const SaoParams& p) { return p.type[c] != 0; });
            if (any) load_row_lines(maps, pic.planes[size_t(c)], c, ry, ws);
            else keep_last_line(maps, pic.planes[size_t(c)], c, ry, ws);
        }
        for (uint32_t rx = 0; rx < maps.geo.width_ctbs; ++rx)
            for (int c = 0; c < 3; ++c) apply_ctb(maps, pps, pic, ws, rx, ry, c, bit_depth, has_unfiltered);
    }
}

}  // namespace kwz::hevc::sao
