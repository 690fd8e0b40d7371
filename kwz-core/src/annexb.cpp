#include "kwz-core/src/annexb.h"

#include <cstring>

namespace kwz::core::annexb {

std::vector<std::span<const uint8_t>> split(std::span<const uint8_t> b) {
    std::vector<std::span<const uint8_t>> units;
    size_t start = SIZE_MAX;
    auto close = [&](size_t end) {
        if (start == SIZE_MAX) return;
        while (end > start && b[end - 1] == 0) --end;
        if (end > start) units.push_back(b.subspan(start, end - start));
    };
    // memchr finds each 01 byte (rare in coded data) far faster than a byte loop; a start code
    // is one behind two zeros. Scanning from `from` finds the first start code at or after
    // from - 2, as a byte loop would.
    for (size_t from = 2; from < b.size();) {
        const void* one = std::memchr(b.data() + from, 1, b.size() - from);
        if (!one) break;
        const size_t at = size_t(static_cast<const uint8_t*>(one) - b.data());
        if (b[at - 1] == 0 && b[at - 2] == 0) {
            close(at - 2);
            start = at + 1;
            from = at + 3;
        } else {
            from = at + 1;
        }
    }
    close(b.size());
    return units;
}

std::vector<uint8_t> pack(std::span<const std::span<const uint8_t>> units) {
    size_t size = 0;
    for (const auto unit : units) size += 4 + unit.size();
    // Reserved, not sized: a sized vector would zero a high-rate picture's bytes before the copy.
    std::vector<uint8_t> out;
    out.reserve(size);
    for (const auto unit : units) {
        const auto n = uint32_t(unit.size());
        const uint8_t length[4] = {uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)};
        out.insert(out.end(), length, length + 4);
        out.insert(out.end(), unit.begin(), unit.end());
    }
    return out;
}

void for_each_access_unit(std::span<const std::span<const uint8_t>> units,
                          const std::function<UnitRole(std::span<const uint8_t>)>& role,
                          const std::function<void(std::vector<uint8_t>&)>& take) {
    std::vector<std::span<const uint8_t>> current;
    auto flush = [&] {
        auto au = pack(current);
        take(au);
        current.clear();
    };
    bool has_slice = false;
    for (const auto unit : units) {
        const UnitRole r = role(unit);
        if (r.skip) continue;
        if (has_slice && r.starts) {
            flush();
            has_slice = false;
        }
        current.push_back(unit);
        has_slice |= r.slice;
    }
    if (!current.empty()) flush();
}

}  // namespace kwz::core::annexb
