#pragma once
// Positioned reads and writes of whole ranges of open files, finishing what a short read or
// write left, and walks over a range a piece at a time.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace kwz::host::storage {

inline constexpr size_t kPieceSize = size_t{1} << 20;

// Reads exactly `out.size()` bytes at `at`; false with errno set otherwise (EIO at the end).
bool read_at(int fd, std::span<uint8_t> out, uint64_t at);

// Writes all the bytes at `at`; false with errno set when the system refuses.
bool write_at(int fd, std::span<const uint8_t> bytes, uint64_t at);

// Calls `use(piece, at)` with the file's bytes from `begin` to `end`, at most 1 MiB at a time,
// every piece but the last a whole MiB, until it gives false. False when a read fails (errno
// set) or `use` stopped.
template <typename Use>
bool for_each_piece(int fd, uint64_t begin, uint64_t end, Use&& use) {
    std::vector<uint8_t> buffer(static_cast<size_t>(std::min<uint64_t>(kPieceSize, end - std::min(begin, end))));
    for (uint64_t at = begin; at < end; at += kPieceSize) {
        const auto piece = std::span(buffer).first(static_cast<size_t>(std::min<uint64_t>(kPieceSize, end - at)));
        if (!read_at(fd, piece, at) || !use(std::span<const uint8_t>(piece), at)) return false;
    }
    return true;
}

// Writes the bytes at `at` a piece of at most 1 MiB at a time, as copy_range does, so that
// no one call grows with the file.
inline bool write_pieces(int fd, std::span<const uint8_t> bytes, uint64_t at) {
    for (size_t done = 0; done < bytes.size(); done += kPieceSize)
        if (!write_at(fd, bytes.subspan(done, std::min(kPieceSize, bytes.size() - done)), at + done)) return false;
    return true;
}

// Copies the bytes from `begin` to `end` of one file to the other, where they start at `to`.
inline bool copy_range(int from_fd, int to_fd, uint64_t begin, uint64_t end, uint64_t to) {
    return for_each_piece(from_fd, begin, end, [&](std::span<const uint8_t> piece, uint64_t at) {
        return write_at(to_fd, piece, at - begin + to);
    });
}

}  // namespace kwz::host::storage
