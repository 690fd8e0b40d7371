#pragma once
// Constant tables of the H.265 standard and the scan orders built from its rules.
#include <array>
#include <cstdint>

namespace kwz::hevc::tables {

extern const uint8_t cabac_init_values[3][167];
extern const uint8_t scaling_default_8x8_intra[64];  // coded order
extern const uint8_t scaling_default_8x8_inter[64];
extern const int8_t dct_matrix[32][32];  // row = basis index, column = sample
extern const int8_t dst_matrix[4][4];
extern const int8_t intra_pred_angle[35];   // by mode, 0 for modes 0 and 1
extern const int16_t intra_inv_angle[35];   // by mode, modes 11..25 only
extern const int8_t luma_filter[4][8];      // by quarter-sample fraction
extern const int8_t chroma_filter[8][4];    // by eighth-sample fraction
extern const uint8_t beta_prime[52];
extern const uint8_t tc_prime[54];

struct ScanPos {
    uint8_t x, y;
};

// Scan orders (clause 6.5.3 to 6.5.5) of an N x N block, N = 1 << log2: kind 0 up-right
// diagonal, 1 horizontal, 2 vertical.
template <int Log2>
constexpr std::array<ScanPos, (1 << (2 * Log2))> make_scan(int kind) {
    constexpr int n = 1 << Log2;
    std::array<ScanPos, n * n> s{};
    if (kind == 1 || kind == 2) {
        for (int i = 0; i < n * n; ++i) {
            const int a = i % n, b = i / n;
            s[i] = kind == 1 ? ScanPos{uint8_t(a), uint8_t(b)} : ScanPos{uint8_t(b), uint8_t(a)};
        }
        return s;
    }
    int i = 0, x = 0, y = 0;
    while (i < n * n) {
        while (y >= 0) {
            if (x < n && y < n) s[i++] = {uint8_t(x), uint8_t(y)};
            --y;
            ++x;
        }
        y = x;
        x = 0;
    }
    return s;
}

// [scanIdx] scans of the positions in a 4x4 sub-block, and of sub-blocks for log2 sizes 2..5.
inline constexpr std::array<std::array<ScanPos, 16>, 3> scan4x4 = {make_scan<2>(0), make_scan<2>(1), make_scan<2>(2)};
inline constexpr std::array<std::array<ScanPos, 64>, 3> scan8x8 = {make_scan<3>(0), make_scan<3>(1), make_scan<3>(2)};
inline constexpr std::array<std::array<ScanPos, 4>, 3> scan2x2 = {make_scan<1>(0), make_scan<1>(1), make_scan<1>(2)};

// QpC for ChromaArrayType 1 (Table 8-10), for any qPi.
constexpr int chroma_qp(int qpi) {
    constexpr uint8_t mid[14] = {29, 30, 31, 32, 33, 33, 34, 34, 35, 35, 36, 36, 37, 37};
    if (qpi < 30) return qpi;
    if (qpi > 43) return qpi - 6;
    return mid[qpi - 30];
}

inline constexpr int level_scale[6] = {40, 45, 51, 57, 64, 72};

}  // namespace kwz::hevc::tables
