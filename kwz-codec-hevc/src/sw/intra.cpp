/*
 * Predicts one intra block of one component from the samples around it. The neighbours to the left
 * and above are first gathered from the picture into two 16-bit arrays, with gaps filled in, then
 * smoothed for some luma sizes and modes, and finally turned into samples written straight into
 * the plane. Both arrays hold the corner at index 0 and 2n neighbours after it, and every step
 * relies on that layout. The neighbours are read from the picture being decoded, so blocks counted
 * as available must already be reconstructed.
 */
#include "kwz-codec-hevc/src/sw/intra.h"

#include <algorithm>
#include <cstdlib>

#include "kwz-codec-hevc/src/sw/dsp.h"

namespace kwz::hevc::intra {

namespace {

// The corner plus 2n neighbours for the largest n, 32.
constexpr int max_refs = 2 * 32 + 1;

// Gathers and substitutes the reference samples (clauses 8.4.4.2.1 and 8.4.4.2.2).
template <class Pixel>
void gather(const ctu::CtuContext& c, int ci, uint32_t x, uint32_t y, int n, uint16_t* left, uint16_t* top) {
    const Plane& plane = c.pic.planes[size_t(ci)];
    const int shift = ci ? 1 : 0;
    const int group = ci ? 2 : 4;  // samples sharing one 4x4 luma unit
    // Availability is looked up in luma coordinates, so chroma positions are scaled up; a group
    // then spans 4 luma samples for either kind of component.
    const int32_t xl = int32_t(x << shift), yl = int32_t(y << shift);
    const bool constrained = c.pps.constrained_intra_pred_flag;
    auto usable = [&](int32_t xn, int32_t yn) {
        if (!c.maps.zscan_available(xl, yl, xn, yn)) return false;
        return !constrained || c.maps.block(uint32_t(xn), uint32_t(yn)).pred_mode == 1;
    };
    // Availability by group of samples: left column top-down, top row left to right.
    const int groups = 2 * n / group;
    // Sixteen groups are reached by luma at n = 32 (64 / 4) and by chroma at n = 16 (32 / 2).
    bool left_avail[16], top_avail[16];
    bool all = true;
    for (int g = 0; g < groups; ++g) {
        left_avail[g] = usable(xl - 1, yl + ((g * group) << shift));
        top_avail[g] = usable(xl + ((g * group) << shift), yl - 1);
        all = all && left_avail[g] && top_avail[g];
    }
    const bool corner = usable(xl - 1, yl - 1);
    const Pixel* above = y > 0 ? plane.row<Pixel>(y - 1) + x : nullptr;  // the row above, when there is one
    if (all && corner) {  // inside the picture and decoded already: no substitution
        left[0] = top[0] = above[-1];
        for (int i = 0; i < 2 * n; ++i) left[1 + i] = plane.row<Pixel>(y + uint32_t(i))[x - 1];
        std::copy(above, above + 2 * n, top + 1);
        return;
    }
    // Linear order of the substitution: p[-1][2N-1] .. p[-1][0], corner, p[0][-1] .. p[2N-1][-1].
    uint16_t line[2 * max_refs];
    bool avail[2 * max_refs];
    const int count = 4 * n + 1;
    int any = corner;
    for (int k = 0; k < 2 * n; ++k) {
        const bool a = left_avail[k / group];
        // The left column is stored bottom-up: for n = 4 the sample beside row 0 goes to line[7],
        // the lowest one to line[0], and the corner sits at line[8].
        const int idx = 2 * n - 1 - k;
        avail[idx] = a;
        if (a) line[idx] = plane.row<Pixel>(y + uint32_t(k))[x - 1];
        any |= a;
    }
    avail[2 * n] = corner;
    if (corner) line[2 * n] = above[-1];
    for (int k = 0; k < 2 * n; ++k) {
        const bool a = top_avail[k / group];
        const int idx = 2 * n + 1 + k;
        avail[idx] = a;
        if (a) line[idx] = above[k];
        any |= a;
    }
    if (!any) {
        // With no neighbour at all, everything takes the mid value, 128 at 8 bits or 512 at 10.
        std::fill(line, line + count, uint16_t(1 << (c.bit_depth - 1)));
    } else {
        if (!avail[0]) {
            // The search ends inside the line because at least one entry is available. Filling
            // line[0] first gives the forward pass below a value to carry into each gap.
            int i = 1;
            while (!avail[i]) ++i;
            line[0] = line[i];
        }
        uint16_t last = line[0];  // kept in a register: no reload of the sample just stored
        for (int i = 1; i < count; ++i)
            if (avail[i])
                last = line[i];
            else
                line[i] = last;
    }
    left[0] = top[0] = line[2 * n];
    for (int i = 0; i < 2 * n; ++i) {
        left[1 + i] = line[2 * n - 1 - i];
        top[1 + i] = line[2 * n + 1 + i];
    }
}

// Filtering of neighbouring samples (clause 8.4.4.2.3).
void filter_references(uint16_t* left, uint16_t* top, int n, bool strong_allowed, int bit_depth) {
    const int end = 2 * n;
    const int corner = left[0];
    // Strong smoothing needs both sides close to a straight line: the middle sample may differ
    // only slightly from the mean of corner and end, the limit on the doubled difference being 8
    // at 8 bits.
    if (strong_allowed && n == 32 && std::abs(corner + top[end] - 2 * top[n]) < (1 << (bit_depth - 5)) &&
        std::abs(corner + left[end] - 2 * left[n]) < (1 << (bit_depth - 5))) {
        const int l_end = left[end], t_end = top[end];
        // Interpolates between corner and end, which both stay unchanged. With corner 100 and end
        // 164, left[1] becomes (6300 + 164 + 32) >> 6 = 101.
        for (int i = 0; i < 63; ++i) {
            left[1 + i] = uint16_t(((63 - i) * corner + (i + 1) * l_end + 32) >> 6);
            top[1 + i] = uint16_t(((63 - i) * corner + (i + 1) * t_end + 32) >> 6);
        }
        return;
    }
    // Separate buffers, since each output needs the unfiltered value of the neighbour before it.
    uint16_t fl[max_refs], ft[max_refs];
    fl[0] = ft[0] = uint16_t((left[1] + 2 * corner + top[1] + 2) >> 2);
    for (int i = 1; i < end; ++i) {
        fl[i] = uint16_t((left[i - 1] + 2 * left[i] + left[i + 1] + 2) >> 2);
        ft[i] = uint16_t((top[i - 1] + 2 * top[i] + top[i + 1] + 2) >> 2);
    }
    fl[end] = left[end];
    ft[end] = top[end];
    std::copy(fl, fl + end + 1, left);
    std::copy(ft, ft + end + 1, top);
}

}  // namespace

template <class Pixel>
void predict_from_references(Pixel* dst, ptrdiff_t stride, const uint16_t* left, const uint16_t* top,
                             int log2_size, int mode, bool luma, bool filter_edges, int bit_depth) {
    const dsp::Table<Pixel>& d = dsp::table<Pixel>();
    const int n = 1 << log2_size;
    const int max = (1 << bit_depth) - 1;
    const uint16_t* p_left = left + 1;  // p[-1][y]
    const uint16_t* p_top = top + 1;    // p[x][-1]
    if (mode == 0) {
        d.intra_planar(dst, stride, left, top, log2_size);
        return;
    }
    if (mode == 1) {
        // Starting from n rounds the mean of the 2n samples.
        int sum = n;
        for (int i = 0; i < n; ++i) sum += p_top[i] + p_left[i];
        const int dc = sum >> (log2_size + 1);
        for (int y = 0; y < n; ++y) std::fill(dst + y * stride, dst + y * stride + n, Pixel(dc));
        if (luma && filter_edges) {
            dst[0] = Pixel((p_left[0] + 2 * dc + p_top[0] + 2) >> 2);
            for (int x = 1; x < n; ++x) dst[x] = Pixel((p_top[x] + 3 * dc + 2) >> 2);
            for (int y = 1; y < n; ++y) dst[y * stride] = Pixel((p_left[y] + 3 * dc + 2) >> 2);
        }
        return;
    }
    d.intra_angular(dst, stride, left, top, log2_size, mode);
    if (luma && filter_edges) {
        // Adds half the change along the side reference to the first column, or for mode 10 the
        // first row. The sum can leave the sample range, hence the clamp: 250 + ((120 - 100) >> 1)
        // = 260 is stored as 255 at 8 bits.
        if (mode == 26)
            for (int y = 0; y < n; ++y)
                dst[y * stride] = Pixel(std::clamp(p_top[0] + ((p_left[y] - left[0]) >> 1), 0, max));
        else if (mode == 10)
            for (int x = 0; x < n; ++x)
                dst[x] = Pixel(std::clamp(p_left[0] + ((p_top[x] - top[0]) >> 1), 0, max));
    }
}

template void predict_from_references(uint8_t*, ptrdiff_t, const uint16_t*, const uint16_t*, int, int, bool, bool,
                                      int);
template void predict_from_references(uint16_t*, ptrdiff_t, const uint16_t*, const uint16_t*, int, int, bool, bool,
                                      int);

namespace {

template <class Pixel>
void predict_block(ctu::CtuContext& c, int ci, uint32_t x, uint32_t y, int log2_size, int mode) {
    const int n = 1 << log2_size;
    uint16_t left[max_refs], top[max_refs];
    gather<Pixel>(c, ci, x, y, n, left, top);
    const bool luma = ci == 0;
    if (luma && n != 4 && mode != 1) {
        const int dist = std::min(std::abs(mode - 26), std::abs(mode - 10));
        // Distance is measured to the nearer of modes 10 and 26. At n = 8 only modes 2, 18 and 34
        // (distance 8) and planar (distance 10) are filtered; at n = 32 all but 10, 26 and the
        // excluded mode 1.
        const int threshold = n == 8 ? 7 : n == 16 ? 1 : 0;
        if (dist > threshold) filter_references(left, top, n, c.sps.strong_intra_smoothing_enabled_flag, c.bit_depth);
    }
    Plane& plane = c.pic.planes[size_t(ci)];
    predict_from_references(plane.row<Pixel>(y) + x, plane.stride, left, top, log2_size, mode, luma, n < 32,
                            c.bit_depth);
}

}  // namespace

// x and y count samples of component ci, not luma samples.
void predict(ctu::CtuContext& c, int ci, uint32_t x, uint32_t y, int log2_size, int mode) {
    with_pixel(c.bit_depth, [&](auto px) { predict_block<decltype(px)>(c, ci, x, y, log2_size, mode); });
}

}  // namespace kwz::hevc::intra
