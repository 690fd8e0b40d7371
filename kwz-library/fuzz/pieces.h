#pragma once
// The line-separated pieces the text fuzz targets make their tags from.
#include <algorithm>
#include <string_view>
#include <vector>

namespace kwz::library::fuzz {

// The input split at line feeds into at most 16 pieces, empty ones kept.
inline std::vector<std::string_view> pieces_of(std::string_view input) {
    std::vector<std::string_view> pieces;
    for (size_t start = 0; start <= input.size() && pieces.size() < 16;) {
        const size_t end = std::min(input.find('\n', start), input.size());
        pieces.push_back(input.substr(start, end - start));
        start = end + 1;
    }
    return pieces;
}

}  // namespace kwz::library::fuzz
