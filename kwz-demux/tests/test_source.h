#pragma once
// A byte source for tests: serves bytes in memory, and can cut reads short, fail, hide or
// change its length, while counting what was asked of it.
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "kwz-demux/src/source.h"

namespace kwz::demux::testing {

struct SourceLog {
    int reads = 0;
    int len_calls = 0;
    std::vector<uint8_t> bytes;                   // what the source serves; tests may grow it
    std::optional<uint64_t> reported_len;         // absent: the true length
    bool hide_len = false;                        // len() gives nothing
    size_t max_per_read = SIZE_MAX;               // cut every read to this many bytes
    std::optional<std::string> failure;           // every read fails with this text
};

class TestSource final : public ByteSource {
public:
    explicit TestSource(std::shared_ptr<SourceLog> log) : log_(std::move(log)) {}

    std::optional<uint64_t> len() override {
        ++log_->len_calls;
        if (log_->hide_len) return std::nullopt;
        return log_->reported_len ? *log_->reported_len : log_->bytes.size();
    }
    std::expected<size_t, std::string> read_at(uint64_t offset, std::span<uint8_t> dest) override {
        ++log_->reads;
        if (log_->failure) return std::unexpected(*log_->failure);
        if (offset >= log_->bytes.size()) return 0;
        const size_t n = std::min({dest.size(), log_->max_per_read, size_t(log_->bytes.size() - offset)});
        std::memcpy(dest.data(), log_->bytes.data() + offset, n);
        return n;
    }

private:
    std::shared_ptr<SourceLog> log_;
};

inline std::shared_ptr<SourceLog> make_log(std::vector<uint8_t> bytes) {
    auto log = std::make_shared<SourceLog>();
    log->bytes = std::move(bytes);
    return log;
}

inline std::unique_ptr<ByteSource> source_of(const std::shared_ptr<SourceLog>& log) {
    return std::make_unique<TestSource>(log);
}

// The bytes of a literal, embedded zeros included, without its terminator.
template <size_t N>
std::vector<uint8_t> bytes_of(const char (&text)[N]) {
    return {text, text + N - 1};
}

}  // namespace kwz::demux::testing
