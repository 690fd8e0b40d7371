#pragma once
// The paths and titles of the queue's entries, kept in a few large blocks: filling a queue
// with a whole library copies bytes rather than allocating two strings per entry.
#include <cstddef>
#include <memory>
#include <string_view>
#include <vector>

namespace kwz::player {

class QueueTexts {
public:
    // A copy of the text, valid until clear; blocks never move.
    std::string_view add(std::string_view text);
    // Marks a text no entry uses any more.
    void drop(std::string_view text) { dropped_ += text.size(); }
    // Whether dropped texts outweigh the ones in use enough to copy the rest out.
    bool mostly_dropped() const;
    // Forgets every text; the first block is kept for the next fill.
    void clear();

private:
    struct Block {
        std::unique_ptr<char[]> bytes;
        size_t size = 0;
    };
    std::vector<Block> blocks_;
    size_t block_ = 0;  // the block being filled, when there is one
    size_t used_ = 0;   // bytes taken in that block
    size_t added_ = 0, dropped_ = 0;
};

}  // namespace kwz::player
