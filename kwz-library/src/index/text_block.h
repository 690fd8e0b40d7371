#pragma once
// Search texts kept one after another in one block, so that a word is looked for in one pass
// over all of them instead of once per text.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace kwz::library {

// Whether every word occurs in `text` as a run of bytes.
bool holds_every_word(std::string_view text, const std::vector<std::string>& words);

class TextBlock {
public:
    // Starts the next entry; its text is appended to text() until the next call.
    std::string& add_entry();
    size_t size() const { return starts_.size(); }
    bool empty() const { return starts_.empty(); }
    std::string_view operator[](size_t entry) const;
    // The entries holding every word as a run of bytes, in order. Words hold no space.
    std::vector<size_t> matching(const std::vector<std::string>& words) const;
    friend bool operator==(const TextBlock&, const TextBlock&) = default;

private:
    size_t find(std::string_view word, size_t from) const;

    std::string text_;            // each entry followed by a space, which no word can match
    std::vector<size_t> starts_;  // where each entry begins
};

}  // namespace kwz::library
