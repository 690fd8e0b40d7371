#include "kwz-codec-h264/src/decoder/intra.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace kwz::h264::intra {
namespace {

inline uint8_t clip(int v) { return static_cast<uint8_t>(std::clamp(v, 0, 255)); }
inline int a1(int u, int v) { return (u + v + 1) >> 1; }
inline int a2(int u, int v, int w) { return (u + 2 * v + w + 2) >> 2; }

bool has(int avail, int need) { return (avail & need) == need; }

// Requirement of a 4x4/8x8 mode.
int nxn_need(int mode) {
    switch (mode) {
    case 0: case 3: case 7: return kAbove;
    case 1: case 8: return kLeft;
    case 2: return 0;
    default: return kAbove | kLeft | kCorner;
    }
}

}  // namespace

void directional(uint8_t* dst, size_t stride, int n, int mode, const Edges& e) {
    auto T = [&](int k) -> int { return k < 0 ? e.corner : e.top[k]; };
    auto L = [&](int k) -> int { return k < 0 ? e.corner : e.left[k]; };
    for (int y = 0; y < n; ++y) {
        for (int x = 0; x < n; ++x) {
            int v = 0;
            switch (mode) {
            case 3:  // diagonal down-left
                v = (x == n - 1 && y == n - 1) ? a2(T(2 * n - 2), T(2 * n - 1), T(2 * n - 1)) : a2(T(x + y), T(x + y + 1), T(x + y + 2));
                break;
            case 4:  // diagonal down-right
                if (x > y) v = a2(T(x - y - 2), T(x - y - 1), T(x - y));
                else if (x < y) v = a2(L(y - x - 2), L(y - x - 1), L(y - x));
                else v = a2(T(0), e.corner, L(0));
                break;
            case 5: {  // vertical-right
                int z = 2 * x - y;
                if (z >= 0 && (z & 1) == 0) v = a1(T(x - (y >> 1) - 1), T(x - (y >> 1)));
                else if (z >= 0) v = a2(T(x - (y >> 1) - 2), T(x - (y >> 1) - 1), T(x - (y >> 1)));
                else if (z == -1) v = a2(L(0), e.corner, T(0));
                else v = a2(L(y - 2 * x - 1), L(y - 2 * x - 2), L(y - 2 * x - 3));
                break;
            }
            case 6: {  // horizontal-down
                int z = 2 * y - x;
                if (z >= 0 && (z & 1) == 0) v = a1(L(y - (x >> 1) - 1), L(y - (x >> 1)));
                else if (z >= 0) v = a2(L(y - (x >> 1) - 2), L(y - (x >> 1) - 1), L(y - (x >> 1)));
                else if (z == -1) v = a2(L(0), e.corner, T(0));
                else v = a2(T(x - 2 * y - 1), T(x - 2 * y - 2), T(x - 2 * y - 3));
                break;
            }
            case 7:  // vertical-left
                if ((y & 1) == 0) v = a1(T(x + (y >> 1)), T(x + (y >> 1) + 1));
                else v = a2(T(x + (y >> 1)), T(x + (y >> 1) + 1), T(x + (y >> 1) + 2));
                break;
            default: {  // horizontal-up
                int z = x + 2 * y;
                int last = 2 * n - 3;
                if (z > last) v = L(n - 1);
                else if (z == last) v = a2(L(n - 2), L(n - 1), L(n - 1));
                else if ((z & 1) == 0) v = a1(L(y + (x >> 1)), L(y + (x >> 1) + 1));
                else v = a2(L(y + (x >> 1)), L(y + (x >> 1) + 1), L(y + (x >> 1) + 2));
                break;
            }
            }
            dst[y * stride + x] = static_cast<uint8_t>(v);
        }
    }
}

namespace {

// Modes 3, 4, 7 and 8, whose rows are runs of one line of filtered edge samples, each row's
// run starting one (mode 8: two) further along: the line is filtered once, not per sample.
template <int n>
void directional_rows(uint8_t* dst, size_t stride, int mode, const Edges& e) {
    uint8_t line[2][32];
    const uint8_t* T = e.top;
    const uint8_t* L = e.left;
    int first = 0, step = 1;  // row y: line[0] from first + step * y, or line[y & 1] from y / 2
    bool alternate = false;
    switch (mode) {
    case 3:  // diagonal down-left: the last sample repeats T(2n - 1)
        for (int k = 0; k < 2 * n - 2; ++k) line[0][k] = static_cast<uint8_t>(a2(T[k], T[k + 1], T[k + 2]));
        line[0][2 * n - 2] = static_cast<uint8_t>(a2(T[2 * n - 2], T[2 * n - 1], T[2 * n - 1]));
        break;
    case 4: {  // diagonal down-right over L(n - 1) .. L(0), corner, T(0) .. T(n - 1)
        int s[17];
        for (int k = 0; k < n; ++k) {
            s[n - 1 - k] = L[k];
            s[n + 1 + k] = T[k];
        }
        s[n] = e.corner;
        for (int i = 1; i < 2 * n; ++i) line[0][i] = static_cast<uint8_t>(a2(s[i - 1], s[i], s[i + 1]));
        first = n;
        step = -1;
        break;
    }
    case 7:  // vertical-left: even rows two-tap, odd rows three-tap, both moving every other row
        for (int k = 0; k < 2 * n - 2; ++k) {
            line[0][k] = static_cast<uint8_t>(a1(T[k], T[k + 1]));
            line[1][k] = static_cast<uint8_t>(a2(T[k], T[k + 1], T[k + 2]));
        }
        alternate = true;
        break;
    default:  // horizontal-up: two- and three-tap values interleaved, then L(n - 1)
        for (int z = 0; z < 3 * n - 2; ++z) {
            const int k = z >> 1;
            int v = L[n - 1];
            if (z == 2 * n - 3) v = a2(L[n - 2], L[n - 1], L[n - 1]);
            else if (z < 2 * n - 3) v = (z & 1) == 0 ? a1(L[k], L[k + 1]) : a2(L[k], L[k + 1], L[k + 2]);
            line[0][z] = static_cast<uint8_t>(v);
        }
        step = 2;
        break;
    }
    for (int y = 0; y < n; ++y) {
        const uint8_t* run = alternate ? line[y & 1] + (y >> 1) : line[0] + first + step * y;
        std::memcpy(dst + y * stride, run, static_cast<size_t>(n));
    }
}

// Vertical-right and horizontal-down from the edge line L(n - 1) .. L(0), corner, T(0) ..
// T(n - 1) filtered once with two taps (h) and three (g): each sample is one entry of them.
template <int n>
void directional_split(uint8_t* dst, size_t stride, int mode, const Edges& e) {
    int s[17];
    for (int k = 0; k < n; ++k) {
        s[n - 1 - k] = e.left[k];
        s[n + 1 + k] = e.top[k];
    }
    s[n] = e.corner;
    uint8_t g[16], h[16];
    for (int i = 0; i < 2 * n; ++i) {
        h[i] = static_cast<uint8_t>(a1(s[i], s[i + 1]));
        g[i] = static_cast<uint8_t>(i > 0 ? a2(s[i - 1], s[i], s[i + 1]) : 0);
    }
    for (int y = 0; y < n; ++y) {
        uint8_t* row = dst + y * stride;
        if (mode == 5) {  // right of the diagonal: rows move right every other row; left of it, down the left edge
            const int j = y >> 1;
            const uint8_t* above = (y & 1) ? g : h;
            for (int x = 0; x < n; ++x) row[x] = x < j ? g[n + 1 - y + 2 * x] : above[n + x - j];
        } else {  // below the diagonal: pairs of a two- and a three-tap value; above it, along the top edge
            for (int x = 0; x < n; ++x)
                row[x] = x >= 2 * y + 2 ? g[n - 1 + x - 2 * y] : (x & 1) ? g[n - y + (x >> 1)] : h[n - 1 - y + (x >> 1)];
        }
    }
}

// The block size is a constant of each form, so that rows are fixed-size moves and the
// loops unfold.
template <int n>
Result<void> predict_nxn(uint8_t* dst, size_t stride, int mode, const Edges& e, int avail) {
    if (mode < 0 || mode > 8) return invalid("intra NxN prediction mode out of range");
    if (!has(avail, nxn_need(mode))) return invalid("intra prediction mode uses unavailable neighbours");
    if (mode == 0) {
        for (int y = 0; y < n; ++y) std::memcpy(dst + y * stride, e.top, n);
    } else if (mode == 1) {
        for (int y = 0; y < n; ++y) std::memset(dst + y * stride, e.left[y], n);
    } else if (mode == 2) {
        int sum = 0, shift = n == 4 ? 2 : 3;
        int count = 0;
        if (avail & kAbove) {
            for (int i = 0; i < n; ++i) sum += e.top[i];
            ++count;
        }
        if (avail & kLeft) {
            for (int i = 0; i < n; ++i) sum += e.left[i];
            ++count;
        }
        int dc = count == 0 ? 128 : count == 2 ? (sum + n) >> (shift + 1) : (sum + n / 2) >> shift;
        for (int y = 0; y < n; ++y) std::memset(dst + y * stride, dc, n);
    } else if (mode == 5 || mode == 6) {
        directional_split<n>(dst, stride, mode, e);
    } else {
        directional_rows<n>(dst, stride, mode, e);
    }
    return {};
}

void plane(uint8_t* dst, size_t stride, int w, int h, const Edges& e) {
    // 16x16 luma or 8x8 chroma (xCF = yCF = 0 for 4:2:0).
    int hw = w / 2, hh = h / 2;
    int H = 0, V = 0;
    for (int i = 0; i < hw; ++i) H += (i + 1) * (e.top[hw + i] - (hw - 2 - i < 0 ? e.corner : e.top[hw - 2 - i]));
    for (int i = 0; i < hh; ++i) V += (i + 1) * (e.left[hh + i] - (hh - 2 - i < 0 ? e.corner : e.left[hh - 2 - i]));
    int a = 16 * (e.left[h - 1] + e.top[w - 1]);
    int b = w == 16 ? (5 * H + 32) >> 6 : (34 * H + 32) >> 6;
    int c = h == 16 ? (5 * V + 32) >> 6 : (34 * V + 32) >> 6;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) dst[y * stride + x] = clip((a + b * (x - hw + 1) + c * (y - hh + 1) + 16) >> 5);
}

}  // namespace

Result<void> predict_4x4(uint8_t* dst, size_t stride, int mode, const Edges& e, int avail) {
    return predict_nxn<4>(dst, stride, mode, e, avail);
}

Result<void> predict_8x8(uint8_t* dst, size_t stride, int mode, const Edges& e, int avail) {
    return predict_nxn<8>(dst, stride, mode, e, avail);
}

Result<void> predict_16x16(uint8_t* dst, size_t stride, int mode, const Edges& e, int avail) {
    if (mode < 0 || mode > 3) return invalid("intra 16x16 prediction mode out of range");
    static constexpr int kNeed[4] = {kAbove, kLeft, 0, kAbove | kLeft | kCorner};
    if (!has(avail, kNeed[mode])) return invalid("intra prediction mode uses unavailable neighbours");
    if (mode == 0) {
        for (int y = 0; y < 16; ++y) std::memcpy(dst + y * stride, e.top, 16);
    } else if (mode == 1) {
        for (int y = 0; y < 16; ++y) std::memset(dst + y * stride, e.left[y], 16);
    } else if (mode == 2) {
        int sum = 0, count = 0;
        if (avail & kAbove) {
            for (int i = 0; i < 16; ++i) sum += e.top[i];
            ++count;
        }
        if (avail & kLeft) {
            for (int i = 0; i < 16; ++i) sum += e.left[i];
            ++count;
        }
        int dc = count == 0 ? 128 : count == 2 ? (sum + 16) >> 5 : (sum + 8) >> 4;
        for (int y = 0; y < 16; ++y) std::memset(dst + y * stride, dc, 16);
    } else {
        plane(dst, stride, 16, 16, e);
    }
    return {};
}

namespace {

// The four 4x4 quarters' DC values written as rows of 8 bytes: the sums of each half edge
// are taken once, and a row is two stores' worth of one value each.
void chroma_dc(uint8_t* dst, size_t stride, const Edges& e, bool up, bool left) {
    int st[2] = {0, 0}, sl[2] = {0, 0};
    for (int i = 0; i < 4; ++i) {
        st[0] += e.top[i];
        st[1] += e.top[4 + i];
        sl[0] += e.left[i];
        sl[1] += e.left[4 + i];
    }
    // Top-left and bottom-right quarters take both edges; top right prefers the one above,
    // bottom left the one on the left.
    auto both = [&](int q) {
        return up && left ? (st[q] + sl[q] + 4) >> 3 : up ? (st[q] + 2) >> 2 : left ? (sl[q] + 2) >> 2 : 128;
    };
    const int dc[4] = {both(0), up ? (st[1] + 2) >> 2 : left ? (sl[0] + 2) >> 2 : 128,
                       left ? (sl[1] + 2) >> 2 : up ? (st[0] + 2) >> 2 : 128, both(1)};
    for (int half = 0; half < 2; ++half) {
        const uint64_t row = static_cast<uint64_t>(dc[2 * half]) * 0x01010101u |
                             static_cast<uint64_t>(dc[2 * half + 1]) * 0x0101010100000000ull;
        for (int y = 0; y < 4; ++y) std::memcpy(dst + (4 * half + y) * stride, &row, 8);
    }
}

}  // namespace

Result<void> predict_chroma(uint8_t* dst, size_t stride, int mode, const Edges& e, int avail) {
    if (mode < 0 || mode > 3) return invalid("intra chroma prediction mode out of range");
    static constexpr int kNeed[4] = {0, kLeft, kAbove, kAbove | kLeft | kCorner};
    if (!has(avail, kNeed[mode])) return invalid("intra prediction mode uses unavailable neighbours");
    if (mode == 0) {
        chroma_dc(dst, stride, e, avail & kAbove, avail & kLeft);
    } else if (mode == 1) {
        for (int y = 0; y < 8; ++y) std::memset(dst + y * stride, e.left[y], 8);
    } else if (mode == 2) {
        for (int y = 0; y < 8; ++y) std::memcpy(dst + y * stride, e.top, 8);
    } else {
        plane(dst, stride, 8, 8, e);
    }
    return {};
}

namespace {

// Three-tap filter of n samples of `line` (n + 2 entries: each sample with its two neighbours,
// the ends already substituted): one loop without cases, which the compiler vectorises.
template <int N>
void filter_line(const uint8_t* line, uint8_t* out) {
    for (int i = 0; i < N; ++i) out[i] = static_cast<uint8_t>(a2(line[i], line[i + 1], line[i + 2]));
}

}  // namespace

Edges filter_8x8_neighbours(const Edges& e, int avail) {
    Edges f = e;
    bool corner = avail & kCorner;
    // Without the corner an end sample stands in for it: (3a + b + 2) >> 2 is a2(a, a, b).
    if (avail & kAbove) {
        uint8_t line[18];
        line[0] = corner ? e.corner : e.top[0];
        std::memcpy(line + 1, e.top, 16);
        line[17] = e.top[15];
        filter_line<16>(line, f.top);
    }
    if (corner) {
        bool up = avail & kAbove, left = avail & kLeft;
        if (up && left) f.corner = static_cast<uint8_t>(a2(e.top[0], e.corner, e.left[0]));
        else if (up) f.corner = static_cast<uint8_t>((3 * e.corner + e.top[0] + 2) >> 2);
        else if (left) f.corner = static_cast<uint8_t>((3 * e.corner + e.left[0] + 2) >> 2);
    }
    if (avail & kLeft) {
        uint8_t line[10];
        line[0] = corner ? e.corner : e.left[0];
        std::memcpy(line + 1, e.left, 8);
        line[9] = e.left[7];
        filter_line<8>(line, f.left);
    }
    return f;
}

Edges gather(const uint8_t* at, size_t stride, int n, int top_n, int avail) {
    Edges e;
    std::memset(&e, 128, sizeof e);
    const auto s = static_cast<ptrdiff_t>(stride);
    if (avail & kAbove) std::memcpy(e.top, at - s, top_n);
    if (avail & kLeft)
        for (int i = 0; i < n; ++i) e.left[i] = at[i * s - 1];
    if (avail & kCorner) e.corner = at[-s - 1];
    return e;
}

Edges filtered_8x8_edges_plain(const uint8_t* at, size_t stride, int avail, bool above_right) {
    Edges e = gather(at, stride, 8, above_right ? 16 : 8, avail);
    if ((avail & kAbove) && !above_right) std::memset(e.top + 8, e.top[7], 8);
    return filter_8x8_neighbours(e, avail);
}

}  // namespace kwz::h264::intra
