// Fuzzes the page scan of the theme link import and the resolution of the links it finds;
// the first line of the input is the page's address.
#include <string_view>

#include "kwz-app/src/theme_ui.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const size_t line = text.find('\n');
    const std::string_view base = text.substr(0, line);
    const std::string_view page = line == std::string_view::npos ? std::string_view() : text.substr(line + 1);
    const auto scan = kwz::app::theme_ui::scan_page(page);
    for (const auto& link : scan.links) (void)kwz::app::theme_ui::resolve_link(base, link);
    (void)kwz::app::theme_ui::resolve_link(base, page);
    (void)kwz::app::theme_ui::is_link(page);
    (void)kwz::app::theme_ui::looks_like_css(page);
    return 0;
}
