#include "kwz-codec-h264/src/decoder/mb_cursor.h"

#include <algorithm>
#include <cstring>
#include <iterator>

namespace kwz::h264 {
namespace {

// Copied from a constant rather than built on the stack and copied: the round trip through
// the stack stalled on store forwarding.
const MbInfo kBlankMb = MbInfo::blank();

// No motion in the lists of `lists` (bit 0 list 0, bit 1 list 1) for the macroblock whose first
// blocks are at mv_at and ref_at, whole rows at once; -1 is every bit set in both index types.
void clear_lists(MotionField& f, size_t mv_at, size_t ref_at, int lists) {
    const size_t mv_stride = 4 * f.width_mbs, ref_stride = 2 * f.width_mbs;
    for (int l = 0; l < 2; ++l) {
        if (!((lists >> l) & 1)) continue;
        MotionVector* mv = f.mv[l].data() + mv_at;
        int8_t* idx = f.ref_idx[l].data() + ref_at;
        int32_t* pic = f.ref_pic[l].data() + ref_at;
        for (int y = 0; y < 4; ++y) std::memset(static_cast<void*>(mv + y * mv_stride), 0, 4 * sizeof(MotionVector));
        for (int y = 0; y < 2; ++y) {
            std::memset(idx + y * ref_stride, 0xff, 2);
            std::memset(pic + y * ref_stride, 0xff, 2 * sizeof(int32_t));
        }
    }
}

// Asks the caches for what slice data of the macroblock two addresses on writes (its record
// and motion) and what direct prediction reads there (the co-located motion). These arrays
// come from the pool as an earlier picture left them, long out of the caches, and stores that
// miss fill the store buffer: the parser then waits on memory at every macroblock. Inlined by
// force: GCC takes a function of prefetches alone for a pure one and drops the call. The
// co-located field is only read, and other pictures' jobs may read it at the same time: it is
// not asked for to write.
template <int Write>
[[gnu::always_inline]] inline void prefetch_rows(const void* first, size_t stride_bytes, int rows) {
    for (int r = 0; r < rows; ++r) __builtin_prefetch(static_cast<const uint8_t*>(first) + r * stride_bytes, Write);
}

template <int Write>
[[gnu::always_inline]] inline void prefetch_motion(const MotionField& f, uint64_t x, uint64_t y) {
    const size_t mv_at = f.mv_index(x, y, 0, 0), ref_at = f.ref_index(x, y, 0, 0);
    for (int l = 0; l < 2; ++l) {
        prefetch_rows<Write>(f.mv[l].data() + mv_at, 4 * f.width_mbs * sizeof(MotionVector), 4);
        prefetch_rows<Write>(f.ref_idx[l].data() + ref_at, 2 * f.width_mbs, 2);
        prefetch_rows<Write>(f.ref_pic[l].data() + ref_at, 2 * f.width_mbs * sizeof(int32_t), 2);
    }
}

// `m` is set to its macroblock.
[[gnu::always_inline]] inline void prefetch_ahead(const MbCursor& m) {
    const uint64_t next = m.mb_addr + 2;
    if (next >= m.mb_count) return;
    prefetch_rows<1>(m.mbs + next, 64, sizeof(MbInfo) / 64);
    // Two steps on from the cursor's position, without a division.
    uint64_t x = m.mb_x + 2, y = m.mb_y;
    while (x >= m.width_mbs) {
        x -= m.width_mbs;
        ++y;
    }
    prefetch_motion<1>(*m.motion, x, y);
    if (m.colocated) prefetch_motion<0>(*m.colocated, x, y);
}

}  // namespace

void blank_macroblocks(MbInfo* mbs, MotionField& motion, uint64_t first, uint64_t end) {
    for (uint64_t a = first; a < end; ++a) {
        mbs[a] = kBlankMb;
        const uint64_t x = a % motion.width_mbs, y = a / motion.width_mbs;
        clear_lists(motion, motion.mv_index(x, y, 0, 0), motion.ref_index(x, y, 0, 0), 3);
    }
}

void MbCursor::set_address(uint64_t addr) {
    auto same = [&](uint64_t n) { return mbs[n].slice_num == slice_num; };
    const bool row = addr >= width_mbs;
    // The next macroblock of the same row after one this cursor set is one step on: the left
    // neighbour is that macroblock, and the old above and above right ones are the new above
    // left and above. Only a new row or a jump divides and looks all four up.
    if (addr != 0 && addr == decoded_end && mb_x + 1 < width_mbs) {
        ++mb_x;
        mv_at += 4;
        ref_at += 2;
        a = {true, addr - 1};
        d = {b.available, addr - width_mbs - 1};
        b = {c.available, addr - width_mbs};
    } else {
        mb_x = addr % width_mbs;
        mb_y = addr / width_mbs;
        mv_at = motion->mv_index(mb_x, mb_y, 0, 0);
        ref_at = motion->ref_index(mb_x, mb_y, 0, 0);
        a = {mb_x > 0 && same(addr - 1), addr - 1};
        b = {row && same(addr - width_mbs), addr - width_mbs};
        d = {row && mb_x > 0 && same(addr - width_mbs - 1), addr - width_mbs - 1};
    }
    mb_addr = addr;
    prefetch_ahead(*this);
    c = {row && mb_x + 1 < width_mbs && same(addr - width_mbs + 1), addr - width_mbs + 1};
    MbInfo& m = mbs[addr];
    m = kBlankMb;
    m.slice_num = slice_num;
    coded_block_mask = 0;
    decoded_end = addr + 1;
    // The pooled arrays hold an earlier picture's motion (and a macroblock decoded again by a
    // later slice what the earlier decode left): each macroblock type writes or clears every
    // list, most of them (skipped and direct ones) with no clearing first.
    motion_pending = true;
}

void MbCursor::clear_motion(int lists) {
    clear_lists(*motion, mv_at, ref_at, lists);
    motion_pending = false;
}

void MbCursor::finish_mvd() {
    MvdEdge& above = mvd_above[mb_x];
    for (int l = 0; l < 2; ++l) {
        std::memcpy(above.v[l], mvd_abs[l][12], sizeof above.v[l]);
        for (int y = 0; y < 4; ++y) std::memcpy(mvd_left.v[l][y], mvd_abs[l][4 * y + 3], 2);
    }
    std::memset(mvd_abs, 0, sizeof mvd_abs);
}

void MbCursor::store_qp() {
    // QP changes seldom from one macroblock to the next: the chroma pair is worked out anew only
    // when it does.
    if (qp != chroma_qps_for) {
        chroma_qps_for = qp;
        chroma_qps[0] = static_cast<uint8_t>(chroma_qp(qp + pps->chroma_qp_index_offset));
        chroma_qps[1] = static_cast<uint8_t>(chroma_qp(qp + pps->second_chroma_qp_index_offset));
    }
    MbInfo& m = cur();
    m.qp = static_cast<uint8_t>(qp);
    m.qp_cb = chroma_qps[0];
    m.qp_cr = chroma_qps[1];
}

namespace {

// Moves a block into the store and clears it for the next macroblock; a fixed size lets the
// compiler inline both copies.
template <int N>
int16_t* move_block(int16_t* src, int16_t* dst) {
    std::memcpy(dst, src, N * sizeof(int16_t));
    std::memset(src, 0, N * sizeof(int16_t));
    return dst + N;
}

}  // namespace

void MbCursor::flush_coefficients() {
    MbInfo& m = cur();
    m.coded_block_mask = coded_block_mask;
    const size_t at = store->coeffs.size();
    m.coeff_offset = static_cast<uint32_t>(at);
    // Room for every block a macroblock can code, trimmed to what was moved: growing this
    // vector leaves its values unset, and the baseline target counts bits by a library call.
    store->coeffs.resize(at + std::size(coeffs));
    int16_t* const start = store->coeffs.data() + at;
    int16_t* dst = start;
    for (uint32_t bits = coded_block_mask; bits; bits &= bits - 1) {
        int k = __builtin_ctz(bits);
        dst = k < 24 ? move_block<16>(coeffs + 16 * k, dst) : move_block<64>(coeffs + 64 * (k - 24), dst);
    }
    store->coeffs.resize(at + static_cast<size_t>(dst - start));
}

int MbCursor::pred_intra_mode(int x, int y) const {
    const MbInfo& m = mbs[mb_addr];
    auto neighbour_mode = [&](const Neighbour& n, int index) {
        if (!n.available) return -2;
        const MbInfo& o = mbs[n.addr];
        if (constrained_intra_pred_flag && !(o.mb_flags & kMbIntra)) return -2;
        return o.intra_modes[index] < 0 ? 2 : static_cast<int>(o.intra_modes[index]);
    };
    int left = x > 0 ? m.intra_modes[4 * y + x - 1] : neighbour_mode(a, 4 * y + 3);
    int up = y > 0 ? m.intra_modes[4 * (y - 1) + x] : neighbour_mode(b, 12 + x);
    if (left == -2 || up == -2) return 2;
    // A mode of -1 inside this macroblock is left by an earlier failure; treat it as DC.
    if (left < 0) left = 2;
    if (up < 0) up = 2;
    return std::min(left, up);
}

std::pair<bool, int> MbCursor::left_total_coeff(int component, int x, int y) const {
    const MbInfo* m = &mbs[mb_addr];
    if (x == 0) {
        if (!a.available) return {false, 0};
        m = &mbs[a.addr];
        x = component == 0 ? 4 : 2;
    }
    if (component == 0) return {true, m->total_coeff[4 * y + x - 1]};
    return {true, m->total_coeff_chroma[4 * (component - 1) + 2 * y + x - 1]};
}

std::pair<bool, int> MbCursor::top_total_coeff(int component, int x, int y) const {
    const MbInfo* m = &mbs[mb_addr];
    if (y == 0) {
        if (!b.available) return {false, 0};
        m = &mbs[b.addr];
        y = component == 0 ? 4 : 2;
    }
    if (component == 0) return {true, m->total_coeff[4 * (y - 1) + x]};
    return {true, m->total_coeff_chroma[4 * (component - 1) + 2 * (y - 1) + x]};
}

}  // namespace kwz::h264
