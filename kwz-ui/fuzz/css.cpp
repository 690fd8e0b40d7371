// Fuzzes the style-sheet reader and the design-system import; the input is split at its
// first NUL byte into two sheets read in order.
#include <string>
#include <vector>

#include "kwz-ui/src/theming/css.h"
#include "kwz-ui/src/theming/design.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const auto sheet = kwz::ui::css::parse_stylesheet(text);
    for (const auto& [name, value] : kwz::ui::css::merged_properties(sheet, true))
        (void)kwz::ui::css::resolve_var(value, sheet.base, 0);
    const size_t cut = text.find('\0');
    std::vector<std::string> sheets{text.substr(0, cut)};
    if (cut != std::string::npos) sheets.push_back(text.substr(cut + 1));
    (void)kwz::ui::css::import_design_system(sheets, "Fuzzed");
    return 0;
}
