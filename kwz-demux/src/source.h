#pragma once
// The demuxer's input: a positioned read and an optional total length. Sources here never
// pend, so both operations are plain calls.
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "kwz-demux/src/error.h"

namespace kwz::demux {

class ByteSource {
public:
    virtual ~ByteSource() = default;
    // The total length in bytes, absent when the source cannot tell.
    virtual std::optional<uint64_t> len() = 0;
    // Copies bytes from `offset` into the front of `dest` and gives how many: 0 when nothing
    // lies at or after the offset, possibly fewer than asked at any time. A failure gives the
    // source's own text.
    virtual std::expected<size_t, std::string> read_at(uint64_t offset, std::span<uint8_t> dest) = 0;
};

// A source over a file's bytes held in memory; the shared array stays alive while any
// holder keeps it.
class MemorySource final : public ByteSource {
public:
    explicit MemorySource(std::shared_ptr<const std::vector<uint8_t>> bytes) : bytes_(std::move(bytes)) {}
    explicit MemorySource(std::vector<uint8_t> bytes)
        : bytes_(std::make_shared<const std::vector<uint8_t>>(std::move(bytes))) {}

    std::optional<uint64_t> len() override { return bytes_->size(); }
    std::expected<size_t, std::string> read_at(uint64_t offset, std::span<uint8_t> dest) override;

private:
    std::shared_ptr<const std::vector<uint8_t>> bytes_;  // never null
};

// The source's bytes from offset 0 to its end, or "file is too big" (invalid data) past
// `limit` bytes, read or announced. A source that ends before its announced length gives
// what it had; a failing read gives the source's text.
Result<std::vector<uint8_t>> read_whole(ByteSource& source, uint64_t limit);

}  // namespace kwz::demux
