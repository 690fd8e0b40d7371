// Fuzzes the colour readers; a colour read back from its own text must come out the same.
#include <cstdlib>
#include <string_view>

#include "kwz-ui/src/theming/color.h"

namespace color = kwz::ui::theming::color;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    for (const auto c : {color::parse(text), color::parse_hsl_triplet(text)}) {
        if (!c) continue;
        if (color::parse(color::to_text(*c)) != c) std::abort();
        const float l = color::to_oklab(*c), ratio = color::contrast_ratio(*c, kwz::ui::Rgba{});
        if (!(l >= -0.01f && l <= 1.01f) || !(ratio >= 1.0f && ratio <= 21.01f)) std::abort();
    }
    return 0;
}
