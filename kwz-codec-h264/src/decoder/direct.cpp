#include "kwz-codec-h264/src/decoder/mvpred.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace kwz::h264::direct {
namespace {

Result<const MotionField*> colocated_field(MbCursor& m) {
    if (m.colocated) return m.colocated.get();
    if (!m.colocated_slot) return invalid("no co-located picture");
    m.colocated = m.colocated_slot->wait_peek();
    if (!m.colocated) return invalid("co-located picture was never decoded");
    return m.colocated.get();
}

struct Colocated {
    bool intra = true;
    MotionVector mv;
    int ref_idx = -1;
    int32_t ref_pic = -1;
};

// The co-located field has this picture's size, so the cursor's offsets address it too.
[[gnu::always_inline]] inline Colocated colocated_block(const MbCursor& m, const MotionField& col, int x4, int y4) {
    const size_t r = m.ref_at + static_cast<size_t>(y4 / 2) * 2 * m.width_mbs + x4 / 2;
    int list = col.ref_idx[0][r] >= 0 ? 0 : col.ref_idx[1][r] >= 0 ? 1 : -1;
    if (list < 0) return {};
    const size_t i = m.mv_at + static_cast<size_t>(y4) * 4 * m.width_mbs + x4;
    return {false, col.mv[list][i], col.ref_idx[list][r], col.ref_pic[list][r]};
}

// The 4x4 block whose co-located data block (x4, y4) uses.
std::pair<int, int> col_position(const MbCursor& m, int x4, int y4) {
    if (!m.sps->direct_8x8_inference_flag) return {x4, y4};
    return {(x4 / 2) * 3, (y4 / 2) * 3};
}

// Under direct_8x8_inference the four 4x4 blocks of an 8x8 block read the same co-located
// corner block, so each 8x8 block takes one vector.
int direct_step(const MbCursor& m) { return m.sps->direct_8x8_inference_flag ? 2 : 1; }

int16_t wrap16(int32_t v) { return static_cast<int16_t>(v); }

// A co-located block that counts as still: reference 0 and a vector within one quarter sample.
// Both tests always made (& rather than &&): which way a vector goes is data, and a branch on it
// mispredicts.
bool still_vector(MotionVector v) { return (static_cast<unsigned>(v.x + 1) <= 2) & (static_cast<unsigned>(v.y + 1) <= 2); }
bool still_block(const Colocated& cb) { return !cb.intra && cb.ref_idx == 0 && still_vector(cb.mv); }

// The still flags (bit k: 8x8 block k) of the four corner blocks direct_8x8_inference reads.
// Mostly the co-located macroblock predicts all four from list 0's first entry: then its four
// list-0 indices are one 16-bit zero a row and the vectors alone decide.
int still_corners(const MbCursor& m, const MotionField& col) {
    const size_t stride = 2 * m.width_mbs;
    const int8_t* ref = col.ref_idx[0].data() + m.ref_at;
    uint16_t top, bottom;
    std::memcpy(&top, ref, 2);
    std::memcpy(&bottom, ref + stride, 2);
    if ((top | bottom) == 0) {
        const MotionVector* mv = col.mv[0].data() + m.mv_at;
        const size_t last_row = 3 * 4 * m.width_mbs;
        return still_vector(mv[0]) | still_vector(mv[3]) << 1 | still_vector(mv[last_row]) << 2 |
               still_vector(mv[last_row + 3]) << 3;
    }
    int still = 0;
    for (int k = 0; k < 4; ++k) still |= still_block(colocated_block(m, col, 3 * (k & 1), 3 * (k >> 1))) << k;
    return still;
}

void spatial(MbCursor& m, const MotionField& col, int mask) {
    const mvpred::DirectNeighbours n = mvpred::predict_spatial_direct(m);
    int ref[2] = {n.ref[0], n.ref[1]};
    const Mv32* mvp = n.mv;
    bool zero = ref[0] < 0 && ref[1] < 0;
    if (zero) ref[0] = ref[1] = 0;
    // The co-located motion matters only to a list whose reference is 0.
    const bool read_col = !zero && !(*m.ref_list[1])[0].long_term && (ref[0] == 0 || ref[1] == 0);
    auto col_zero = [&](int x, int y) {
        if (!read_col) return false;
        auto [cx, cy] = col_position(m, x, y);
        return still_block(colocated_block(m, col, cx, cy));
    };
    auto set = [&](int x, int y, int width, bool still) {
        for (int list = 0; list < 2; ++list) {
            Mv32 mv;
            if (!(ref[list] < 0 || zero || (ref[list] == 0 && still))) mv = mvp[list];
            inter_mb::set_partition_mv(m, list, x, y, width, width, mv);
        }
    };
    const int step = direct_step(m);
    // A whole macroblock whose four corners agree takes one vector per list (the common case).
    if (mask == 15 && step == 2) {
        const int still = read_col ? still_corners(m, col) : 0;
        if (still == 0 || still == 15) {
            m.cur().mb_flags |= kMbSingleMotion;
            for (int list = 0; list < 2; ++list) inter_mb::set_partition_ref(m, list, 0, 0, 4, 4, ref[list]);
            set(0, 0, 4, still != 0);
            return;
        }
    }
    for (int k = 0; k < 4; ++k) {
        if (!((mask >> k) & 1)) continue;
        int x0 = 2 * (k & 1), y0 = 2 * (k >> 1);
        for (int list = 0; list < 2; ++list) inter_mb::set_partition_ref(m, list, x0, y0, 2, 2, ref[list]);
        for (int y = y0; y < y0 + 2; y += step)
            for (int x = x0; x < x0 + 2; x += step) set(x, y, step, col_zero(x, y));
    }
}

// The list-0 index a co-located block's reference maps to and its vector scaling (none when
// `plain`): one search and one division per reference, as the 8x8 blocks of a macroblock
// mostly share theirs.
struct TemporalScale {
    bool known = false;
    bool intra = true;  // for an intra co-located block, or for the reference `ref_pic`
    int32_t ref_pic = -1;
    int ref0 = 0;
    bool plain = true;
    int dist = 0;
};

TemporalScale temporal_scale(const MbCursor& m, const Colocated& corner) {
    const auto& l0 = *m.ref_list[0];
    TemporalScale s;
    s.known = true;
    s.intra = corner.intra;
    s.ref_pic = corner.ref_pic;
    if (!corner.intra) {
        for (size_t i = 0; i < l0.size(); ++i) {
            if (static_cast<int32_t>(l0[i].pic_id) == corner.ref_pic) {
                s.ref0 = static_cast<int>(i);
                break;
            }
        }
    }
    const SliceRef& p0 = l0[s.ref0];
    const SliceRef& p1 = (*m.ref_list[1])[0];
    s.plain = p1.poc == p0.poc || p0.long_term;
    if (!s.plain) {
        int tb = std::clamp(m.poc - p0.poc, -128, 127);
        int td = std::clamp(p1.poc - p0.poc, -128, 127);
        int tx = (16384 + std::abs(td / 2)) / td;
        s.dist = std::clamp((tb * tx + 32) >> 6, -1024, 1023);
    }
    return s;
}

void temporal(MbCursor& m, const MotionField& col, int mask) {
    const int step = direct_step(m);
    TemporalScale scale;
    for (int k = 0; k < 4; ++k) {
        if (!((mask >> k) & 1)) continue;
        int x0 = 2 * (k & 1), y0 = 2 * (k >> 1);
        auto [cx0, cy0] = col_position(m, x0, y0);
        Colocated corner = colocated_block(m, col, cx0, cy0);
        const bool same = scale.known && scale.intra == corner.intra && (corner.intra || scale.ref_pic == corner.ref_pic);
        if (!same) scale = temporal_scale(m, corner);
        const int ref0 = scale.ref0, dist = scale.dist;
        const bool plain = scale.plain;
        inter_mb::set_partition_ref(m, 0, x0, y0, 2, 2, ref0);
        inter_mb::set_partition_ref(m, 1, x0, y0, 2, 2, 0);
        for (int y = y0; y < y0 + 2; y += step) {
            for (int x = x0; x < x0 + 2; x += step) {
                auto [cx, cy] = col_position(m, x, y);
                Colocated cb = step == 2 ? corner : colocated_block(m, col, cx, cy);
                Mv32 col_mv{cb.mv.x, cb.mv.y};
                Mv32 mv0 = col_mv, mv1;
                if (!plain) {
                    mv0 = {(dist * col_mv.x + 128) >> 8, (dist * col_mv.y + 128) >> 8};
                    mv1 = {mv0.x - col_mv.x, mv0.y - col_mv.y};
                }
                inter_mb::set_partition_mv(m, 0, x, y, step, step, {wrap16(mv0.x), wrap16(mv0.y)});
                inter_mb::set_partition_mv(m, 1, x, y, step, step, {wrap16(mv1.x), wrap16(mv1.y)});
            }
        }
    }
}

}  // namespace

Result<void> predict_direct(MbCursor& m, int mask) {
    if (m.ref_list[0]->empty() || m.ref_list[1]->empty()) return invalid("direct prediction without reference lists");
    const MotionField* col;
    H264_TRY(col, colocated_field(m));
    if (col->width_mbs != m.width_mbs || col->height_mbs != m.height_mbs)
        return invalid("co-located picture has a different size");
    if (m.header->direct_spatial_mv_pred_flag) spatial(m, *col, mask);
    else temporal(m, *col, mask);
    // The whole macroblock's motion is written (nothing to clear first).
    if (mask == 15) m.motion_pending = false;
    return {};
}

}  // namespace kwz::h264::direct
