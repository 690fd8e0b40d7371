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
// src holds the area's deblocked samples from its top-left one, rows src_stride apart.
template <class Pixel>
void restore_unfiltered(const PictureMaps& m, Plane& plane, const Pixel* src, ptrdiff_t src_stride, int shift,
                        uint32_t x0, uint32_t y0, uint32_t w, uint32_t h) {
    const uint32_t unit = 4u >> shift;
    for (uint32_t y = y0; y < y0 + h; y += unit)
        for (uint32_t x = x0; x < x0 + w; x += unit) {
            if (!(m.block(x << shift, y << shift).flags & block_flag::no_filter)) continue;
            for (uint32_t j = y; j < std::min(y + unit, y0 + h); ++j)
                std::memcpy(plane.row<Pixel>(j) + x, src + ptrdiff_t(j - y0) * src_stride + (x - x0),
                            size_t(std::min(unit, x0 + w - x)) * sizeof(Pixel));
        }
}

// A CTB's deblocked samples with the ring of neighbours edge offset reads, taken before SAO
// writes the CTB in place: small enough to stay in the first-level cache.
template <class Pixel>
struct CtbCopy {
    const Pixel* src;  // the CTB's top-left sample
    ptrdiff_t stride;
};

template <class Pixel>
void edge_offset(const PictureMaps& m, const Pps& pps, const SaoParams& p, int ci, Plane& plane, CtbCopy<Pixel> copy,
                 uint32_t rx, uint32_t ry, uint32_t x0, uint32_t y0, uint32_t w, uint32_t h, int bit_depth) {
    const ptrdiff_t stride = plane.stride, ss = copy.stride;
    const Pixel* src = copy.src;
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
        dsp::table<Pixel>().sao_edge(plane.row<Pixel>(y0 + ya) + x0 + xa, stride, src + ya * ss + xa, ss, int(xb - xa),
                              int(yb - ya), p.offsets[ci], cls, bit_depth);
    static constexpr int8_t category[5] = {0, 1, -1, 2, 3};
    const int max = (1 << bit_depth) - 1;
    auto one = [&](uint32_t x, uint32_t y) {
        const Pixel* s = src + y * ss + x;
        Pixel& out = plane.row<Pixel>(y0 + y)[x0 + x];
        if (!readable(int32_t(x) + ax, int32_t(y) + ay) || !readable(int32_t(x) + bx, int32_t(y) + by)) {
            out = s[0];
            return;
        }
        const int v = s[0], a = s[ay * ss + ax], b = s[by * ss + bx];
        const int k = category[2 + (v > a) - (v < a) + (v > b) - (v < b)];
        out = Pixel(k < 0 ? v : std::clamp(v + p.offsets[ci][k], 0, max));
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

// Copies n samples from column x of plane rows [y0, y1) to rows of dst a stride apart.
template <size_t N = 0, class Pixel>
void copy_rows(const Plane& plane, uint32_t x, uint32_t y0, uint32_t y1, Pixel* dst, ptrdiff_t stride,
               size_t n = N) {
    for (uint32_t y = y0; y < y1; ++y, dst += stride)
        std::memcpy(dst, plane.row<Pixel>(y) + x, (N ? N : n) * sizeof(Pixel));
}

// Copies CTB (x0, y0, w, h) of a plane with its ring of neighbours into the block buffer. The
// line above comes from the row before's kept line and the column left from the CTB before's
// kept column when SAO has already written them; the ring outside the plane stays unset, as
// edge offset never reads there.
template <class Pixel>
CtbCopy<Pixel> copy_ctb(const Plane& plane, const Pixel* above, const Pixel* left, uint32_t x0, uint32_t y0,
                        uint32_t w, uint32_t h, std::vector<uint16_t>& block) {
    const uint32_t xa = x0 ? x0 - 1 : 0, xb = std::min(x0 + w + 1, plane.width);
    const ptrdiff_t stride = ptrdiff_t(w) + 2;
    block.resize(size_t(stride) * (h + 2));
    Pixel* origin = reinterpret_cast<Pixel*>(block.data()) + stride + 1;  // sample (x0, y0)
    const size_t n = xb - xa;
    if (y0 > 0) std::copy_n(above + xa, n, origin - stride - (x0 - xa));
    const uint32_t below = std::min(y0 + h + 1, plane.height);
    Pixel* first = origin - (x0 - xa);
    // Rows of a whole CTB with both neighbours, the usual case, copy with a size known here.
    switch (n) {
        case 66: copy_rows<66>(plane, xa, y0, below, first, stride); break;
        case 34: copy_rows<34>(plane, xa, y0, below, first, stride); break;
        case 18: copy_rows<18>(plane, xa, y0, below, first, stride); break;
        default: copy_rows(plane, xa, y0, below, first, stride, n);
    }
    if (left)
        for (uint32_t y = 0; y < h; ++y) origin[ptrdiff_t(y) * stride - 1] = left[y];
    return {origin, stride};
}

// Applies SAO to component c of CTB row ry.
template <class Pixel>
void filter_plane_row(const PictureMaps& maps, Plane& plane, const Pps& pps, int c, uint32_t ry, int bit_depth,
                      bool has_unfiltered, sw::Workspace& ws) {
    const SaoParams* row_sao = maps.sao.data() + size_t(ry) * maps.geo.width_ctbs;
    const int shift = c ? 1 : 0;
    const uint32_t ctb = (1u << maps.geo.ctb_log2) >> shift;
    const uint32_t y0 = ry * ctb, h = std::min(ctb, plane.height - y0);
    // The row's last deblocked line, kept before SAO writes it, is the next row's line above.
    std::vector<uint16_t>& above = ws.sao_above[size_t(c)];
    std::vector<uint16_t>& last = ws.sao_last[size_t(c)];
    // The kept lines and column hold samples of the picture's type in words' room.
    last.resize(plane.width);
    std::copy_n(plane.row<Pixel>(y0 + h - 1), plane.width, reinterpret_cast<Pixel*>(last.data()));
    ws.sao_left.resize(h);
    Pixel* const left = reinterpret_cast<Pixel*>(ws.sao_left.data());
    bool left_kept = false;  // whether SAO wrote the CTB before, so its last column is kept
    for (uint32_t rx = 0; rx < maps.geo.width_ctbs; ++rx) {
        const SaoParams& p = row_sao[rx];
        if (p.type[c] == 0) {
            left_kept = false;
            continue;
        }
        const uint32_t x0 = rx * ctb, w = std::min(ctb, plane.width - x0);
        if (p.type[c] == 1 && !has_unfiltered) {
            // Band offset reads no neighbours: the CTB is filtered in place once its last
            // column is kept for the CTB after it.
            for (uint32_t y = 0; y < h; ++y) left[y] = plane.row<Pixel>(y0 + y)[x0 + w - 1];
            Pixel* at = plane.row<Pixel>(y0) + x0;
            dsp::table<Pixel>().sao_band(at, plane.stride, at, plane.stride, int(w), int(h), p.offsets[c],
                                  p.band_position[c], bit_depth);
            left_kept = true;
            continue;
        }
        const CtbCopy copy =
            copy_ctb(plane, reinterpret_cast<const Pixel*>(above.data()), left_kept ? left : nullptr, x0, y0, w, h,
                     ws.sao_block);
        if (p.type[c] == 1)
            dsp::table<Pixel>().sao_band(plane.row<Pixel>(y0) + x0, plane.stride, copy.src, copy.stride, int(w), int(h),
                                  p.offsets[c], p.band_position[c], bit_depth);
        else
            edge_offset(maps, pps, p, c, plane, copy, rx, ry, x0, y0, w, h, bit_depth);
        if (has_unfiltered) restore_unfiltered(maps, plane, copy.src, copy.stride, shift, x0, y0, w, h);
        for (uint32_t y = 0; y < h; ++y) left[y] = copy.src[ptrdiff_t(y) * copy.stride + w - 1];
        left_kept = true;
    }
    std::swap(above, last);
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
        with_pixel(bit_depth, [&](auto px) {
            for (int c = 0; c < 3; ++c)
                filter_plane_row<decltype(px)>(maps, pic.planes[size_t(c)], pps, c, ry, bit_depth, has_unfiltered, ws);
        });
    }
}

}  // namespace kwz::hevc::sao
