#pragma once
// Fuzz inputs whose pictures stay small enough for each input to decode fast.
#include <cstdint>
#include <span>
#include <vector>

#include "kwz-codec-hevc/src/annexb.h"
#include "kwz-codec-hevc/src/ps.h"

namespace kwz::hevc::fuzz {

// No SPS of the raw stream asks for more than 512x512 luma samples.
inline bool small_pictures_only(std::span<const uint8_t> bytes) {
    for (const auto nal : annexb::split(bytes)) {
        if (nal.size() < 3 || ((nal[0] >> 1) & 0x3f) != 33) continue;
        std::vector<uint8_t> rbsp;
        std::vector<uint64_t> removed;
        remove_emulation_prevention(nal.subspan(2), rbsp, removed);
        const auto sps = ps::parse_sps(rbsp);
        if (sps && uint64_t(sps->pic_width_in_luma_samples) * sps->pic_height_in_luma_samples > 512 * 512) return false;
    }
    return true;
}

}  // namespace kwz::hevc::fuzz
