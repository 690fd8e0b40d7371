/*
 * Decodes EBML in layers: a variable-length integer, then an element header made of an id and such
 * an integer, then a list of children found by stepping from header to header. Failures take two
 * forms that callers can tell apart: an error for bytes that cannot be valid, nullopt for bytes
 * that stop too early. The strict and lenient wrappers fold these into an error or an empty list.
 * Children borrow from the input, so its bytes must outlive them.
 */
#include "kwz-demux/src/mkv/ebml.h"

#include <bit>
#include <cstring>

namespace kwz::demux::ebml {

Result<std::optional<Vint>> read_vint(std::span<const uint8_t> bytes) {
    if (bytes.empty()) return std::optional<Vint>();
    if (bytes[0] == 0) return fail(DemuxError::invalid("bad EBML variable-length integer"));
    const int length = std::countl_zero(bytes[0]) + 1;
    if (bytes.size() < size_t(length)) return std::optional<Vint>();
    // The leading zero bits gave the length; the mask now drops those and the marker bit. 0x40
    // 0x02 has length 2 and value 2.
    uint64_t value = bytes[0] & (0xFF >> length);
    for (int i = 1; i < length; ++i) value = value << 8 | bytes[i];
    const uint64_t all_ones = (uint64_t{1} << (7 * length)) - 1;
    return std::optional(Vint{value, value != all_ones, uint64_t(length)});
}

Result<std::optional<ElementHeader>> read_element_header(std::span<const uint8_t> bytes) {
    if (bytes.empty()) return std::optional<ElementHeader>();
    // A first byte this low would mean an id longer than 4 bytes, which `id` cannot hold.
    if (bytes[0] <= 0x0F) return fail(DemuxError::invalid("bad EBML element id"));
    const int id_length = std::countl_zero(bytes[0]) + 1;
    // At least one byte of the size field has to follow the id.
    if (bytes.size() <= size_t(id_length)) return std::optional<ElementHeader>();
    uint32_t id = 0;
    for (int i = 0; i < id_length; ++i) id = id << 8 | bytes[i];
    DEMUX_TRY(size, read_vint(bytes.subspan(id_length)));
    if (!size) return std::optional<ElementHeader>();
    return std::optional(ElementHeader{id, size->value, size->known, id_length + size->length});
}

Result<std::optional<std::vector<Child>>> parse_children(std::span<const uint8_t> payload) {
    std::vector<Child> children;
    uint64_t offset = 0;
    while (offset < payload.size()) {
        DEMUX_TRY(header, read_element_header(payload.subspan(offset)));
        if (!header) return std::optional<std::vector<Child>>();
        const uint64_t start = offset + header->header_len;
        const uint64_t left = payload.size() - start;
        if (header->size_known && header->size > left) return std::optional<std::vector<Child>>();
        // A child of unknown size takes the rest of the payload, which makes it the last in the
        // list.
        const uint64_t size = header->size_known ? header->size : left;
        children.push_back({header->id, payload.subspan(start, size)});
        offset = start + size;
    }
    return std::optional(std::move(children));
}

Result<std::vector<Child>> parse_children_strict(std::span<const uint8_t> payload) {
    DEMUX_TRY(children, parse_children(payload));
    if (!children) return fail(DemuxError::unexpected_end());
    return std::move(*children);
}

std::vector<Child> parse_children_or_none(std::span<const uint8_t> payload) {
    auto children = parse_children(payload);
    return children && *children ? std::move(**children) : std::vector<Child>{};
}

uint64_t read_uint(std::span<const uint8_t> payload) {
    uint64_t value = 0;
    for (size_t i = 0; i < payload.size() && i < 8; ++i) value = value << 8 | payload[i];
    return value;
}

double read_float(std::span<const uint8_t> payload) {
    if (payload.size() == 8) return std::bit_cast<double>(read_uint(payload));
    if (payload.size() == 4) return std::bit_cast<float>(static_cast<uint32_t>(read_uint(payload)));
    return 0.0;
}

}  // namespace kwz::demux::ebml
