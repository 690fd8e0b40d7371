#pragma once
// EBML primitives over bytes in memory: variable-length integers, element headers, child
// lists and the value readers. None of them reads outside the bytes given.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "kwz-demux/src/error.h"

namespace kwz::demux::ebml {

struct Vint {
    uint64_t value = 0;
    bool known = true;  // false when every value bit is set (the reserved "unknown" value)
    uint64_t length = 1;
};

// nullopt: the bytes end before the integer does.
Result<std::optional<Vint>> read_vint(std::span<const uint8_t> bytes);

struct ElementHeader {
    uint32_t id = 0;  // 1 to 4 bytes, length-marker bits kept (Segment is 0x18538067)
    uint64_t size = 0;  // payload size; meaningless when !size_known
    bool size_known = true;
    uint64_t header_len = 0;  // id plus size field
};

// nullopt: the bytes end before the header does.
Result<std::optional<ElementHeader>> read_element_header(std::span<const uint8_t> bytes);

struct Child {
    uint32_t id = 0;
    std::span<const uint8_t> payload;  // borrowed from the parent's payload
};

// The children of a master element's payload in order; nullopt when one runs past the end.
Result<std::optional<std::vector<Child>>> parse_children(std::span<const uint8_t> payload);
// The same where a truncated list is an error (UnexpectedEnd).
Result<std::vector<Child>> parse_children_strict(std::span<const uint8_t> payload);
// The same where any failure counts as no children.
std::vector<Child> parse_children_or_none(std::span<const uint8_t> payload);

// Big-endian value of the first min(size, 8) bytes; 0 for an empty payload.
uint64_t read_uint(std::span<const uint8_t> payload);
// An 8-byte double or a 4-byte float; 0.0 for any other size.
double read_float(std::span<const uint8_t> payload);

}  // namespace kwz::demux::ebml
