#include "kwz-codec-h264/src/annexb.h"

namespace kwz::h264 {

std::vector<std::span<const uint8_t>> split_annexb(std::span<const uint8_t> s) {
    std::vector<std::span<const uint8_t>> units;
    size_t i = 0, start = SIZE_MAX;
    auto close = [&](size_t end) {
        while (end > start && s[end - 1] == 0) --end;
        if (start != SIZE_MAX && end > start) units.push_back(s.subspan(start, end - start));
    };
    while (i + 2 < s.size()) {
        if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1) {
            close(i);
            i += 3;
            start = i;
        } else {
            ++i;
        }
    }
    close(s.size());
    return units;
}

void for_each_access_unit(std::span<const uint8_t> stream, const std::function<void(std::vector<uint8_t>&)>& take) {
    std::vector<uint8_t> current;
    bool has_slice = false;
    for (auto nal : split_annexb(stream)) {
        int type = nal[0] & 31;
        bool vcl = type == 1 || type == 5;
        // A new access unit starts at a delimiter, parameter set or SEI after a slice, or at a
        // slice whose first_mb_in_slice is 0 (its first payload bit is 1).
        bool boundary = has_slice && (type == 9 || type == 7 || type == 8 || type == 6 ||
                                      (vcl && nal.size() > 1 && (nal[1] & 0x80)));
        if (boundary) {
            take(current);
            current.clear();
            has_slice = false;
        }
        uint32_t n = static_cast<uint32_t>(nal.size());
        uint8_t len[4] = {uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)};
        current.insert(current.end(), len, len + 4);
        current.insert(current.end(), nal.begin(), nal.end());
        if (vcl) has_slice = true;
    }
    if (!current.empty()) take(current);
}

std::vector<std::vector<uint8_t>> annexb_access_units(std::span<const uint8_t> stream) {
    std::vector<std::vector<uint8_t>> aus;
    for_each_access_unit(stream, [&](std::vector<uint8_t>& au) { aus.push_back(std::move(au)); });
    return aus;
}

}  // namespace kwz::h264
