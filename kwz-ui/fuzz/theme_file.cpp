// Fuzzes the theme file reader; a theme it accepts, written and read again, keeps its name,
// note, radius (to three decimals) and every colour: the readability pass leaves a palette it
// repaired as it is.
#include <cmath>
#include <cstdlib>
#include <string_view>

#include "kwz-ui/src/theming.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto theme = kwz::ui::theme::parse(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!theme) return 0;
    if (!(theme->radius >= 0.0f && theme->radius <= 2.0f)) std::abort();
    const auto again = kwz::ui::theme::parse(kwz::ui::theme::to_text(*theme));
    if (!again || again->name != theme->name || again->note != theme->note ||
        std::fabs(again->radius - theme->radius) > 0.0006f || again->palette.colors != theme->palette.colors)
        std::abort();
    return 0;
}
