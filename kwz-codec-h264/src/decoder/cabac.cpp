#include "kwz-codec-h264/src/decoder/cabac.h"

#include <algorithm>

namespace kwz::h264 {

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
