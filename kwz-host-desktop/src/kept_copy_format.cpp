/*
 * Turns a kept copy's header, its file's mark and its name into bytes or text and back, and works
 * out where blocks lie. Each parser checks its input part by part and returns none at the first
 * thing wrong; a header must also match the size of the copy that holds it. That check rests on
 * the block layout computed here from the two lengths, so writing and reading a copy must both use
 * it. No state is kept between calls.
 */
#include "kwz-host-desktop/src/kept_copy_format.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace kwz::host::storage {
namespace {

// With the version; the byte at kFinishedAt holds the finished flag in its place.
constexpr std::array<uint8_t, 8> magic = {'K', 'W', 'Z', 'C', 2, 0, 0, 0};
constexpr size_t field_count = 6;
static_assert(kCopyHeaderSize == magic.size() + field_count * 8);
// Far above any file a tag edit takes, and low enough that no sum of the fields overflows.
constexpr uint64_t max_length = uint64_t{1} << 48;
constexpr size_t max_mark = 4096 + 80;

constexpr std::string_view marker = ".kwz-";
constexpr std::string_view suffix = ".orig";

bool all_digits(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::optional<uint64_t> decimal(std::string_view digits) {
    if (!all_digits(digits)) return std::nullopt;
    uint64_t value = 0;
    for (const char c : digits) {
        // Refuses before the step could wrap: at this bound the largest next value, value * 10 +
        // 9, still fits in 64 bits.
        if (value > (UINT64_MAX - 9) / 10) return std::nullopt;
        value = value * 10 + static_cast<uint64_t>(c - '0');
    }
    return value;
}

// The next word of the text and the rest after its space; none without a space.
std::optional<std::string_view> take_word(std::string_view& text) {
    const size_t space = text.find(' ');
    if (space == std::string_view::npos) return std::nullopt;
    const std::string_view word = text.substr(0, space);
    text.remove_prefix(space + 1);
    return word;
}

// The header's fields as little-endian u64, the block size last.
std::array<uint64_t, field_count> fields(const CopyHeader& h) {
    return {h.inode, h.old_size, h.first, h.end, h.new_size, kBlockSize};
}

// Bounds both lengths first, so sums made from a sound header cannot wrap. The rewrite starts on a
// block boundary within both lengths, and a change of length must be written through to the new
// end: from 10000 to 6000 bytes, first may be 0 or 4096 and end must be 6000. With the length
// unchanged, end may also stop at a block boundary.
bool sound(const CopyHeader& h) {
    if (h.old_size > max_length || h.new_size > max_length) return false;
    if (h.first % kBlockSize != 0 || h.first > std::min(h.old_size, h.new_size) || h.end < h.first) return false;
    if (h.old_size != h.new_size) return h.end == h.new_size;
    return h.end <= h.new_size && (h.end % kBlockSize == 0 || h.end == h.new_size);
}

}  // namespace

uint64_t CopyHeader::block_count() const {
    if (new_size == 0) return 0;
    // Growth from an old end inside a block splits that block in two. From 5000 to 10000 bytes the
    // blocks end at 4096, 5000, 8192 and 10000: three by rounding up, one more for the split.
    const bool split_at_old_end = old_size > 0 && old_size < new_size && old_size % kBlockSize != 0;
    return (new_size + kBlockSize - 1) / kBlockSize + (split_at_old_end ? 1 : 0);
}

uint64_t CopyHeader::old_bytes_at() const { return kCopyHeaderSize + 8 * block_count(); }

uint64_t CopyHeader::block_end(uint64_t at) const {
    uint64_t end = (at / kBlockSize + 1) * kBlockSize;
    for (const uint64_t length : {old_size, new_size})
        if (at < length) end = std::min(end, length);
    return end;
}

std::array<uint8_t, kCopyHeaderSize> header_bytes(const CopyHeader& h) {
    std::array<uint8_t, kCopyHeaderSize> out{};
    std::copy(magic.begin(), magic.end(), out.begin());
    out[kFinishedAt] = h.finished ? 1 : 0;
    size_t at = magic.size();
    for (const uint64_t value : fields(h))
        for (int i = 0; i < 8; ++i) out[at++] = static_cast<uint8_t>(value >> (8 * i));
    return out;
}

std::optional<CopyHeader> parse_copy_header(std::span<const uint8_t> head, uint64_t copy_size) {
    if (head.size() < kCopyHeaderSize || head[kFinishedAt] > 1) return std::nullopt;
    for (size_t i = 0; i < magic.size(); ++i)
        if (i != kFinishedAt && head[i] != magic[i]) return std::nullopt;
    std::array<uint64_t, field_count> values{};
    for (size_t v = 0; v < values.size(); ++v)
        for (size_t i = 8; i > 0; --i) values[v] = values[v] << 8 | head[magic.size() + v * 8 + i - 1];
    const CopyHeader h{values[0], values[1], values[2], values[3], values[4], head[kFinishedAt] == 1};
    if (values[5] != kBlockSize || !sound(h)) return std::nullopt;
    // Needs the header found sound above, which keeps first at or below old_end() so the
    // difference cannot wrap. For 10000 bytes rewritten from 4096 to 8192 the size must be 56 + 3
    // * 8 + 4096 = 4176.
    if (copy_size != h.old_bytes_at() + (h.old_end() - h.first)) return std::nullopt;
    return h;
}

uint64_t block_hash(std::span<const uint8_t> bytes) {
    constexpr uint64_t k1 = 0x9E3779B97F4A7C15ULL, k2 = 0xC2B2AE3D27D4EB4FULL;
    uint64_t hash = 0x6b777a2d636f7079ULL ^ (bytes.size() * k1);
    size_t at = 0;
    for (; at + 8 <= bytes.size(); at += 8) {
        uint64_t word;
        std::memcpy(&word, bytes.data() + at, 8);
        hash = std::rotl(hash ^ (word * k1), 31) * k2;
    }
    for (; at < bytes.size(); ++at) hash = std::rotl(hash ^ bytes[at], 31) * k2;
    // Every bit of the last word reaches every bit of the hash.
    hash ^= hash >> 33;
    hash *= 0xFF51AFD7ED558CCDULL;
    hash ^= hash >> 33;
    hash *= 0xC4CEB9FE1A85EC53ULL;
    return hash ^ (hash >> 33);
}

std::string mark_text(const FileMark& mark) {
    std::string text = std::to_string(mark.inode) + " ";
    if (mark.copy_id) text += std::to_string(mark.copy_id->dev) + " " + std::to_string(mark.copy_id->ino) + " ";
    return text + mark.copy;
}

std::optional<FileMark> parse_mark(std::string_view text) {
    if (text.size() > max_mark) return std::nullopt;
    FileMark mark;
    const auto inode = take_word(text);
    if (!inode || !decimal(*inode)) return std::nullopt;
    mark.inode = *decimal(*inode);
    // A path right after the inode means a mark without identity; otherwise two more numbers must
    // come first. The path is last and taken whole, so it may hold spaces.
    if (!text.starts_with('/')) {
        const auto dev = take_word(text);
        const auto ino = dev ? take_word(text) : std::nullopt;
        if (!ino || !decimal(*dev) || !decimal(*ino)) return std::nullopt;
        mark.copy_id = FileId{*decimal(*dev), *decimal(*ino)};
    }
    if (!text.starts_with('/') || text.find('\0') != std::string_view::npos) return std::nullopt;
    if (!kept_copy_of(text.substr(text.rfind('/') + 1))) return std::nullopt;
    mark.copy = std::string(text);
    return mark;
}

std::optional<std::string_view> kept_copy_of(std::string_view name) {
    if (!name.starts_with('.') || !name.ends_with(suffix)) return std::nullopt;
    // For ".orig" alone the count wraps to npos and leaves "orig", which has no marker and is
    // refused below.
    name = name.substr(1, name.size() - 1 - suffix.size());
    // The last marker counts, as the file's own name may hold one: ".a.kwz-1.kwz-22.orig" is a
    // copy of "a.kwz-1". A dot and more digits may follow the number, as in ".a.kwz-22.3.orig".
    const size_t at = name.rfind(marker);
    if (at == std::string_view::npos || at == 0) return std::nullopt;
    std::string_view number = name.substr(at + marker.size());
    if (const size_t dot = number.find('.'); dot != std::string_view::npos) {
        if (!all_digits(number.substr(dot + 1))) return std::nullopt;
        number = number.substr(0, dot);
    }
    if (!all_digits(number)) return std::nullopt;
    return name.substr(0, at);
}

}  // namespace kwz::host::storage
