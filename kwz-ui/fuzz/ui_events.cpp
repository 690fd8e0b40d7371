// Random event sequences over random view models, dialogs and the audio panel into both input
// entry points, with frames drawn now and then: nothing may crash, and the menu stack, the
// dialog's focus and the panel's state keep their invariants after every event.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "kwz-ui/src/audio_panel.h"
#include "kwz-ui/src/dialog.h"
#include "kwz-ui/src/ui.h"

namespace {

using namespace kwz;
namespace in = core::input;

// Hands out the fuzz input byte by byte. Past the end it yields 0 instead of stopping, so a view,
// dialog or event begun on the last byte is still built completely.
struct Bytes {
    const uint8_t* p;
    size_t n;
    uint8_t next() {
        if (n == 0) return 0;
        --n;
        return *p++;
    }
    uint16_t next16() { return uint16_t(next() | next() << 8); }
    bool empty() const { return n == 0; }
};

ui::ViewModel random_view(Bytes& b) {
    ui::ViewModel v;
    // The remainders here and below keep the raw byte inside the values each enum or counter is
    // given: a byte of 9 becomes state 2.
    v.state = ui::PlaybackState(b.next() % 7);
    const uint8_t flags = b.next();
    v.muted = flags & 1;
    v.fullscreen = flags & 2;
    v.can_quit = flags & 4;
    v.can_edit_tags = flags & 8;
    v.updates_available = flags & 16;
    v.favorite = flags & 32;
    v.shuffle = flags & 64;
    if (flags & 128) v.library_item = 1;
    v.menu_entry = ui::MenuEntry(b.next() % 3);
    v.repeat = b.next() % 4;
    v.speed = float(b.next()) / 32;
    v.position = int64_t(b.next16()) * 1'000'000;
    if (b.next() & 1) v.loop_start = 0;
    const size_t rows = b.next() % 40, current = b.next();
    std::vector<ui::QueueRow> queue(rows);
    for (size_t i = 0; i < rows; ++i) {
        queue[i].title = "entry " + std::to_string(i);
        queue[i].entry_id = uint32_t(i);
    }
    // The current id is drawn apart from the row count, so it may name no row: 10 rows with a
    // current id of 200 is a valid outcome, and the interface has to cope with it.
    v.current_entry = uint32_t(current);
    v.queue_rows = std::make_shared<ui::QueueRowList>(std::move(queue));
    for (size_t i = 0, n = b.next() % 30; i < n; ++i) v.chapters.push_back({i % 3 ? "part" : "", int64_t(b.next16()) * 1'000'000});
    for (size_t i = 0, n = b.next() % 4; i < n; ++i) v.audio_tracks.push_back({"audio", uint32_t(i)});
    for (size_t i = 0, n = b.next() % 4; i < n; ++i) v.subtitle_tracks.push_back({"subs", uint32_t(i)});
    if (b.next() & 1) v.current_subtitles = 0;
    if (b.next() & 1) v.duration = 60'000'000;
    return v;
}

// Up to 300 rows and buttons (more than a dialog shows), with the optional parts.
ui::ServicesPanel random_dialog(Bytes& b) {
    ui::ServicesPanel d;
    d.title = "Dialog";
    const uint8_t flags = b.next();
    for (size_t i = 0, n = b.next16() % 301; i < n; ++i) d.switches.push_back({"row", i % 2 ? "detail" : "", bool(i & 4)});
    for (size_t i = 0, n = b.next16() % 301; i < n; ++i) d.buttons.push_back({"button " + std::to_string(i), bool(b.next() & 1), bool(b.next() & 1)});
    for (size_t i = 0, n = b.next() % 5; i < n; ++i) d.paragraphs.push_back(std::string(b.next16() % 2000, 'w'));
    if (flags & 1) d.focus = b.next();
    if (flags & 2) d.input = ui::InputBox{"Field", std::string(b.next16() % 3000, 'x'), "placeholder"};
    if (flags & 4) d.back = "Settings";
    if (flags & 8) d.progress = b.next16();
    d.compact = flags & 16;
    return d;
}

// Splits the byte into three ranges, one for each form a key can take: 0 to 99 a named key, 100 to
// 199 one of the 28 characters, the rest a key known by its text. The 28 must match the length of
// the string it indexes.
core::UiKey random_key(Bytes& b) {
    static const char* names[] = {"Tab", "PageUp", "PageDown", "F10", "ContextMenu", "Delete"};
    const uint8_t k = b.next();
    if (k < 100) return core::UiKey::named(core::NamedKey(1 + k % 9));
    if (k < 200) return core::UiKey::character(char32_t(" hH?qkjlabcdefmnoprsuvz[]\\.,"[k % 28]));
    return core::UiKey::name(names[k % 6]);
}

ui::UiEvent random_event(Bytes& b) {
    // Both coordinates are read before the kind, so events without a position use up those bytes
    // too. The range starts at -100 to reach points left of and above the window.
    const float x = float(b.next16() % 2200) - 100, y = float(b.next16() % 1400) - 100;
    switch (b.next() % 9) {
    case 0: {
        const uint8_t m = b.next();
        return in::KeyDown{bool(m & 1), {bool(m & 2), bool(m & 4), bool(m & 8), bool(m & 16)}, random_key(b)};
    }
    case 1: return in::PointerMoved{x, y};
    case 2: return in::ButtonDown{in::Button(b.next() % 5), x, y};
    case 3: return in::ButtonUp{in::Button(b.next() % 5), x, y};
    case 4: return in::Wheel{0, float(int8_t(b.next())) * 10};
    // The size is at least 1 by 1, but the scale runs from 0 to about 3.98 and may be exactly 0.
    case 5: return in::Resized{1u + b.next16() % 16384, 1u + b.next16() % 16384, float(b.next()) / 64};
    case 6: return in::Focus{bool(b.next() & 1)};
    case 7: return in::FileHover{bool(b.next() & 1)};
    default: return in::KeyUp{{}, random_key(b)};
    }
}

void check(const ui::Ui& u, const ui::ViewModel& view) {
    if (view.services_panel) {
        // Each list counts for at most 255 targets, so 300 switches and 3 buttons leave 258, and
        // the highest valid focus is 257.
        const size_t targets = std::min<size_t>(view.services_panel->switches.size(), 255) +
                               std::min<size_t>(view.services_panel->buttons.size(), 255);
        if (u.dialog_focus && *u.dialog_focus >= targets) std::abort();
        // Written as a negated comparison so that NaN aborts as well; a plain "less than 0" would
        // let it through.
        if (!(u.dialog_scroll >= 0)) std::abort();
    }
    if (u.audio_panel > 2 || u.audio_panel_focus > 5 || !(u.audio_panel_scroll >= 0)) std::abort();
    // 255 means no drag; 1 and 3 are the two sliders, the controls of the panel that can be
    // dragged.
    if (u.audio_panel_drag != 255 && u.audio_panel_drag != 1 && u.audio_panel_drag != 3) std::abort();
    for (size_t l = 0; l < u.menus.size(); ++l) {
        const ui::OpenMenu& m = u.menus[l];
        if (m.row_rects.size() != m.entries.size()) std::abort();
        for (const ui::Rect& r : m.row_rects)
            if (r.x != m.rect.x || r.w != m.rect.w) std::abort();
        if (m.selected && *m.selected >= m.entries.size()) std::abort();
        // A submenu has to hang on the row selected in the menu below it, and the bottom menu has
        // no parent row. If the selection moved while the submenu stayed open, the two would
        // differ here.
        if (m.parent_row != (l > 0 ? u.menus[l - 1].selected : std::nullopt)) std::abort();
        if (m.scroll < 0 || m.scroll > m.max_scroll()) std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Bytes b{data, size};
    ui::Ui u(true);
    ui::Canvas canvas(200, 150);
    ui::ViewModel view = random_view(b);
    int64_t now = 0;
    // Each round reads at least the op byte, so the loop ends. The op also moves the clock
    // forward, and values below 0xf7 do nothing else before the event.
    while (!b.empty()) {
        const uint8_t op = b.next();
        now += int64_t(op) * 10'000;
        // Swapping the view or dialog leaves u untouched, so its menus or focus may still fit the
        // previous one. The check therefore waits until an event has passed through u with the new
        // view.
        if (op == 0xff) view = random_view(b);
        else if (op == 0xfe) u.library_open = !u.library_open;
        else if (op == 0xfd) u.toggle_shortcuts_page();
        else if (op == 0xfc) u.open_player_menu(view);
        else if (op == 0xfb) u.open_playlist_popup(view);
        else if (op == 0xfa) u.open_audio_panel();
        else if (op == 0xf9) view.services_panel = random_dialog(b);
        else if (op == 0xf8) view.services_panel.reset();
        else if (op == 0xf7) u.library_open ? u.draw_frame(canvas, view, ui::FrameInputs{}) : u.draw_player(canvas, view);
        const ui::UiEvent event = random_event(b);
        if (u.library_open || view.state == ui::PlaybackState::Idle) u.on_library_event(event, now, view);
        else u.handle_event(event, now, view);
        check(u, view);
    }
    return 0;
}
