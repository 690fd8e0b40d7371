// Fuzzes the theme file reader; a theme it accepts, written and read again, keeps its name,
// note, radius (to three decimals) and the colours the readability pass leaves alone.
#include <cmath>
#include <cstdlib>
#include <string_view>

#include "kwz-ui/src/theming.h"

using kwz::ui::Slot;

namespace {

// Slots the readability pass may write.
bool repaired(size_t slot) {
    switch (Slot(slot)) {
        case Slot::Ink800: case Slot::Ink700: case Slot::TextStrong: case Slot::TextBody: case Slot::TextMuted:
        case Slot::TextDim: case Slot::TextDisabled: case Slot::Magenta500: case Slot::Cyan500:
        case Slot::Violet400: case Slot::FocusRing: case Slot::White:
            return true;
        default:
            return false;
    }
}

std::string single_line(std::string text) {
    for (char& c : text)
        if (c == '\r' || c == '\n') c = ' ';
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto theme = kwz::ui::theme::parse(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!theme) return 0;
    if (!(theme->radius >= 0.0f && theme->radius <= 2.0f)) std::abort();
    const auto again = kwz::ui::theme::parse(kwz::ui::theme::to_text(*theme));
    if (!again || again->name != single_line(theme->name) || again->note != single_line(theme->note) ||
        std::fabs(again->radius - theme->radius) > 0.0006f)
        std::abort();
    for (size_t i = 0; i < kwz::ui::slot_count; ++i)
        if (!repaired(i) && again->palette.colors[i] != theme->palette.colors[i]) std::abort();
    return 0;
}
