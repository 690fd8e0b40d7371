/*
 * Moves bytes from a source to the format readers, turning short reads, impossible sizes and early
 * ends into either a shorter count or an error. Exact reads are built on the filling read, and the
 * window keeps one block from it to serve small requests nearby. The cursor works on memory alone
 * and touches no source.
 */
#include "kwz-demux/src/io.h"

#include <algorithm>
#include <limits>

namespace kwz::demux {

namespace {
constexpr uint64_t kWindowBlock = 131'072;
}

// The length is set in the body because `len_` is declared before `source_`: an initializer for it
// would run while the pointer is still null.
ByteReader::ByteReader(std::unique_ptr<ByteSource> source) : source_(std::move(source)) { len_ = source_->len(); }

bool ByteReader::holds(uint64_t offset, uint64_t count) const {
    // The sum saturates instead of wrapping: an offset of 2^64 - 1 plus 10 would otherwise become
    // 9 and seem to fit.
    const uint64_t end = offset > std::numeric_limits<uint64_t>::max() - count ? std::numeric_limits<uint64_t>::max()
                                                                              : offset + count;
    return !len_ || end <= *len_;
}

Result<uint64_t> ByteReader::read_fill(uint64_t offset, std::span<uint8_t> dest) {
    uint64_t count = 0;
    // A source may return less than asked, so reading goes on until `dest` is full or a read gives
    // zero bytes.
    while (count < dest.size()) {
        const uint64_t at = offset > std::numeric_limits<uint64_t>::max() - count ? std::numeric_limits<uint64_t>::max()
                                                                                 : offset + count;
        auto got = source_->read_at(at, dest.subspan(count));
        if (!got) return fail(DemuxError::source(std::move(got.error())));
        if (*got == 0) break;
        // The reported count is capped at the space left, so `count` never passes the end of
        // `dest`.
        count += std::min<uint64_t>(*got, dest.size() - count);
    }
    return count;
}

// On failure `dest` may already be partly overwritten.
Result<void> ByteReader::read_exact(uint64_t offset, std::span<uint8_t> dest) {
    DEMUX_TRY(count, read_fill(offset, dest));
    if (count < dest.size()) return fail(DemuxError::unexpected_end());
    return {};
}

Result<std::vector<uint8_t>> ByteReader::read_exact_at(uint64_t offset, uint64_t count) {
    if (count > kMaxReadBytes) return fail(DemuxError::unexpected_end());
    if (!holds(offset, count)) {
        refresh_len();  // a file still being written may hold them by now
        if (!holds(offset, count)) return fail(DemuxError::unexpected_end());
    }
    std::vector<uint8_t> bytes(count);
    DEMUX_CHECK(read_exact(offset, bytes));
    return bytes;
}

Result<std::span<const uint8_t>> ReadWindow::read_at(ByteReader& reader, uint64_t offset, uint64_t count) {
    // The order of the tests matters: each one keeps the subtraction in the next from wrapping.
    const bool hit = offset >= start_ && offset - start_ <= bytes_.size() && count <= bytes_.size() - (offset - start_);
    if (!hit) {
        const uint64_t size = std::min(std::max(count, kWindowBlock), kMaxReadBytes);
        bytes_.assign(size, 0);
        auto got = reader.read_fill(offset, bytes_);
        if (!got) {
            // The buffer was already overwritten, so it is emptied lest later calls take it for
            // the old block.
            bytes_.clear();
            return fail(std::move(got.error()));
        }
        // Near the end of the source less arrives, and the zero filling must not pass for data.
        bytes_.resize(*got);
        start_ = offset;
    }
    const uint64_t r = offset - start_;
    const uint64_t end = std::min<uint64_t>(bytes_.size(), r + std::min(count, kMaxReadBytes));
    const uint64_t begin = std::min(r, end);
    return std::span<const uint8_t>(bytes_).subspan(begin, end - begin);
}

template <typename T>
Result<T> ByteCursor::read_be() {
    if (remaining() < sizeof(T)) return fail(DemuxError::unexpected_end());
    T value = 0;
    // Earlier bytes shift up as each new one enters: 01 02 gives 1 * 256 + 2 = 258.
    for (size_t i = 0; i < sizeof(T); ++i) value = static_cast<T>(value << 8 | bytes_[position_ + i]);
    position_ += sizeof(T);
    return value;
}

Result<uint8_t> ByteCursor::read_u8() { return read_be<uint8_t>(); }
Result<uint16_t> ByteCursor::read_u16() { return read_be<uint16_t>(); }
Result<uint32_t> ByteCursor::read_u32() { return read_be<uint32_t>(); }
Result<uint64_t> ByteCursor::read_u64() { return read_be<uint64_t>(); }

Result<void> ByteCursor::skip(uint64_t count) {
    if (remaining() < count) return fail(DemuxError::unexpected_end());
    position_ += count;
    return {};
}

// The result is a view into the cursor's bytes, so it lives only as long as they do.
Result<std::span<const uint8_t>> ByteCursor::take(uint64_t count) {
    if (remaining() < count) return fail(DemuxError::unexpected_end());
    auto view = bytes_.subspan(position_, count);
    position_ += count;
    return view;
}

std::span<const uint8_t> ByteCursor::rest() {
    auto view = bytes_.subspan(position_);
    position_ = bytes_.size();
    return view;
}

}  // namespace kwz::demux
