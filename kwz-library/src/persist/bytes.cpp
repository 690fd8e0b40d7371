/*
 * Turns integers and texts into the bytes of a library file and back. Reads of the body go through
 * `take`, the one place that moves the cursor, so the check against the bytes left is made once
 * for integers, texts and blocks alike. The header is checked apart, on the raw bytes, before a
 * cursor is needed.
 */
#include "kwz-library/src/persist/bytes.h"

#include <iterator>

#include "kwz-core/src/text.h"

namespace kwz::library::persist {
namespace {

constexpr size_t max_text = 65'535;
constexpr size_t magic_size = 4;

}  // namespace

void write_short_string(std::vector<uint8_t>& out, std::string_view text) {
    const size_t n = core::utf8_prefix(text, max_text).size();
    // The length is that of the cut text, low byte first, so it agrees with the bytes that follow:
    // 300 is stored as 0x2C, 0x01.
    const uint8_t length[] = {static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8)};
    out.insert(out.end(), std::begin(length), std::end(length));
    out.insert(out.end(), text.begin(), text.begin() + static_cast<std::ptrdiff_t>(n));
}

Writer::Writer(std::string_view magic, uint8_t version) : out_(magic.begin(), magic.end()) { out_.push_back(version); }

void Writer::le(uint64_t v, int bytes) {
    // Grown once per value, not once per byte: a big library's index holds millions of them.
    const size_t at = out_.size();
    out_.resize(at + static_cast<size_t>(bytes));
    for (int i = 0; i < bytes; ++i) out_[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
}

void Reader::note(std::string_view text) {
    if (error_.empty()) error_ = text;
}

// Keeps damage noted earlier as the error, but stops the reading all the same. With the rest
// emptied, `left` gives 0 from here on.
void Reader::fail(std::string_view text) {
    note(text);
    stopped_ = true;
    rest_ = {};
}

bool Reader::take(size_t n, std::span<const uint8_t>& out) {
    // On failure `out` is left as it was, so callers start with an empty span. Asking `failed`
    // first also makes a read of 0 bytes fail after a stop.
    if (failed()) return false;
    if (rest_.size() < n) {
        fail("truncated");
        return false;
    }
    out = rest_.first(n);
    rest_ = rest_.subspan(n);
    return true;
}

uint64_t Reader::le(int bytes) {
    std::span<const uint8_t> got;
    if (!take(static_cast<size_t>(bytes), got)) return 0;
    uint64_t v = 0;
    // Runs from the last byte to the first, so the first ends up lowest: 0x2C, 0x01 gives 1, then
    // 256 + 44 = 300.
    for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | got[static_cast<size_t>(i)];
    return v;
}

std::string Reader::read_text() {
    const uint16_t n = read_u16();
    std::span<const uint8_t> got;
    if (!take(n, got)) return {};
    // Bad text stops the whole reading, although its length would allow going on to the next
    // field.
    if (!core::is_valid_utf8(got)) {
        fail("not utf-8");
        return {};
    }
    return std::string(got.begin(), got.end());
}

std::span<const uint8_t> Reader::read_block(size_t n) {
    std::span<const uint8_t> got;
    take(n, got);
    return got;
}

uint32_t Reader::read_count(size_t min_record) {
    const uint32_t count = read_u32();
    if (failed()) return 0;
    // Multiplied in 64 bits, since a damaged count could wrap a 32-bit product and pass. With 200
    // bytes left and records of at least 40, a count of 1000 becomes 5.
    if (uint64_t{count} * min_record > rest_.size()) {
        note("count too large");
        return static_cast<uint32_t>(rest_.size() / min_record);
    }
    return count;
}

Header read_header(std::span<const uint8_t> bytes, std::string_view magic, uint8_t low, uint8_t high,
                   std::string_view not_ours) {
    if (bytes.size() < magic_size) return {0, "truncated"};
    // Compares as many bytes as `magic` has, and the check above vouches for four only, so `magic`
    // must not be longer.
    if (!std::equal(magic.begin(), magic.end(), bytes.begin())) return {0, std::string(not_ours)};
    if (bytes.size() == magic_size) return {0, "truncated"};
    const uint8_t version = bytes[magic_size];
    // A refused version is still handed back, while the refusals above give 0.
    if (version < low || version > high) return {version, std::string(not_ours)};
    return {version, {}};
}

}  // namespace kwz::library::persist
