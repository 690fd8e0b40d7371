#include "kwz-player/src/queue_texts.h"

#include <algorithm>
#include <cstring>

namespace kwz::player {
namespace {

constexpr size_t kBlockSize = size_t{1} << 20;

}  // namespace

std::string_view QueueTexts::add(std::string_view text) {
    if (text.empty()) return {};
    while (block_ < blocks_.size() && blocks_[block_].size - used_ < text.size()) {
        ++block_;
        used_ = 0;
    }
    if (block_ == blocks_.size()) {
        const size_t size = std::max(kBlockSize, text.size());
        blocks_.push_back({std::make_unique_for_overwrite<char[]>(size), size});
        used_ = 0;
    }
    char* at = blocks_[block_].bytes.get() + used_;
    std::memcpy(at, text.data(), text.size());
    used_ += text.size();
    added_ += text.size();
    return {at, text.size()};
}

bool QueueTexts::mostly_dropped() const { return dropped_ > kBlockSize && dropped_ > added_ - dropped_; }

void QueueTexts::clear() {
    // Keeping one block spares the next fill its first fresh pages without holding on to
    // what a very long queue needed.
    if (blocks_.size() > 1) blocks_.resize(1);
    block_ = 0;
    used_ = 0;
    added_ = dropped_ = 0;
}

}  // namespace kwz::player
