// The override-tag reader over arbitrary event texts and field values.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "kwz-subs/src/ass.h"

namespace {

// Parsed once, on the first call, then shared read-only by later inputs, so each run spends its
// time on the tags and not on this header.
const kwz::subs::AssScript& script() {
    static const kwz::subs::AssScript parsed = kwz::subs::AssScript::parse(
        "[Script Info]\nPlayResY: 720\nWrapStyle: 2\n[V4+ Styles]\n"
        "Format: Name, Fontsize, PrimaryColour, OutlineColour, Bold, Italic, Alignment, MarginL, MarginR, MarginV\n"
        "Style: Default,20,&H00FFFFFF,&H00000000,0,0,2,10,20,30\nStyle: Alt,1000,&H80FF0000,&H00000000,1,1,7,0,0,0\n");
    return parsed;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    // Up to five comma-separated leading fields: layer, style and the margins.
    std::string_view fields[5];
    // Each pass moves one field off the front of the text: "0,Alt,5,hi" gives layer "0", style
    // "Alt", left margin "5" and leaves "hi" as the text. After five fields, further commas stay
    // in the text.
    for (auto& field : fields) {
        const size_t comma = text.find(',');
        if (comma == std::string_view::npos) break;
        field = text.substr(0, comma);
        // The comma was found, so comma + 1 is at most the text's size; a trailing comma just
        // leaves it empty.
        text.remove_prefix(comma + 1);
    }
    (void)kwz::subs::ass::parse_override_tags(script(), 0, 1,
                                              {.layer = fields[0], .style = fields[1], .margin_l = fields[2],
                                               .margin_r = fields[3], .margin_v = fields[4], .text = text});
    (void)kwz::subs::ass::parse_colour(text);
    (void)kwz::subs::ass::parse_int(text);
    return 0;
}
