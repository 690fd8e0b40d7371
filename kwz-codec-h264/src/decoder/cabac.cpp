#include "kwz-codec-h264/src/decoder/cabac.h"

#include <algorithm>
#include <array>
#include <bit>

namespace kwz::h264 {

// Built during dynamic initialisation from the core table, which is constant-initialised.
alignas(64) const std::array<uint8_t, 512> cabac_lps_by_range = [] {
    std::array<uint8_t, 512> t{};
    for (int q = 0; q < 4; ++q)
        for (int s = 0; s < 128; ++s) t[q << 7 | s] = core::cabac::range_tab_lps[s >> 1][q];
    return t;
}();

alignas(64) const std::array<uint8_t, 512> cabac_lps_shift = [] {
    std::array<uint8_t, 512> t{};
    for (size_t i = 0; i < t.size(); ++i) t[i] = static_cast<uint8_t>(std::countl_zero(uint32_t{cabac_lps_by_range[i]}) - 23);
    return t;
}();

alignas(64) const std::array<uint16_t, 512> cabac_lps_renormalised = [] {
    std::array<uint16_t, 512> t{};
    for (size_t i = 0; i < t.size(); ++i) t[i] = static_cast<uint16_t>(cabac_lps_by_range[i] << cabac_lps_shift[i]);
    return t;
}();

void Cabac::init_contexts(int slice_qp, int column) {
    int q = std::clamp(slice_qp, 0, 51);
    for (int i = 0; i < 1024; ++i) {
        int m = tables::cabac_init_mn[i][column][0];
        int n = tables::cabac_init_mn[i][column][1];
        int pre = std::clamp(((m * q) >> 4) + n, 1, 126);
        contexts_[i] = static_cast<uint8_t>(pre <= 63 ? (63 - pre) * 2 : (pre - 64) * 2 + 1);
    }
    contexts_[276] = 126;
}

}  // namespace kwz::h264
