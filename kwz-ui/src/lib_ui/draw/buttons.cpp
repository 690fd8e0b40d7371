// Button sets of the pages: a detail header's actions and the empty library's two buttons.
#include "kwz-ui/src/lib_ui/draw/paint.h"

namespace kwz::ui {
namespace {

// The tables below fill this by position, so the order label, icon, action must stay as it is.
struct Spec {
    std::string_view label;
    uint8_t icon, action;
};

}  // namespace

std::vector<PageButton> page_actions(Ui& ui, const Rect& header, uint32_t detail_kind) {
    // This set serves every detail kind except a playlist. Actions 0 to 2 mean the same in both
    // tables.
    static constexpr Spec album[] = {{"Play", 0, 0}, {"Shuffle", 30, 1}, {"Add to queue", 47, 2}, {"Favorite", 54, 3}};
    static constexpr Spec playlist[] = {{"Play", 0, 0},   {"Shuffle", 30, 1}, {"Add to queue", 47, 2}, {"M3U8", 36, 4},
                                        {"PLS", 36, 5},   {"Rename", 39, 6},  {"Delete", 38, 7}};
    const float s = ui.scale;
    const std::span<const Spec> specs = detail_kind == uint32_t(DetailKind::Playlist) ? std::span<const Spec>(playlist)
                                                                                         : std::span<const Spec>(album);
    std::vector<PageButton> out;
    float x = header.x + 252 * s;
    for (const Spec& spec : specs) {
        const float w = ui.fonts.measure(face_medium, spec.label, 13 * s, 0) + 54 * s;
        // The first button that does not fit ends the row, and later ones are dropped even if they
        // are shorter. The tables are therefore in order of importance, and the first button is
        // kept at any width.
        if (!out.empty() && x + w > header.x + header.w - 20 * s) break;
        out.push_back({std::string(spec.label), {x, header.y + header.h - 64 * s, w, 40 * s}, spec.action == 0, spec.icon,
                       spec.action});
        x += w + 8 * s;
    }
    return out;
}

std::vector<PageButton> empty_state_buttons(Ui& ui, const Rect& m) {
    const float s = ui.scale;
    // In the home state with the library closed, opening a video comes first and is the accented
    // button; otherwise adding a folder is.
    const bool player = ui.home && !ui.library_open;
    std::vector<PageButton> out = player
        ? std::vector<PageButton>{{"Open a video", {}, true, 11, 11}, {"Add folder", {}, false, 35, 10}}
        : std::vector<PageButton>{{"Add folder", {}, true, 35, 10}, {"Open files", {}, false, 11, 11}};
    // The sum starts with the single gap between two buttons. Widths of 120 and 130 at scale 1
    // make 262, so the row starts 131 left of the middle. A third button would need another gap.
    float total = 12 * s;
    for (PageButton& b : out) {
        b.rect.w = ui.fonts.measure(face_medium, b.label, 13 * s, 0) + 58 * s;
        total += b.rect.w;
    }
    float x = m.x + m.w / 2 - total / 2;
    for (PageButton& b : out) {
        b.rect = {x, m.y + 236 * s, b.rect.w, 42 * s};
        x += b.rect.w + 12 * s;
    }
    return out;
}

}  // namespace kwz::ui
