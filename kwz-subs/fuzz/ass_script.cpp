// ASS/SSA script headers, whole script files and Matroska event blocks.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "kwz-subs/src/ass.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    (void)kwz::subs::parse_ass_file(text);
    // The part before the first NUL is the header, each later part one event block.
    const size_t split = text.find('\0');
    const auto script = kwz::subs::AssScript::parse(text.substr(0, split));
    if (split == std::string_view::npos) return 0;
    std::span<const uint8_t> rest(data + split + 1, size - split - 1);
    while (!rest.empty()) {
        const std::string_view tail(reinterpret_cast<const char*>(rest.data()), rest.size());
        const size_t end = std::min(tail.find('\0'), tail.size());
        (void)script.event_to_cue(rest.first(end), 1'000, end % 2 ? -1 : 5'000'000);
        rest = rest.subspan(std::min(end + 1, rest.size()));
    }
    return 0;
}
