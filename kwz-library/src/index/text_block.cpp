#include "kwz-library/src/index/text_block.h"

#include <algorithm>
#include <cstring>

namespace kwz::library {

bool holds_every_word(std::string_view text, const std::vector<std::string>& words) {
    return std::ranges::all_of(words, [&](const std::string& w) { return text.find(w) != std::string_view::npos; });
}

std::string& TextBlock::add_entry() {
    if (data_.use_count() > 1) data_ = std::make_shared<Data>(*data_);  // a copy shared no longer
    Data& d = *data_;
    if (!d.starts.empty()) d.text.push_back(' ');
    d.starts.push_back(d.text.size());
    return d.text;
}

std::string_view TextBlock::operator[](size_t entry) const {
    const auto& [text, starts] = *data_;
    const size_t start = starts.at(entry);
    const size_t end = entry + 1 < starts.size() ? starts[entry + 1] - 1 : text.size();
    return std::string_view(text).substr(start, end - start);
}

size_t TextBlock::find(std::string_view word, size_t from) const {
    // glibc's two-way search stays fast where the first byte of a word is common, as the
    // lead bytes of non-Latin scripts are.
    const std::string& text = data_->text;
    const void* hit = memmem(text.data() + from, text.size() - from, word.data(), word.size());
    return hit ? static_cast<size_t>(static_cast<const char*>(hit) - text.data()) : std::string_view::npos;
}

std::vector<size_t> TextBlock::matching(const std::vector<std::string>& words) const {
    std::vector<size_t> found;
    if (words.empty()) return found;
    // Every hit of the longest word names an entry to try.
    const std::string& longest = *std::ranges::max_element(words, {}, &std::string::size);
    const std::vector<size_t>& starts = data_->starts;
    for (size_t at = find(longest, 0); at != std::string_view::npos;) {
        const auto next = std::ranges::upper_bound(starts, at);
        const auto entry = static_cast<size_t>(next - starts.begin()) - 1;
        if (holds_every_word((*this)[entry], words)) found.push_back(entry);
        at = next == starts.end() ? std::string_view::npos : find(longest, *next);
    }
    return found;
}

}  // namespace kwz::library
