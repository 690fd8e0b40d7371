#pragma once
// The byte layer under every library file: little-endian integers and short texts written
// into a buffer, and a reading cursor that checks every read against the bytes left.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kwz::library::persist {

// Appends one text as a u16 byte length and its bytes, cut to 65,535 bytes at the start of
// a character so a cut never splits one.
void write_short_string(std::vector<uint8_t>& out, std::string_view text);

// Builds one file whole.
class Writer {
public:
    // The four-letter magic and the version byte.
    Writer(std::string_view magic, uint8_t version);
    void u8(uint8_t v) { out_.push_back(v); }
    void u16(uint16_t v) { le(v, 2); }
    void u32(uint32_t v) { le(v, 4); }
    void u64(uint64_t v) { le(v, 8); }
    void text(std::string_view v) { write_short_string(out_, v); }
    void block(std::span<const uint8_t> v) { out_.insert(out_.end(), v.begin(), v.end()); }
    std::vector<uint8_t> take() { return std::move(out_); }

private:
    void le(uint64_t v, int bytes);
    std::vector<uint8_t> out_;
};

// The unread part of a file. The first failing read is remembered: later reads give zero
// or empty values and keep that first error, so a format reads its fields in a row and
// checks `failed` where a record's meaning depends on them. A damage that does not stop
// the reading (a bad record skipped, a count larger than the file) is noted the same way,
// so `error` tells whether the file was whole.
class Reader {
public:
    explicit Reader(std::span<const uint8_t> bytes) : rest_(bytes) {}
    uint8_t read_u8() { return static_cast<uint8_t>(le(1)); }
    uint16_t read_u16() { return static_cast<uint16_t>(le(2)); }
    uint32_t read_u32() { return static_cast<uint32_t>(le(4)); }
    uint64_t read_u64() { return le(8); }
    std::string read_text();
    std::span<const uint8_t> read_block(size_t n);
    // A u32 count whose records of at least `min_record` bytes each fit in what is left, so
    // that nothing sized by it can outgrow the file. A larger count is noted as "count too
    // large" and gives as many records as could fit, so the records that follow are still
    // read.
    uint32_t read_count(size_t min_record);
    // Notes damage that reading goes on past.
    void note(std::string_view text);

    // A read failed: nothing more is read.
    bool failed() const { return stopped_; }
    // The first damage met, stopping or not; empty for a whole file.
    const std::string& error() const { return error_; }
    bool damaged() const { return !error_.empty(); }
    size_t left() const { return rest_.size(); }

private:
    uint64_t le(int bytes);
    bool take(size_t n, std::span<const uint8_t>& out);
    void fail(std::string_view text);

    std::span<const uint8_t> rest_;
    std::string error_;  // empty until a read fails or damage is noted
    bool stopped_ = false;
};

// What the header of a library file says: the version, or the file's rejection.
struct Header {
    uint8_t version = 0;
    std::string error;  // empty when the header is accepted
};

// Checks the magic and version of a library file: shorter than the magic, or the magic
// alone, is "truncated"; another magic or a version outside [low, high] is `not_ours`.
Header read_header(std::span<const uint8_t> bytes, std::string_view magic, uint8_t low, uint8_t high,
                   std::string_view not_ours);

}  // namespace kwz::library::persist
