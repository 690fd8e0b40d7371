#pragma once
// Byte-level reading shared by every container reader: the source with its cached length,
// exact and filling reads, a read-ahead window, and big-endian fields from memory. Bounds
// are checked here, once, so format code never indexes raw memory.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "kwz-demux/src/error.h"
#include "kwz-demux/src/source.h"

namespace kwz::demux {

// The largest exact read and window refill: a damaged size field asking for more is
// reported as truncated data rather than allocated.
inline constexpr uint64_t kMaxReadBytes = 268'435'456;

class ByteReader {
public:
    // Asks the source for its length once.
    explicit ByteReader(std::unique_ptr<ByteSource> source);

    // The total length as last asked of the source; absent when it cannot tell.
    std::optional<uint64_t> len() const { return len_; }
    void refresh_len() { len_ = source_->len(); }
    // Whether the source holds the `count` bytes at `offset` by its length as last asked; true
    // when the length is unknown.
    bool holds(uint64_t offset, uint64_t count) const;

    // Fills `dest` from `offset`; fewer bytes only when the source has no more.
    Result<uint64_t> read_fill(uint64_t offset, std::span<uint8_t> dest);
    // Fills `dest` completely or fails with UnexpectedEnd.
    Result<void> read_exact(uint64_t offset, std::span<uint8_t> dest);
    // Exactly `count` bytes at `offset`, checked against the size limit and the known
    // length before anything is allocated.
    Result<std::vector<uint8_t>> read_exact_at(uint64_t offset, uint64_t count);

private:
    std::optional<uint64_t> len_;
    std::unique_ptr<ByteSource> source_;  // never null
};

// Read-ahead for readers that look at a few bytes at a time; refills in blocks of 128 KiB.
class ReadWindow {
public:
    // Up to `count` bytes at `offset`: fewer only at the end of the source, or when `count`
    // is above the read limit. The view stays valid until the window is used again.
    Result<std::span<const uint8_t>> read_at(ByteReader& reader, uint64_t offset, uint64_t count);

private:
    std::vector<uint8_t> bytes_;  // what the source held at start_ .. start_ + size when read
    uint64_t start_ = 0;
};

// A reading position over bytes already in memory (a box payload, an element body).
class ByteCursor {
public:
    explicit ByteCursor(std::span<const uint8_t> bytes) : bytes_(bytes) {}

    // Each read fails with UnexpectedEnd and leaves the position alone when too few bytes remain.
    Result<uint8_t> read_u8();
    Result<uint16_t> read_u16();
    Result<uint32_t> read_u32();
    Result<uint64_t> read_u64();
    Result<void> skip(uint64_t count);
    Result<std::span<const uint8_t>> take(uint64_t count);
    // All bytes left; moves to the end.
    std::span<const uint8_t> rest();

    uint64_t remaining() const { return bytes_.size() - position_; }
    uint64_t position() const { return position_; }

private:
    template <typename T>
    Result<T> read_be();

    std::span<const uint8_t> bytes_;
    uint64_t position_ = 0;  // never past the end
};

// Big-endian loads from bytes the caller has already bounds-checked.
inline uint16_t load_be16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
inline uint32_t load_be32(const uint8_t* p) {
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | uint32_t{p[3]};
}
inline uint64_t load_be64(const uint8_t* p) { return uint64_t{load_be32(p)} << 32 | load_be32(p + 4); }

}  // namespace kwz::demux
