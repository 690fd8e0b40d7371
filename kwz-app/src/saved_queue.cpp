/*
 * Turns the play queue and the playing position into bytes and back, lowest byte first whatever
 * the machine's own order. A queue is a 14-byte header (four format letters, shuffle, repeat,
 * current index at 6, count at 10), then per entry two texts with 16-bit lengths and a 32-bit id.
 * SavedQueueWriter builds it in one pass and fills in the index and count at the end, while decode
 * reads it through the bounds-checked Reader and gives up at the first short field.
 */
#include "kwz-app/src/saved_queue.h"

#include <algorithm>
#include <cstring>

#include "kwz-core/src/text.h"

namespace kwz::app {
namespace {

template <typename T>
void put(std::vector<uint8_t>& out, T value) {
    for (size_t i = 0; i < sizeof(T); ++i) out.push_back(uint8_t(uint64_t(value) >> (8 * i)));
}

void put_at(std::span<uint8_t> out, size_t at, uint32_t value) {
    for (size_t i = 0; i < 4; ++i) out[at + i] = uint8_t(value >> (8 * i));
}

void put_text(std::vector<uint8_t>& out, std::string_view text) {
    // The limit keeps the length within its 16 bits. The cut counts bytes, so it can fall inside a
    // UTF-8 character.
    const size_t n = std::min(text.size(), SavedQueue::max_text_bytes);
    put<uint16_t>(out, uint16_t(n));
    // As bytes, so the copy is one block move rather than a converting loop.
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    out.insert(out.end(), bytes, bytes + n);
}

class Reader {
public:
    explicit Reader(std::span<const uint8_t> bytes) : bytes_(bytes) {}
    template <typename T>
    std::optional<T> take() {
        // pos_ never passes the end, so this subtraction can't wrap around.
        if (bytes_.size() - pos_ < sizeof(T)) return std::nullopt;
        uint64_t v = 0;
        for (size_t i = 0; i < sizeof(T); ++i) v |= uint64_t(bytes_[pos_ + i]) << (8 * i);
        pos_ += sizeof(T);
        return T(v);
    }
    std::optional<std::string> text() {
        const auto n = take<uint16_t>();
        if (!n || bytes_.size() - pos_ < *n) return std::nullopt;
        const std::string_view raw(reinterpret_cast<const char*>(bytes_.data() + pos_), *n);
        pos_ += *n;
        return core::utf8_lossy(raw);
    }

private:
    std::span<const uint8_t> bytes_;
    size_t pos_ = 0;
};

}  // namespace

SavedQueueWriter::SavedQueueWriter(std::vector<uint8_t> room, bool shuffle, uint8_t repeat) : out_(std::move(room)) {
    out_.assign({'K', 'W', 'Q', '1', uint8_t(shuffle ? 1 : 0), repeat});
    // Leaves zeros at 6 to 13, the places finish writes the current index and the count into.
    out_.resize(14);
}

void SavedQueueWriter::add(std::string_view title, std::string_view path, std::optional<uint32_t> library_id) {
    put_text(out_, title);
    put_text(out_, path);
    // 0 stands for no library id, so an id of 0 would read back as none.
    put<uint32_t>(out_, library_id.value_or(0));
    ++count_;
}

std::vector<uint8_t> SavedQueueWriter::finish(std::optional<uint32_t> current) && {
    put_at(out_, 6, current.value_or(0xFFFFFFFFu));
    put_at(out_, 10, count_);
    return std::move(out_);
}

// Works in place on finished bytes and checks no length: the caller must pass at least the first
// 10 bytes of a queue.
void set_saved_queue_header(std::span<uint8_t> bytes, bool shuffle, uint8_t repeat, std::optional<uint32_t> current) {
    bytes[4] = shuffle ? 1 : 0;
    bytes[5] = repeat;
    put_at(bytes, 6, current.value_or(0xFFFFFFFFu));
}

std::vector<uint8_t> SavedQueue::encode() const {
    SavedQueueWriter writer({}, shuffle, repeat);
    for (const SavedEntry& e : entries) writer.add(e.title, e.path, e.library_id);
    return std::move(writer).finish(current);
}

std::optional<SavedQueue> SavedQueue::decode(std::span<const uint8_t> bytes) {
    if (bytes.size() < 14 || std::memcmp(bytes.data(), "KWQ1", 4) != 0) return std::nullopt;
    Reader r(bytes.subspan(6));
    // The size check above guarantees the eight bytes these two reads need, so neither can be
    // empty.
    const uint32_t current = *r.take<uint32_t>();
    const uint32_t count = *r.take<uint32_t>();
    // Checked before reserve, so a damaged count can't ask for far more memory than the value
    // could fill: 14 bytes allow at most 2 entries here, and the loop still checks each one.
    if (count > max_entries || bytes.size() / 6 < count) return std::nullopt;
    SavedQueue q;
    q.shuffle = bytes[4] != 0;
    q.repeat = std::min<uint8_t>(bytes[5], 2);
    q.entries.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
        auto title = r.text();
        auto path = title ? r.text() : std::nullopt;
        const auto id = path ? r.take<uint32_t>() : std::nullopt;
        if (!id) return std::nullopt;
        q.entries.push_back({std::move(*title), std::move(*path), *id ? std::optional(*id) : std::nullopt});
    }
    // An index outside the entries, 0xFFFFFFFF for none among them, leaves current empty without
    // rejecting the queue.
    if (current < count) q.current = current;
    return q;
}

std::vector<uint8_t> SavedPosition::encode() const {
    std::vector<uint8_t> out;
    put<uint32_t>(out, index);
    put<int64_t>(out, ms);
    return out;
}

int64_t SavedPosition::micros() const {
    // The bounds are tested by division because the multiplication itself would overflow.
    if (ms > INT64_MAX / 1000) return INT64_MAX;
    if (ms < INT64_MIN / 1000) return INT64_MIN;
    return ms * 1000;
}

std::optional<SavedPosition> SavedPosition::decode(std::span<const uint8_t> bytes) {
    if (bytes.size() != 12) return std::nullopt;
    Reader r(bytes);
    const uint32_t index = *r.take<uint32_t>();
    const int64_t ms = *r.take<int64_t>();
    // No position is written below 0: a negative one is damaged bytes.
    if (ms < 0) return std::nullopt;
    return SavedPosition{index, ms};
}

// In microseconds, as the constant is 5 s: a 100 s file gives 5 s (a fiftieth is only 2 s), a 600
// s file gives 12 s.
int64_t resume_threshold(int64_t duration) { return std::max<int64_t>(duration / 50, 5'000'000); }

std::optional<float> resume_fraction(int64_t position, int64_t duration) {
    if (position <= 0 || duration <= 0) return std::nullopt;
    // For 600 s the limit is 588 s: 590 s gives none, 300 s gives 0.5. A file of 5 s or less never
    // resumes, as its limit is not above 0.
    if (position > duration - resume_threshold(duration)) return std::nullopt;
    return float(std::min(double(position) / double(duration), 1.0));
}

}  // namespace kwz::app
