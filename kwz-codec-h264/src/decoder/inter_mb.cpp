/*
 * Parses the macroblock layer of inter macroblocks and fills in the motion of skipped ones. The
 * two read_inter_macroblock overloads wrap their entropy decoder in an adapter with a common set
 * of element readers, so one template, read_inter, holds the syntax order for both modes. Decoded
 * references and vectors go into the picture's motion field through the cursor, and later steps
 * read them back from there. References must therefore be stored before the vectors that depend on
 * them, and the coded block pattern, transform flag, QP delta and residual follow once the motion
 * is complete.
 */
#include "kwz-codec-h264/src/decoder/inter_mb.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "kwz-codec-h264/src/cavlc.h"
#include "kwz-codec-h264/src/decoder/cabac_syntax.h"
#include "kwz-codec-h264/src/decoder/entropy.h"

namespace kwz::h264::inter_mb {

// x and y count 4x4 blocks inside the macroblock, but references are stored per 8x8 block, two to
// a macroblock in each direction. Block (3, 2) thus reads the entry at ref_at + 2 * width_mbs + 1.
int ref_idx_at(const MbCursor& m, int list, int x, int y) {
    return m.motion->ref_idx[list][m.ref_at + (y / 2) * 2 * m.width_mbs + x / 2];
}

Result<void> skip_motion(MbCursor& m) {
    MbInfo& info = m.cur();
    if (m.slice_type == kSliceB) {
        info.mb_flags = kMbSkip | kMbDirect;
        info.direct8x8_mask = 15;
        H264_CHECK(direct::predict_direct(m, 15));
    } else {
        info.mb_flags = kMbSkip | kMbSingleMotion;
        m.clear_motion(2);
        set_partition_ref(m, 0, 0, 0, 4, 4, 0);
        set_partition_mv(m, 0, 0, 0, 4, 4, mvpred::predict_p_skip(m));
    }
    // A skipped macroblock carries no QP delta, so the state kept for the next one is reset as if
    // the delta had been zero.
    m.prev_qp_delta_nonzero = false;
    m.store_qp();
    return {};
}

namespace {

// Prediction lists of a partition: bit 0 list 0, bit 1 list 1; 0 for direct.
struct PartitionKind {
    int count;        // partitions
    int shape;        // 0 16x16, 1 16x8, 2 8x16
    uint8_t lists[2];
};

// Only for types without sub-macroblocks: P types 0 to 2 and B types 1 to 21. P types 1 and 2
// equal their shape code, and B types 1 to 3 equal their list mask. From B type 4 on, even types
// are 16x8 and odd ones 8x16, two per row of kPairs: type 9 gives pair 2, so 8x16 with list 0 on
// the left and list 1 on the right.
PartitionKind partition_kind(uint8_t slice_type, int mb_type) {
    if (slice_type == kSliceP) {
        if (mb_type == 0) return {1, 0, {1, 0}};
        return {2, mb_type, {1, 1}};
    }
    if (mb_type <= 3) return {1, 0, {static_cast<uint8_t>(mb_type), 0}};
    static constexpr uint8_t kPairs[9][2] = {{1, 1}, {2, 2}, {1, 2}, {2, 1}, {1, 3}, {2, 3}, {3, 1}, {3, 2}, {3, 3}};
    int pair = (mb_type - 4) / 2;
    return {2, mb_type % 2 == 0 ? 1 : 2, {kPairs[pair][0], kPairs[pair][1]}};
}

struct SubKind {
    uint8_t lists;  // 0 for direct
    int w, h;       // sub-partition size in 4x4 blocks
};

// Indexes its tables unchecked; read_inter rejects types above 3 (P) or 12 (B) before calling it.
SubKind sub_kind(uint8_t slice_type, int sub) {
    if (slice_type == kSliceP) {
        static constexpr SubKind kP[4] = {{1, 2, 2}, {1, 2, 1}, {1, 1, 2}, {1, 1, 1}};
        return kP[sub];
    }
    static constexpr SubKind kB[13] = {{0, 2, 2}, {1, 2, 2}, {2, 2, 2}, {3, 2, 2}, {1, 2, 1}, {1, 1, 2}, {2, 2, 1},
                                       {2, 1, 2}, {3, 2, 1}, {3, 1, 2}, {1, 1, 1}, {2, 1, 1}, {3, 1, 1}};
    return kB[sub];
}

// The element readers of the two entropy modes.
struct CavlcElements {
    BitReader& r;
    Result<int> sub_mb_type(MbCursor&) {
        uint32_t v;
        H264_TRY(v, r.read_ue());
        // The clamp keeps a huge code from turning negative as an int, which would slip past the
        // caller's upper-bound check and index the sub-type tables.
        return static_cast<int>(std::min<uint32_t>(v, 1000));
    }
    Result<uint32_t> ref_idx(MbCursor&, int, int, int, uint32_t n) { return cavlc::read_ref_idx(r, n); }
    Result<std::pair<int32_t, int32_t>> mvd(MbCursor&, int, int, int) {
        int32_t x, y;
        H264_TRY(x, r.read_se());
        H264_TRY(y, r.read_se());
        return std::pair{x, y};
    }
    Result<int> cbp(MbCursor&) {
        uint32_t code;
        H264_TRY(code, r.read_ue());
        if (code > 47) return invalid("coded_block_pattern codeNum out of range");
        return static_cast<int>(tables::cbp_inter[code]);
    }
    Result<bool> transform_8x8(MbCursor&) { return r.read_flag(); }
    Result<void> qp_delta(MbCursor& m) { return entropy::read_mb_qp_delta(m, r); }
    Result<void> residual(MbCursor& m, int cbp, bool t8) {
        CavlcBlocks blocks{r};
        return entropy::read_residual(m, blocks, false, cbp, t8, false);
    }
};

struct CabacElements {
    Cabac& e;
    Result<int> sub_mb_type(MbCursor& m) { return cabac_syntax::decode_sub_mb_type(e, m); }
    Result<uint32_t> ref_idx(MbCursor& m, int list, int x8, int y8, uint32_t n) {
        uint32_t v;
        H264_TRY(v, cabac_syntax::decode_ref_idx(e, m, list, x8, y8));
        // The index is checked here, before set_partition_ref uses it to look up the picture in
        // the reference list.
        if (v >= n) return invalid("ref_idx out of range");
        return v;
    }
    Result<std::pair<int32_t, int32_t>> mvd(MbCursor& m, int list, int x4, int y4) {
        const cabac_syntax::MvdPair d = cabac_syntax::decode_mvd(e, m, list, x4, y4);
        // The MVD decoder reports failure through a sentinel in x rather than through a Result, so
        // it is translated here.
        if (d.x == cabac_syntax::kMvdOutOfRange) return invalid("CABAC value out of range");
        return std::pair{d.x, d.y};
    }
    Result<int> cbp(MbCursor& m) { return cabac_syntax::decode_coded_block_pattern(e, m); }
    Result<bool> transform_8x8(MbCursor& m) { return cabac_syntax::decode_transform_8x8_flag(e, m) != 0; }
    Result<void> qp_delta(MbCursor& m) {
        int v;
        H264_TRY(v, cabac_syntax::decode_mb_qp_delta(e, m));
        return entropy::apply_qp_delta(m, v);
    }
    Result<void> residual(MbCursor& m, int cbp, bool t8) {
        CabacBlocks blocks{e};
        return entropy::read_residual(m, blocks, false, cbp, t8, false);
    }
};

// Returns the reference index of an 8x8 position, taking bits from the stream only when there is a
// choice. With one entry, or with `read` false, the index is inferred as 0. An empty list is an
// error even then, because storing index 0 would look up a picture that does not exist.
template <class E>
Result<uint32_t> ref_for(MbCursor& m, E& el, int list, int x8, int y8, bool read) {
    uint32_t n = static_cast<uint32_t>(m.ref_list[list]->size());
    if (n == 0) return invalid("ref_idx out of range");
    if (n == 1 || !read) return 0u;
    return el.ref_idx(m, list, x8, y8, n);
}

// Reads one vector difference, adds the prediction and stores the sum over the w x h blocks. The
// partition's reference must already be in the motion field, since it is read back from there to
// drive the prediction.
template <class E>
Result<void> read_mvd(MbCursor& m, E& el, int list, int x, int y, int w, int h, int shape) {
    std::pair<int32_t, int32_t> d;
    H264_TRY(d, el.mvd(m, list, x, y));
    const auto [dx, dy] = d;
    int ref = ref_idx_at(m, list, x, y);
    Mv32 p = mvpred::predict_mv(m, list, ref, x, y, w, shape);
    // The sum is narrowed to 16 bits and wraps: 32767 + 2 is stored as -32767.
    set_partition_mv(m, list, x, y, w, h, {static_cast<int16_t>(p.x + dx), static_cast<int16_t>(p.y + dy)});
    // Widening to 64 bits first keeps abs defined for the most negative 32-bit value; the
    // magnitude then saturates at 255 to fit a byte.
    uint8_t ax = static_cast<uint8_t>(std::min<int64_t>(std::abs(int64_t{dx}), 255));
    uint8_t ay = static_cast<uint8_t>(std::min<int64_t>(std::abs(int64_t{dy}), 255));
    // A row of a partition's (x, y) pairs at once: 2, 4 or 8 bytes, each a copy of constant size
    // (one of a variable size is a call to memcpy).
    const uint64_t pairs = (ax | uint64_t{ay} << 8) * 0x0001000100010001ull;
    for (int j = y; j < y + h; ++j) {
        uint8_t* row = m.mvd_abs[list][4 * j + x];
        if (w == 4) std::memcpy(row, &pairs, 8);
        else if (w == 2) std::memcpy(row, &pairs, 4);
        else std::memcpy(row, &pairs, 2);
    }
    return {};
}

// Keeps the bitstream's order: sub-types if present, then the references of list 0 and list 1,
// then the vector differences of list 0 and list 1, then the pattern, transform flag, QP delta and
// residual. Reordering any of these reads would desynchronise the parser.
template <class E>
Result<void> read_inter(MbCursor& m, E& el, int mb_type) {
    MbInfo& info = m.cur();
    bool b_slice = m.slice_type == kSliceB;
    // Tracks whether an 8x8 transform may be signalled: no partition may be smaller than 8x8, and
    // direct blocks qualify only with direct_8x8_inference_flag set.
    bool eligible = true;
    // Direct 16x16 writes both lists in full; the other types may leave blocks of a list out
    // (P ones all of list 1, and any type the blocks after a partition that fails to read).
    if (!b_slice || mb_type != 0) m.clear_motion();
    if (b_slice && mb_type == 0) {
        info.mb_flags |= kMbDirect;
        info.direct8x8_mask = 15;
        H264_CHECK(direct::predict_direct(m, 15));
        eligible = m.sps->direct_8x8_inference_flag;
    } else if ((!b_slice && mb_type >= 3) || (b_slice && mb_type == 22)) {
        int sub[4];
        for (int k = 0; k < 4; ++k) {
            H264_TRY(sub[k], el.sub_mb_type(m));
            if (sub[k] > (b_slice ? 12 : 3)) return invalid("sub_mb_type out of range");
        }
        uint8_t direct_mask = 0;
        // One bit per direct block: blocks 0 and 3 direct give a mask of 9.
        for (int k = 0; k < 4; ++k)
            if (b_slice && sub[k] == 0) direct_mask |= 1 << k;
        // P type 4 sends no reference indices; they are all taken as 0.
        bool ref0 = !b_slice && mb_type == 4;
        for (int list = 0; list < 2; ++list) {
            for (int k = 0; k < 4; ++k) {
                SubKind s = sub_kind(m.slice_type, sub[k]);
                if (!(s.lists & (1 << list))) continue;
                uint32_t idx;
                H264_TRY(idx, ref_for(m, el, list, k & 1, k >> 1, !ref0));
                set_partition_ref(m, list, 2 * (k & 1), 2 * (k >> 1), 2, 2, static_cast<int>(idx));
            }
        }
        info.direct8x8_mask = direct_mask;
        // Direct blocks get their motion before the loop below, so it is already in the field when
        // the coded blocks' vectors are predicted.
        if (direct_mask) H264_CHECK(direct::predict_direct(m, direct_mask));
        for (int list = 0; list < 2; ++list) {
            for (int k = 0; k < 4; ++k) {
                SubKind s = sub_kind(m.slice_type, sub[k]);
                if (!(s.lists & (1 << list))) continue;
                int x0 = 2 * (k & 1), y0 = 2 * (k >> 1);
                // Sub-partitions go in raster order within their 8x8 block. Block 3 split into 8x4
                // halves visits (2, 2), then (2, 3).
                for (int y = y0; y < y0 + 2; y += s.h)
                    for (int x = x0; x < x0 + 2; x += s.w) H264_CHECK(read_mvd(m, el, list, x, y, s.w, s.h, 0));
            }
        }
        for (int k = 0; k < 4; ++k) {
            SubKind s = sub_kind(m.slice_type, sub[k]);
            bool ok = s.lists == 0 ? m.sps->direct_8x8_inference_flag : (s.w == 2 && s.h == 2);
            eligible = eligible && ok;
        }
    } else {
        PartitionKind p = partition_kind(m.slice_type, mb_type);
        if (p.count == 1) info.mb_flags |= kMbSingleMotion;
        // Positions and sizes are in 4x4 blocks: part 1 of an 8x16 split is x = 2, y = 0, w = 2, h
        // = 4.
        auto geometry = [&](int part, int& x, int& y, int& w, int& h) {
            x = p.shape == 2 ? 2 * part : 0;
            y = p.shape == 1 ? 2 * part : 0;
            w = p.shape == 2 ? 2 : 4;
            h = p.shape == 1 ? 2 : 4;
        };
        // All references are stored before any vector is read, as the syntax demands and as
        // read_mvd relies on. A partition absent from a list keeps what clear_motion left there.
        for (int list = 0; list < 2; ++list) {
            for (int part = 0; part < p.count; ++part) {
                if (!(p.lists[part] & (1 << list))) continue;
                int x, y, w, h;
                geometry(part, x, y, w, h);
                uint32_t idx;
                H264_TRY(idx, ref_for(m, el, list, x / 2, y / 2, true));
                set_partition_ref(m, list, x, y, w, h, static_cast<int>(idx));
            }
        }
        for (int list = 0; list < 2; ++list) {
            for (int part = 0; part < p.count; ++part) {
                if (!(p.lists[part] & (1 << list))) continue;
                int x, y, w, h;
                geometry(part, x, y, w, h);
                H264_CHECK(read_mvd(m, el, list, x, y, w, h, p.shape));
            }
        }
    }
    m.finish_mvd();
    int cbp;
    H264_TRY(cbp, el.cbp(m));
    info.cbp = static_cast<uint8_t>(cbp);
    bool t8 = false;
    // The low four bits of the pattern are the luma 8x8 blocks. With none of them coded the flag
    // is not in the stream, and reading it would consume bits of the next element.
    if ((cbp & 15) && m.pps->transform_8x8_mode_flag && eligible) {
        H264_TRY(t8, el.transform_8x8(m));
        if (t8) info.mb_flags |= kMbTransform8x8;
    }
    // An empty pattern means that neither a QP delta nor a residual follows, so the QP carries
    // over unchanged.
    if (cbp == 0) {
        m.prev_qp_delta_nonzero = false;
    } else {
        H264_CHECK(el.qp_delta(m));
        H264_CHECK(el.residual(m, cbp, t8));
    }
    m.store_qp();
    m.flush_coefficients();
    return {};
}

}  // namespace

Result<void> read_inter_macroblock(MbCursor& m, BitReader& r, int mb_type) {
    CavlcElements el{r};
    return read_inter(m, el, mb_type);
}

Result<void> read_inter_macroblock(MbCursor& m, Cabac& e, int mb_type) {
    CabacElements el{e};
    return read_inter(m, el, mb_type);
}

}  // namespace kwz::h264::inter_mb
