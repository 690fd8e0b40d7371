#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace kwz::library {

// What a search found. Album and artist positions are valid until the next index rebuild.
struct SearchResults {
    std::vector<uint32_t> tracks;  // listing order
    std::vector<size_t> albums;    // album order
    std::vector<size_t> artists;   // artist order
    std::vector<uint32_t> videos;  // video-list order
};

}  // namespace kwz::library
