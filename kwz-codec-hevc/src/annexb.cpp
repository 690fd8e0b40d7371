/*
 * Turns a raw HEVC byte stream into what the decoder takes: an hvcC record with the parameter
 * sets, and access units of length-prefixed NAL units. The splitting and grouping are done by the
 * shared core code, to which this file supplies the HEVC rules for where a unit starts. It also
 * reads the MD5 hashes a stream may carry for its pictures.
 */
#include "kwz-codec-hevc/src/annexb.h"

#include <algorithm>

#include "kwz-codec-hevc/src/bits.h"
#include "kwz-core/src/annexb.h"

namespace kwz::hevc::annexb {

std::vector<std::span<const uint8_t>> split(std::span<const uint8_t> b) { return core::annexb::split(b); }

namespace {

// A unit that can only come before the first slice of an access unit.
bool starts_access_unit(std::span<const uint8_t> nal) {
    const uint8_t type = (nal[0] >> 1) & 0x3f;
    // The top bit after the two-byte header marks the first slice segment of a picture; later
    // segments stay in the same access unit.
    if (nal_type::is_slice(type)) return nal.size() > 2 && (nal[2] & 0x80);
    // Type 40, the suffix SEI, is left out because it follows the slices it belongs to.
    return (type >= 32 && type <= 35) || type == 39 || (type >= 41 && type <= 44) || (type >= 48 && type <= 55);
}

}  // namespace

// Keeps the first VPS, SPS and PPS and ignores later ones of the same type. Units must not be
// empty, as the type is read from their first byte.
std::vector<uint8_t> hvcc_record(std::span<const std::span<const uint8_t>> units) {
    std::vector<uint8_t> h(23, 0);
    h[0] = 1;
    h[21] = 0xfc | 3;  // 4-byte lengths
    std::vector<std::span<const uint8_t>> arrays[3];
    for (const auto nal : units) {
        const uint8_t type = (nal[0] >> 1) & 0x3f;
        if (type >= 32 && type <= 34 && arrays[type - 32].empty()) arrays[type - 32].push_back(nal);
    }
    for (int a = 0; a < 3; ++a) {
        if (arrays[a].empty()) continue;
        // Byte 22 counts the arrays, so a missing type adds neither a count nor an entry.
        ++h[22];
        h.push_back(uint8_t(0x80 | (32 + a)));
        h.push_back(0);
        h.push_back(1);
        const auto nal = arrays[a][0];
        h.push_back(uint8_t(nal.size() >> 8));
        h.push_back(uint8_t(nal.size()));
        h.insert(h.end(), nal.begin(), nal.end());
    }
    return h;
}

void for_each_access_unit(std::span<const std::span<const uint8_t>> units,
                          const std::function<void(std::vector<uint8_t>&)>& take) {
    core::annexb::for_each_access_unit(
        units,
        [](std::span<const uint8_t> nal) {
            // Too short for the two-byte header; skipped before the type is read.
            if (nal.size() < 2) return core::annexb::UnitRole{.skip = true};
            return core::annexb::UnitRole{.starts = starts_access_unit(nal), .slice = nal_type::is_slice((nal[0] >> 1) & 0x3f)};
        },
        take);
}

Stream to_access_units(std::span<const uint8_t> bytes) {
    const auto units = split(bytes);
    Stream s;
    s.hvcc = hvcc_record(units);
    for_each_access_unit(units, [&](std::vector<uint8_t>& au) { s.access_units.push_back(std::move(au)); });
    return s;
}

// Returns the hashes of the first matching SEI message, or nothing if the access unit has none.
std::optional<PlaneHashes> picture_md5(std::span<const uint8_t> au) {
    for (const auto nal : split_length_prefixed_nals(au, 4)) {
        const uint8_t type = (nal[0] >> 1) & 0x3f;
        if (type != 39 && type != 40) continue;  // prefix and suffix SEI
        std::vector<uint8_t> rbsp;
        std::vector<uint64_t> removed;
        remove_emulation_prevention(nal.subspan(std::min<size_t>(2, nal.size())), rbsp, removed);
        size_t at = 0;
        // Each 0xff adds 255 and the first other byte ends the value: ff 05 is 260.
        auto read_value = [&](uint32_t& v) {
            v = 0;
            while (at < rbsp.size() && rbsp[at] == 0xff) v += rbsp[at++];
            if (at >= rbsp.size()) return false;
            v += rbsp[at++];
            return true;
        };
        uint32_t payload_type = 0, size = 0;
        while (read_value(payload_type) && read_value(size) && at + size <= rbsp.size()) {
            // One byte of hash type, 0 for MD5, and three 16-byte digests make 49.
            if (payload_type == 132 && size >= 49 && rbsp[at] == 0) {
                PlaneHashes out{};
                for (size_t c = 0; c < 3; ++c) std::copy_n(rbsp.begin() + ptrdiff_t(at + 1 + 16 * c), 16, out[c].begin());
                return out;
            }
            at += size;
        }
    }
    return std::nullopt;
}

}  // namespace kwz::hevc::annexb
