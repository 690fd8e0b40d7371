#pragma once
// The bytes of the copy an in-place rewrite keeps beside a file: a header (magic and
// version, whether the rewrite finished, the file's inode, the rewrite's range and both
// lengths, the block size), then a hash of every block of the new file, then the old bytes
// the rewrite covers.
//
// A block ends at every multiple of the block size and at both lengths. A writer that is
// killed stops between pages of 4096 bytes, so every block of a rewrite cut short holds
// either its new bytes or its old ones; that is what a put-back is proven by. The name of
// the copy is also written on the file itself while it is rewritten (its mark), so that the
// copy is found through any other name of the file.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kwz::host::storage {

inline constexpr uint64_t kBlockSize = 4096;

// What a copy's header records: the file (its inode) and the rewrite. The rewrite writes the
// new bytes from `first` (a multiple of the block size) to `end`; the file then takes the new
// length.
struct CopyHeader {
    uint64_t inode = 0;
    uint64_t old_size = 0;
    uint64_t first = 0;
    uint64_t end = 0;
    uint64_t new_size = 0;
    bool finished = false;  // every new byte is on the disk: the file is never put back
    // Where the old bytes the rewrite covers end: a change of length covers all of them.
    uint64_t old_end() const { return old_size == new_size ? end : old_size; }
    // The blocks of the new file, each with its hash in the copy.
    uint64_t block_count() const;
    // Where in the copy the hashes and the old bytes start.
    uint64_t old_bytes_at() const;
    // The end of the block that starts at `at`.
    uint64_t block_end(uint64_t at) const;
    friend bool operator==(const CopyHeader&, const CopyHeader&) = default;
};

inline constexpr size_t kCopyHeaderSize = 56;
// Where the header holds the finished flag (0 or 1; always 0 in copies of older builds).
inline constexpr size_t kFinishedAt = 5;

std::array<uint8_t, kCopyHeaderSize> header_bytes(const CopyHeader& header);

// The header at the start of a copy of `copy_size` bytes; none unless it is one this program
// writes and the copy holds exactly the hashes and old bytes it records.
std::optional<CopyHeader> parse_copy_header(std::span<const uint8_t> head, uint64_t copy_size);

// The hash a copy keeps of one block.
uint64_t block_hash(std::span<const uint8_t> bytes);

// Which file a file is, wherever it is named from.
struct FileId {
    uint64_t dev = 0;
    uint64_t ino = 0;
    friend bool operator==(const FileId&, const FileId&) = default;
};

// The mark on a file being rewritten: its inode, the copy's identity and the absolute path
// the copy had. The path finds the copy; the identity tells it, named from anywhere, even
// once its folder was renamed. Marks of older builds carry no identity.
struct FileMark {
    uint64_t inode = 0;
    std::string copy;
    std::optional<FileId> copy_id;
    friend bool operator==(const FileMark&, const FileMark&) = default;
};

// The extended attribute that holds it.
inline constexpr const char* kMarkAttribute = "user.sonderquay.kept-copy";

std::string mark_text(const FileMark& mark);
// None unless it is a mark this program writes, naming a copy by an absolute path.
std::optional<FileMark> parse_mark(std::string_view text);

// The name of the file a kept copy's name is of; none for any other name.
std::optional<std::string_view> kept_copy_of(std::string_view name);

}  // namespace kwz::host::storage
