// The stored window size and root folders, and the small decisions the tick makes about
// the window: its title, its pointer shape and the display's scale.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "kwz-core/src/text.h"
#include "kwz-host-desktop/src/window.h"

namespace kwz::host::window {
namespace {

// The text split at runs of Unicode white space.
std::vector<std::string_view> split_white(std::string_view text) {
    std::vector<std::string_view> tokens;
    const auto* s = reinterpret_cast<const uint8_t*>(text.data());
    const int32_t length = static_cast<int32_t>(text.size());
    // A start of -1 means the scan is between tokens; otherwise it is the byte offset where the
    // current token began.
    int32_t start = -1;
    for (int32_t i = 0; i < length;) {
        // U8_NEXT moves i past the whole character, so its first byte is kept here: a token must
        // end before the white space, which can be several bytes long.
        const int32_t at = i;
        UChar32 c;
        U8_NEXT(s, i, length, c);
        // U8_NEXT gives a negative value for ill-formed bytes; these count as part of a token.
        const bool white = c >= 0 && u_isUWhiteSpace(c);
        if (white && start >= 0) {
            tokens.push_back(text.substr(start, at - start));
            start = -1;
        } else if (!white && start < 0) {
            start = at;
        }
    }
    // A token that runs to the end of the text has no white space after it to close it.
    if (start >= 0) tokens.push_back(text.substr(start));
    return tokens;
}

// Digits after an optional "+", fitting 32 bits.
std::optional<uint32_t> parse_u32(std::string_view text) {
    // Only one sign is dropped: "+" alone is then empty and "++5" fails the digit check, so both
    // give none.
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
    uint32_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The text is all digits here, so what can still fail is the range: 4294967296 does not fit 32
    // bits and gives none.
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

}  // namespace

std::optional<StoredWindow> parse_stored_window(std::span<const uint8_t> bytes) {
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    // The lossy conversion replaces ill-formed bytes, so text that differs from its converted form
    // was not valid UTF-8.
    if (core::utf8_lossy(text) != text) return std::nullopt;
    const auto tokens = split_white(text);
    if (tokens.size() < 3) return std::nullopt;
    const auto width = parse_u32(tokens[0]), height = parse_u32(tokens[1]);
    if (!width || !height || *width < 160 || *width > 16384 || *height < 90 || *height > 16384) return std::nullopt;
    // Only the exact token "1" means maximized; another third token gives false without rejecting
    // the record, and further tokens are ignored. "1280 720 1" gives 1280 by 720, maximized.
    return StoredWindow{*width, *height, tokens[2] == "1"};
}

std::vector<std::filesystem::path> parse_stored_roots(std::span<const uint8_t> bytes) {
    const std::string text = core::utf8_lossy(bytes);
    std::vector<std::filesystem::path> folders;
    std::string_view rest = text;
    while (!rest.empty()) {
        const size_t end = rest.find('\n');
        // Without a line feed, end is npos and substr takes all that is left, so a last line that
        // is not terminated still counts.
        std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
        // This comes before the empty check, so a line holding just a carriage return is skipped
        // too.
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (!line.empty()) folders.emplace_back(line);
    }
    return folders;
}

std::string window_title(std::string_view title, std::string_view artist) {
    if (title.empty()) return "Sonderquay";
    std::string out;
    if (!artist.empty()) out.append(artist).append(" \u2013 ");
    out.append(title).append(" \u2014 Sonderquay");
    return out;
}

float scale_from_resources(std::string_view resources) {
    constexpr std::string_view name = "Xft.dpi:";
    size_t at = 0;
    while (at < resources.size()) {
        // The min turns npos into the text's size; at then lands one past the end and the loop
        // stops after the last line.
        const size_t end = std::min(resources.find('\n', at), resources.size());
        const std::string_view line = resources.substr(at, end - at);
        at = end + 1;
        if (!line.starts_with(name)) continue;
        const auto dpi = core::parse_decimal(core::trim_unicode(line.substr(name.size())));
        // An unusable value does not end the search, so a later line with the same name can still
        // set the scale. A value of 144 gives 1.5.
        if (dpi && std::isfinite(*dpi) && *dpi > 0) return static_cast<float>(*dpi / 96.0);
    }
    return 1.0f;
}

WindowAttributes fitted(WindowAttributes attributes, uint32_t usable_width, uint32_t usable_height) {
    attributes.width = std::min(attributes.width, usable_width);
    attributes.height = std::min(attributes.height, usable_height);
    // The minimum is held to the width already shrunk above, so the order matters: width 1280 and
    // minimum 640 on a usable width of 500 give 500 for both.
    attributes.min_width = std::min(attributes.min_width, attributes.width);
    attributes.min_height = std::min(attributes.min_height, attributes.height);
    return attributes;
}

Cursor wanted_cursor(const ui::Ui& ui, ui::PlaybackState state) {
    const bool playing = state == ui::PlaybackState::Buffering || state == ui::PlaybackState::Playing;
    const bool controls_hidden = ui.chrome_visibility < 0.05f && !ui.menu_open();
    if (!ui.library_open && !ui.home) {
        // A drag is tested before the hover, so the grabbing shape stays even when the pointer
        // leaves the control.
        if (ui.chrome_drag != ui::ChromeDrag::None) return Cursor::Grabbing;
        if (ui.chrome_hover.kind != ui::PointerHit::Kind::Nothing) return Cursor::Hand;
        if (playing && controls_hidden) return Cursor::Hidden;
        return Cursor::Arrow;
    }
    // The value 3 counts as a drag only once it has moved; larger values are no drag.
    const bool dragging = ui.drag < 3 || (ui.drag == 3 && ui.drag_moved);
    if (dragging) return Cursor::Grabbing;
    // Here hiding wins over the hover shape, the reverse of the branch above.
    if (ui.library_page == ui::visualizer_page && playing && controls_hidden) return Cursor::Hidden;
    if (ui.hover.kind != 0) return Cursor::Hand;
    return Cursor::Arrow;
}

}  // namespace kwz::host::window
