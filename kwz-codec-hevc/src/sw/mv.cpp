#include "kwz-codec-hevc/src/sw/ctu.h"
namespace kwz::hevc::ctu {
Result<bool> prediction_unit(CtuContext&, uint32_t, uint32_t, int, uint32_t, uint32_t, int, int, int, bool) {
    return unsupported("inter");
}
}
