#pragma once
// Search texts kept one after another in one block, so that a word is looked for in one pass
// over all of them instead of once per text. Copies share the block, so lists made on another
// thread read it without the frame copying megabytes; it is only written while being made.
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kwz::library {

// Whether every word occurs in `text` as a run of bytes.
bool holds_every_word(std::string_view text, const std::vector<std::string>& words);

class TextBlock {
public:
    TextBlock() = default;
    // Copied, never moved: a moved-from block would hold no data.
    TextBlock(const TextBlock&) = default;
    TextBlock& operator=(const TextBlock&) = default;
    // Starts the next entry; its text is appended to text() until the next call.
    std::string& add_entry();
    size_t size() const { return data_->starts.size(); }
    bool empty() const { return data_->starts.empty(); }
    std::string_view operator[](size_t entry) const;
    // The entries holding every word as a run of bytes, in order. Words hold no space.
    std::vector<size_t> matching(const std::vector<std::string>& words) const;
    friend bool operator==(const TextBlock& a, const TextBlock& b) { return *a.data_ == *b.data_; }

private:
    size_t find(std::string_view word, size_t from) const;

    struct Data {
        std::string text;            // each entry followed by a space, which no word can match
        std::vector<size_t> starts;  // where each entry begins
        friend bool operator==(const Data&, const Data&) = default;
    };
    std::shared_ptr<Data> data_ = std::make_shared<Data>();
};

}  // namespace kwz::library
