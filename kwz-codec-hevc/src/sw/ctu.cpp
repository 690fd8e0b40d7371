/*
 * Decodes the data of one slice segment into the picture and the picture's maps.
 * decode_slice_segment removes the emulation prevention bytes, has segment_context gather the QP,
 * scaling and motion inputs in a CtuContext, then walks the CTBs in tile scan, choosing for each
 * where its CABAC contexts come from. decode_ctu works out the neighbours' availability, reads the
 * SAO parameters and descends into the coding quadtree. State that outlives a segment sits in
 * PictureMaps (slice addresses, wavefront contexts) and in DependentSliceStore, so a dependent
 * segment has to be decoded after the one it continues.
 */
#include "kwz-codec-hevc/src/sw/ctu.h"

#include <algorithm>
#include <cstring>

#include "kwz-codec-hevc/src/sw/workspace.h"

namespace kwz::hevc::ctu {

int init_type(const SliceSegmentHeader& sh) {
    if (sh.slice_type == SliceI) return 0;
    if (sh.slice_type == SliceP) return sh.cabac_init_flag ? 2 : 1;
    return sh.cabac_init_flag ? 1 : 2;
}

namespace {

// Tiles are numbered row by row, so the id modulo the number of columns is the tile's column; with
// 3 columns, tile 4 lies in column 1. col_bd holds one boundary more than there are columns.
uint32_t tile_column_start(const PictureMaps& m, uint32_t rs) {
    const uint32_t cols = uint32_t(m.col_bd.size() - 1);
    return m.col_bd[m.tile_id[rs] % cols];
}

// Flattens the reference lists into the context's fixed arrays, capped at their 16 entries.
// no_backward_pred starts true and falls at the first reference whose POC is above the current
// picture's, so it also stays true when both lists are empty.
void set_motion_inputs(CtuContext& c, const DecodeInput& input, const SliceUnit& unit) {
    const SliceSegmentHeader& sh = c.sh;
    c.poc = input.poc;
    c.no_backward_pred = true;
    for (int l = 0; l < 2; ++l) {
        c.num_ref[l] = int(std::min<size_t>(unit.ref_list[l].size(), 16));
        for (int i = 0; i < c.num_ref[l]; ++i) {
            const RefPictureEntry& e = input.refs[unit.ref_list[l][size_t(i)]];
            c.ref_poc[l][i] = e.poc;
            c.ref_pos[l][i] = unit.ref_list[l][size_t(i)];
            c.ref_long_term[l][i] = e.marking == 2;
            c.ref_pic[l][i] = e.picture.get();
            if (e.poc > c.poc) c.no_backward_pred = false;
        }
    }
    c.collocated = nullptr;
    if (sh.slice_temporal_mvp_enabled_flag && sh.slice_type != SliceI) {
        // The collocated picture comes from list 1 just for a B slice with collocated_from_l0_flag
        // off. An index past the end of the list leaves the pointer null instead of picking an
        // entry that was not filled.
        const int list = sh.slice_type == SliceB && !sh.collocated_from_l0_flag ? 1 : 0;
        if (sh.collocated_ref_idx < c.num_ref[list]) c.collocated = c.ref_pic[list][sh.collocated_ref_idx];
    }
}

// Availability of the CTB (dx, dy) away to the CTB at raster address rs, (rx, ry): decoded
// before it in the same slice and tile, from the CTB maps, as z-scan availability gives it for
// any of its positions without the look-ups in the large z-order map.
bool ctb_available(const PictureMaps& m, uint32_t rs, uint32_t rx, uint32_t ry, int dx, int dy) {
    // Signed 64-bit sums let a step left of column 0 or above row 0 come out as -1 and fail the
    // range test instead of wrapping around.
    const int64_t nx = int64_t(rx) + dx, ny = int64_t(ry) + dy;
    if (nx < 0 || ny < 0 || nx >= m.geo.width_ctbs || ny >= m.geo.height_ctbs) return false;
    const size_t cn = size_t(ny) * m.geo.width_ctbs + size_t(nx);
    // An address of -1 means no slice has claimed that CTB. The current CTB's own slice address
    // must be written before this runs, as the comparison reads it.
    return m.ctb_rs_to_ts[cn] < m.ctb_rs_to_ts[rs] && m.slice_addr_rs[cn] != -1 &&
           m.slice_addr_rs[cn] == m.slice_addr_rs[rs] && m.tile_id[cn] == m.tile_id[rs];
}

}  // namespace

// Entry point offsets count bytes of the escaped NAL unit, so the sum of offsets 0 to j is taken
// there and then reduced by the bytes removed before it. With data starting at 10, offsets 100 and
// 50 and j = 1 the sum is 160; if bytes 40 and 120 were removed, the result is 158. A j past the
// last offset is held to the last.
std::optional<uint64_t> entry_point(const CtuContext& c, size_t j) {
    const auto& points = c.sh.entry_points;
    uint64_t escaped = c.sh.data_offset_escaped;
    if (!points.empty())
        for (size_t i = 0; i <= std::min(j, points.size() - 1); ++i) escaped += points[i];
    // The binary search relies on the removed positions being in ascending order; its index is the
    // number of bytes removed before the entry point.
    const uint64_t before = uint64_t(std::lower_bound(c.removed.begin(), c.removed.end(), escaped) - c.removed.begin());
    const uint64_t unescaped = escaped - before;
    if (unescaped > c.data.size()) return std::nullopt;
    return unescaped;
}

const uint8_t* ScalingFactors::get(int log2_size, int matrix_id) const {
    switch (log2_size) {
        case 2: return m4[size_t(matrix_id)].data();
        case 3: return m8[size_t(matrix_id)].data();
        case 4: return m16[size_t(matrix_id)].data();
        default: return m32[matrix_id >= 3 ? 1 : 0].data();
    }
}

// The lists come in scan order and are laid out here in raster order. The 16x16 and 32x32 matrices
// are stored as 64 values, each spread over a 2x2 or 4x4 square: for 16x16, the value at column 3,
// row 2 fills columns 6 to 7 of rows 4 to 5.
ScalingFactors derive_scaling_factors(const HevcScalingLists& lists) {
    ScalingFactors f;
    for (int m = 0; m < 6; ++m) {
        for (int i = 0; i < 16; ++i) {
            const auto p = tables::scan4x4[0][size_t(i)];
            f.m4[size_t(m)][size_t(p.y * 4 + p.x)] = lists.lists[0][size_t(m)][size_t(i)];
        }
        for (int i = 0; i < 64; ++i) {
            const auto p = tables::scan8x8[0][size_t(i)];
            f.m8[size_t(m)][size_t(p.y * 8 + p.x)] = lists.lists[1][size_t(m)][size_t(i)];
            for (int dy = 0; dy < 2; ++dy)
                for (int dx = 0; dx < 2; ++dx)
                    f.m16[size_t(m)][size_t((p.y * 2 + dy) * 16 + p.x * 2 + dx)] = lists.lists[2][size_t(m)][size_t(i)];
        }
        // The DC factor is coded apart from the list, and must be written after the spreading
        // loop, which also fills position 0.
        f.m16[size_t(m)][0] = lists.dc[2][size_t(m)];
    }
    for (int k = 0; k < 2; ++k) {
        // The two 32x32 matrices sit at places 0 and 3 of the six in the lists.
        const size_t m = size_t(k * 3);
        for (int i = 0; i < 64; ++i) {
            const auto p = tables::scan8x8[0][size_t(i)];
            for (int dy = 0; dy < 4; ++dy)
                for (int dx = 0; dx < 4; ++dx)
                    f.m32[size_t(k)][size_t((p.y * 4 + dy) * 32 + p.x * 4 + dx)] = lists.lists[3][m][size_t(i)];
        }
        f.m32[size_t(k)][0] = lists.dc[3][m];
    }
    return f;
}

// qp_y becomes the previous QP for the next quantization group even when the map needs no change.
// The early return depends on coding_unit having set qp_y_stored to the value it wrote into these
// records.
void CtuContext::store_qp(uint32_t x, uint32_t y, uint32_t size) {
    qp_y_prev = qp_y;
    if (qp_y == qp_y_stored) return;
    const uint32_t w4 = maps.geo.width4;
    const uint32_t x_end = std::min((x + size) >> 2, w4), y_end = std::min((y + size) >> 2, maps.geo.height4);
    // Locals: a store through the byte-sized field may alias anything, so members would be
    // read again for every unit.
    BlockInfo* const blocks = maps.blocks.data();
    const int8_t qp = int8_t(qp_y);
    for (uint32_t j = y >> 2; j < y_end; ++j)
        for (uint32_t i = x >> 2; i < x_end; ++i) blocks[size_t(j) * w4 + i].qp_y = qp;
}

// Needs the availability flags decode_ctu sets. A merge flag is read from the bitstream just when
// that neighbour is available, so the order of the tests in each condition matters; a merge copies
// the parameters of all three components.
void parse_sao(CtuContext& c, uint32_t rx, uint32_t ry) {
    PictureMaps& m = c.maps;
    const uint32_t rs = ry * m.geo.width_ctbs + rx;
    if (c.ctb_left_available && c.cabac.decode_decision(c.ctx[ctx::sao_merge])) {
        m.sao[rs] = m.sao[rs - 1];
        return;
    }
    if (c.ctb_up_available && c.cabac.decode_decision(c.ctx[ctx::sao_merge])) {
        m.sao[rs] = m.sao[rs - m.geo.width_ctbs];
        return;
    }
    SaoParams p;
    // Largest offset magnitude: 7 at 8 bits, 31 at 10 bits and above.
    const int c_max = (1 << (std::min(c.bit_depth, 10) - 5)) - 1;
    for (int ci = 0; ci < 3; ++ci) {
        if ((ci == 0 && !c.sh.slice_sao_luma_flag) || (ci > 0 && !c.sh.slice_sao_chroma_flag)) continue;
        if (ci == 2) {
            // Cr takes its type and edge class from Cb and reads just its own offsets and band
            // position.
            p.type[2] = p.type[1];
            p.eo_class[2] = p.eo_class[1];
        } else if (!c.cabac.decode_decision(c.ctx[ctx::sao_type_idx])) {
            p.type[ci] = 0;
        } else {
            p.type[ci] = c.cabac.decode_bypass() ? 2 : 1;
        }
        if (p.type[ci] == 0) continue;
        int abs[4];
        for (int& a : abs) {
            a = 0;
            while (a < c_max && c.cabac.decode_bypass()) ++a;
        }
        if (p.type[ci] == 1) {
            // In band offset the signs follow all four magnitudes, and a zero magnitude has no
            // sign bit.
            for (int i = 0; i < 4; ++i) p.offsets[ci][i] = int16_t(abs[i] && c.cabac.decode_bypass() ? -abs[i] : abs[i]);
            p.band_position[ci] = uint8_t(c.cabac.decode_bypass_bits(5));
        } else {
            // Edge offsets carry no signs: the first two are positive and the last two negative by
            // definition.
            p.offsets[ci][0] = int16_t(abs[0]);
            p.offsets[ci][1] = int16_t(abs[1]);
            p.offsets[ci][2] = int16_t(-abs[2]);
            p.offsets[ci][3] = int16_t(-abs[3]);
            if (ci < 2) p.eo_class[ci] = uint8_t(c.cabac.decode_bypass_bits(2));
        }
    }
    m.sao[rs] = p;
}

const ScalingFactors* scaling_factors(const Sps& sps, const Pps& pps, ScalingFactors& out) {
    if (!sps.scaling_list_enabled_flag) return nullptr;
    // Lists in the PPS override those in the SPS, and the defaults serve when neither has any. The
    // result points into `out`, which must therefore live as long as the contexts that use it.
    const HevcScalingLists lists = pps.scaling_lists   ? *pps.scaling_lists
                                   : sps.scaling_lists ? *sps.scaling_lists
                                                       : default_scaling_lists();
    out = derive_scaling_factors(lists);
    return &out;
}

CtuContext segment_context(PictureMaps& maps, HevcPicture& pic, const DecodeInput& input, const SliceUnit& unit,
                           uint16_t slice_idx, Scratch& scratch, sw::Workspace& ws, const ScalingFactors* scaling) {
    const Sps& sps = *input.sps;
    const Pps& pps = *input.pps;
    const SliceSegmentHeader& sh = *unit.header;
    CtuContext c{sps, pps, sh, maps, pic, scratch, ws.data, ws.removed, Cabac(ws.data)};
    // Clears whatever an earlier use left, since the scratch block has to be all zero before a
    // block's levels are read into it.
    std::memset(scratch.coeffs, 0, sizeof(scratch.coeffs));
    c.scaling = scaling;
    c.cabac.init_at(sh.data_offset_unescaped);
    set_motion_inputs(c, input, unit);
    c.bit_depth = sps.bit_depth_luma;
    const int qp_bd_offset = 6 * (c.bit_depth - 8);
    // The lower bound falls by 6 for each bit above 8: a sum of -4 is clamped to 0 at 8 bits but
    // kept at 10 bits, where the range begins at -12.
    c.slice_qp = std::clamp(26 + pps.init_qp_minus26 + sh.slice_qp_delta, -qp_bd_offset, 51);
    c.qp_y_prev = c.qp_y = c.qp_y_pred = c.slice_qp;
    // Size of a quantization group: 64x64 CTBs (log2 6) with a depth of 2 give 16x16 groups (log2
    // 4).
    c.log2_min_cu_qp_delta_size = sps.ctb_log2_size - pps.diff_cu_qp_delta_depth;
    c.slice_idx = slice_idx;
    return c;
}

Result<bool> decode_ctu(CtuContext& c, uint32_t rs, sw::RowFilter* rows) {
    PictureMaps& maps = c.maps;
    const SliceSegmentHeader& sh = c.sh;
    const uint32_t x_ctb = c.ctb_x << c.sps.ctb_log2_size, y_ctb = c.ctb_y << c.sps.ctb_log2_size;
    c.ctb_left_available = ctb_available(maps, rs, c.ctb_x, c.ctb_y, -1, 0);
    c.ctb_up_available = ctb_available(maps, rs, c.ctb_x, c.ctb_y, 0, -1);
    c.ctb_up_left_available = ctb_available(maps, rs, c.ctb_x, c.ctb_y, -1, -1);
    c.ctb_up_right_available = ctb_available(maps, rs, c.ctb_x, c.ctb_y, 1, -1);
    if (sh.slice_sao_luma_flag || sh.slice_sao_chroma_flag)
        parse_sao(c, c.ctb_x, c.ctb_y);
    else
        maps.sao[rs] = SaoParams{};
    if (auto r = coding_quadtree(c, x_ctb, y_ctb, c.sps.ctb_log2_size, 0); !r) return std::unexpected(r.error());
    // The row filter hears of the CTB once its samples and maps are complete, and its error ends
    // the segment.
    if (rows)
        if (auto r = rows->ctb_done(rs); !r) return std::unexpected(r.error());
    return c.cabac.decode_terminate();
}

Result<void> decode_slice_segment(PictureMaps& maps, HevcPicture& pic, const DecodeInput& input,
                                  const SliceUnit& unit, uint16_t slice_idx, DependentSliceStore& store,
                                  sw::Workspace& ws) {
    const Sps& sps = *input.sps;
    const Pps& pps = *input.pps;
    const SliceSegmentHeader& sh = *unit.header;
    // Must come before segment_context, which positions the CABAC decoder inside ws.data.
    remove_emulation_prevention(unit.nal, ws.data, ws.removed);
    CtuContext c = segment_context(maps, pic, input, unit, slice_idx, *ws.scratch, ws,
                                   scaling_factors(sps, pps, ws.scaling));

    int32_t slice_addr;
    if (sh.dependent_slice_segment_flag) {
        // A dependent segment belongs to the slice of the last independent one, so taking over its
        // address keeps CTBs available across the segment boundary.
        slice_addr = maps.last_independent_slice_addr;
    } else {
        slice_addr = int32_t(sh.slice_segment_address);
        maps.last_independent_slice_addr = slice_addr;
    }
    const uint32_t n_ctbs = maps.geo.width_ctbs * maps.geo.height_ctbs;
    uint32_t ts = maps.ctb_rs_to_ts[sh.slice_segment_address];
    const uint32_t first_ts = ts;
    const int type = init_type(sh);
    size_t subset = 0;
    for (;;) {
        const uint32_t rs = maps.ctb_ts_to_rs[ts];
        c.ctb_x = rs % maps.geo.width_ctbs;
        c.ctb_y = rs / maps.geo.width_ctbs;
        const uint32_t x_ctb = c.ctb_x << sps.ctb_log2_size, y_ctb = c.ctb_y << sps.ctb_log2_size;
        maps.slice_addr_rs[rs] = slice_addr;
        maps.header_idx[rs] = slice_idx;

        const uint32_t col_start = tile_column_start(maps, rs);
        // The first CTB of a tile starts from fresh contexts even in a dependent segment. Testing
        // ts == 0 first keeps ts - 1 from wrapping.
        if (ts == 0 || maps.tile_id[rs] != maps.tile_id[maps.ctb_ts_to_rs[ts - 1]]) {
            Cabac::init_contexts(c.ctx, type, c.slice_qp);
            c.qp_y_prev = c.slice_qp;
        } else if (pps.entropy_coding_sync_enabled_flag && c.ctb_x == col_start) {
            // With wavefronts, a row in a tile starts from the contexts saved after the second CTB
            // of the row above, provided the CTB above right is available; otherwise it starts
            // afresh. QP prediction restarts from the slice QP either way.
            const int32_t size = int32_t(sps.ctb_size());
            if (maps.wpp_stored &&
                maps.zscan_available(int32_t(x_ctb), int32_t(y_ctb), int32_t(x_ctb) + size, int32_t(y_ctb) - size))
                c.ctx = maps.wpp_states;
            else
                Cabac::init_contexts(c.ctx, type, c.slice_qp);
            c.qp_y_prev = c.slice_qp;
        } else if (ts == first_ts) {
            // A dependent segment that starts in the middle of a row carries on with the contexts
            // and QP the previous segment ended with.
            if (sh.dependent_slice_segment_flag && store.stored) {
                c.ctx = store.states;
                c.qp_y_prev = store.qp_y;
            } else {
                Cabac::init_contexts(c.ctx, type, c.slice_qp);
                if (sh.dependent_slice_segment_flag) c.qp_y_prev = store.qp_y;
            }
        }

        const auto end = decode_ctu(c, rs, ws.rows);
        if (!end) return std::unexpected(end.error());
        const bool end_of_segment = *end;
        // The second CTB of a row in the tile has just been decoded, so its contexts are kept for
        // the start of the next row.
        if (pps.entropy_coding_sync_enabled_flag && c.ctb_x == col_start + 1) {
            maps.wpp_states = c.ctx;
            maps.wpp_stored = true;
        }
        if (end_of_segment) {
            if (pps.dependent_slice_segments_enabled_flag) {
                store.stored = true;
                store.states = c.ctx;
            }
            store.qp_y = c.qp_y_prev;
            return {};
        }
        // The last CTB of the picture has to carry the end flag; going on would index past the
        // maps.
        if (++ts >= n_ctbs) return invalid("slice data runs past the picture");
        const uint32_t next_rs = maps.ctb_ts_to_rs[ts];
        const bool new_tile = pps.tiles_enabled_flag && maps.tile_id[next_rs] != maps.tile_id[rs];
        const bool new_row = pps.entropy_coding_sync_enabled_flag &&
                             next_rs % maps.geo.width_ctbs == tile_column_start(maps, next_rs);
        if (new_tile || new_row) {
            // A new tile, or a new row with wavefronts, begins a new substream: the end bit closes
            // the old one, then CABAC restarts at the entry point. The first such change in a
            // segment uses subset 0.
            if (!c.cabac.decode_terminate()) return invalid("end_of_subset_one_bit is not 1");
            const auto at = entry_point(c, subset++);
            if (!at) return invalid("entry point outside the slice data");
            c.cabac.init_at(*at);
            if (c.cabac.overrun_bits() > 23) return unexpected_end();
        } else if (c.cabac.overran()) {
            return unexpected_end();
        }
    }
}

}  // namespace kwz::hevc::ctu
