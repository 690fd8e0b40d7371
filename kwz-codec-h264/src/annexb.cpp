#include "kwz-codec-h264/src/annexb.h"

#include "kwz-core/src/annexb.h"

namespace kwz::h264 {

std::vector<std::span<const uint8_t>> split_annexb(std::span<const uint8_t> s) { return core::annexb::split(s); }

void for_each_access_unit(std::span<const uint8_t> stream, const std::function<void(std::vector<uint8_t>&)>& take) {
    core::annexb::for_each_access_unit(
        split_annexb(stream),
        [](std::span<const uint8_t> nal) {
            const int type = nal[0] & 31;
            const bool vcl = type == 1 || type == 5;
            // A new access unit starts at a delimiter, parameter set or SEI after a slice, or at
            // a slice whose first_mb_in_slice is 0 (its first payload bit is 1).
            const bool starts = type == 9 || type == 7 || type == 8 || type == 6 || (vcl && nal.size() > 1 && (nal[1] & 0x80));
            return core::annexb::UnitRole{.starts = starts, .slice = vcl};
        },
        take);
}

std::vector<std::vector<uint8_t>> annexb_access_units(std::span<const uint8_t> stream) {
    std::vector<std::vector<uint8_t>> aus;
    for_each_access_unit(stream, [&](std::vector<uint8_t>& au) { aus.push_back(std::move(au)); });
    return aus;
}

}  // namespace kwz::h264
