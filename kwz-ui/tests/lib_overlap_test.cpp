// Every page of the library view drawn at common window sizes and scales, with a song playing
// (on some pages a scan running), the home screen with nothing open and a narrow window's
// drawer: no two visible texts or controls overlap, a text on a control stays inside it, and
// the rail keeps every entry, the folders and "Add folder" within reach.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <sstream>

#include "kwz-ui/src/chrome.h"
#include "kwz-ui/tests/lib_scene.h"

namespace kwz::ui {
namespace {

using testing::LibraryScene;

struct Box {
    Rect r;
    std::string what;
};

float right(const Rect& r) { return r.x + r.w; }
float bottom(const Rect& r) { return r.y + r.h; }

// Overlapping by more than `tol` pixels both ways.
bool overlap(const Rect& a, const Rect& b, float tol) {
    return std::min(right(a), right(b)) - std::max(a.x, b.x) > tol &&
           std::min(bottom(a), bottom(b)) - std::max(a.y, b.y) > tol;
}

bool inside(const Rect& inner, const Rect& outer, float tol) {
    return inner.x >= outer.x - tol && inner.y >= outer.y - tol && right(inner) <= right(outer) + tol &&
           bottom(inner) <= bottom(outer) + tol;
}

// What is left of a text's ink once the opaque fills drawn after it are taken away (a fill
// spanning the text one way cuts it the other way), within the window.
std::vector<Box> visible_texts(const DrawLog& log, float W, float H) {
    std::vector<Box> out;
    for (size_t i = 0; i < log.texts.size(); ++i) {
        Rect r = log.texts[i].ink;
        float x0 = std::max(r.x, 0.0f), y0 = std::max(r.y, 0.0f), x1 = std::min(right(r), W), y1 = std::min(bottom(r), H);
        for (const DrawLog::Cover& c : log.covers) {
            if (c.texts_before <= i) continue;
            const Rect& k = c.rect;
            if (!overlap({x0, y0, x1 - x0, y1 - y0}, k, 0)) continue;
            if (k.x <= x0 && right(k) >= x1) {
                if (k.y <= y0) y0 = std::max(y0, bottom(k));
                if (bottom(k) >= y1) y1 = std::min(y1, k.y);
            } else if (k.y <= y0 && bottom(k) >= y1) {
                if (k.x <= x0) x0 = std::max(x0, right(k));
                if (right(k) >= x1) x1 = std::min(x1, k.x);
            }
        }
        if (x1 - x0 > 0.5f && y1 - y0 > 0.5f) out.push_back({{x0, y0, x1 - x0, y1 - y0}, "text \"" + log.texts[i].text + "\""});
    }
    return out;
}

// The controls a click reaches, as the frame left them: the rail's cut to the part of the
// rail on screen, the page's to the list, and with the drawer open only the drawer's.
std::vector<Box> controls(const Ui& ui) {
    const LibraryGeometry& g = *ui.last_geometry;
    const bool drawer = g.narrow && g.rail.w > 0;
    std::vector<Box> out;
    const auto add = [&](Rect r, std::string what, const Rect* within = nullptr) {
        if (r.w <= 0 || r.h <= 0 || (drawer && !within)) return;
        if (within) {
            const float y0 = std::max(r.y, within->y), y1 = std::min(bottom(r), bottom(*within));
            if (y1 - y0 <= 1) return;
            r = {r.x, y0, r.w, y1 - y0};
        }
        out.push_back({r, std::move(what)});
    };
    const Rect above_fold{g.rail.x, g.rail.y, g.rail.w, g.rail_fold};
    for (const auto& e : g.rail_entries) add(e.rect, "rail entry " + std::to_string(e.tag), &above_fold);
    for (const auto& f : g.folder_rows) add(f.rect, "folder row " + std::to_string(f.root), &above_fold);
    add(g.switch_library, "Library switch", &above_fold);
    add(g.switch_player, "Player switch", &above_fold);
    add(g.add_folder, "Add folder", &above_fold);
    add(g.settings, "Settings", &g.rail);
    add(g.about, "About", &g.rail);
    for (const auto& a : g.actions) add(a.rect, "header action " + std::to_string(a.action));
    for (const auto* o : {&g.sort_button, &g.back_button, &g.menu_button, &g.volume_hit})
        if (*o) add(**o, o == &g.sort_button ? "Sort" : o == &g.back_button ? "Back" : o == &g.menu_button ? "Menu" : "volume");
    if (ui.library_page != page::visualizer) add(g.search, "search");
    for (const auto& c : g.columns) add(c.rect, "column " + std::to_string(c.tag));
    for (const auto& c : g.bar_controls) add(c.rect, "bar control " + std::to_string(c.tag));
    add(g.seek_hit, "seek bar");
    for (const auto& c : g.viz_controls) add(c.rect, "visualizer control " + std::to_string(c.tag));
    for (const auto* list : {&ui.header_button_regions, &ui.empty_button_regions})
        for (const PageButton& b : *list) add(b.rect, "page button " + std::to_string(b.action), &g.list);
    return out;
}

// Texts over texts, controls over controls, and texts running over a control's edge.
void overlaps(const std::vector<Box>& texts, const std::vector<Box>& boxes, float s, std::ostringstream& out) {
    const auto say = [&](const Box& a, const Box& b) {
        out << "  " << a.what << " (" << a.r.x << "," << a.r.y << " " << a.r.w << "x" << a.r.h << ") and " << b.what << " ("
            << b.r.x << "," << b.r.y << " " << b.r.w << "x" << b.r.h << ")\n";
    };
    for (size_t i = 0; i < texts.size(); ++i)
        for (size_t j = i + 1; j < texts.size(); ++j)
            if (overlap(texts[i].r, texts[j].r, 1)) say(texts[i], texts[j]);
    for (size_t i = 0; i < boxes.size(); ++i)
        for (size_t j = i + 1; j < boxes.size(); ++j)
            if (overlap(boxes[i].r, boxes[j].r, 1)) say(boxes[i], boxes[j]);
    for (const Box& t : texts)
        for (const Box& b : boxes)
            if (overlap(t.r, b.r, 1) && !inside(t.r, b.r, 1 + s)) say(t, b);
}

std::string faults(const Ui& ui, const DrawLog& log, bool ui_job) {
    const float s = ui.scale;
    std::ostringstream out;
    overlaps(visible_texts(log, float(ui.width), float(ui.height)), controls(ui), s, out);

    // The rail, when shown: every entry with room around its icon, the folders and "Add
    // folder" above the fold or reachable by scrolling the rail, Settings and About in sight.
    const LibraryGeometry& g = *ui.last_geometry;
    if (g.rail.w > 0) {
        const auto reachable = [&](const Rect& r, std::string_view what) {
            if (r.w <= 0 || r.y + g.rail_scroll < -1 || bottom(r) + g.rail_scroll > g.rail_fold + g.rail_scroll_max + 1)
                out << "  " << what << " out of reach\n";
        };
        if (g.rail_entries.size() != 11) out << "  " << g.rail_entries.size() << " rail entries\n";
        for (const auto& e : g.rail_entries) {
            // An icon-only entry of a short rail shrinks with its icon; a labelled one keeps 22 s.
            if (e.rect.h < (g.compact ? 14 : 22) * s - 0.01f)
                out << "  rail entry " << int(e.tag) << " only " << e.rect.h << " high\n";
            reachable(e.rect, "rail entry " + std::to_string(e.tag));
        }
        // A rail that fits lets a running job's line take the folders' place.
        if (g.folder_rows.empty() && !(ui_job && g.rail_scroll_max == 0)) out << "  no folder row\n";
        for (const auto& f : g.folder_rows) reachable(f.rect, "folder row");
        reachable(g.add_folder, "Add folder");
        for (const Rect* r : {&g.settings, &g.about})
            if (r->w <= 0 || !inside(*r, g.rail, 0)) out << "  " << (r == &g.settings ? "Settings" : "About") << " out of sight\n";
    }
    return out.str();
}

struct WindowSize {
    uint32_t w, h;
    float scale;
};

constexpr WindowSize window_sizes[] = {{800, 500, 1},     {1280, 720, 1},     {1920, 1080, 1},
                                       {800, 500, 1.75f}, {1280, 720, 1.75f}, {1920, 1080, 1.75f},
                                       {800, 500, 2},     {1280, 720, 2},     {1920, 1080, 2}};

struct PageCase {
    std::string_view name;
    std::function<void(LibraryScene&)> setup;
};

// A song playing with a queue.
void playing(LibraryScene& s) {
    s.playing("Next song", 4);
    s.view.title = "A title long enough to reach the controls beside it, if nothing stopped it";
    s.view.artist = "An artist";
    s.view.favorite = true;
}

// And a scan under way.
void busy(LibraryScene& s) {
    playing(s);
    s.g.job = JobStatus{"big", 1392, 2000};
}

const PageCase page_cases[] = {
    {"Albums", [](LibraryScene& s) { busy(s), s.ui.show_page(page::albums); }},
    {"an album", [](LibraryScene& s) {
         busy(s);
         s.ui.show_page(page::albums);
         s.ui.open_detail(0, s.g.library.index.albums.front().id);
     }},
    {"Artists", [](LibraryScene& s) { playing(s), s.ui.show_page(page::artists); }},
    {"Tracks", [](LibraryScene& s) { busy(s), s.ui.show_page(page::tracks); }},
    {"Videos", [](LibraryScene& s) { playing(s), s.ui.show_page(page::videos); }},
    {"Favorites", [](LibraryScene& s) { busy(s), s.ui.show_page(page::favorites); }},
    {"History", [](LibraryScene& s) { playing(s), s.ui.show_page(page::history); }},
    {"Playlists", [](LibraryScene& s) { playing(s), s.ui.show_page(page::playlists); }},
    {"Queue", [](LibraryScene& s) { busy(s), s.ui.show_page(page::queue); }},
    {"Now playing", [](LibraryScene& s) { playing(s), s.ui.show_page(page::now_playing); }},
    {"Search", [](LibraryScene& s) {
         busy(s);
         s.ui.show_page(page::search);
         s.ui.search_text = "song 1";
     }},
    {"About", [](LibraryScene& s) { playing(s), s.ui.show_page(page::about); }},
    {"Visualizer", [](LibraryScene& s) { busy(s), s.ui.show_page(page::visualizer); }},
    // Nothing open: the player's stand-in, left on the Tracks page.
    {"the idle player", [](LibraryScene& s) {
         s.ui.show_page(page::tracks);
         s.ui.set_library_open(false);
         s.ui.home = true;
     }},
};

TEST(LibraryLayout, NothingOverlapsAndNothingNeededIsLost) {
    for (const WindowSize& size : window_sizes)
        for (const PageCase& c : page_cases)
            for (const bool drawer : {false, true}) {
                LibraryScene s(size.w, size.h, size.scale);
                c.setup(s);
                DrawLog log;
                s.canvas.attach_log(&log);
                s.draw();
                if (drawer) {
                    // A narrow window's rail is its drawer.
                    if (!s.ui.last_geometry->narrow || c.name == "Visualizer") continue;
                    s.ui.drawer_open = true;
                    log = {};
                    s.draw();
                }
                const std::string found = faults(s.ui, log, s.g.job.has_value());
                EXPECT_TRUE(found.empty()) << size.w << "x" << size.h << " at " << size.scale << ", " << c.name
                                           << (drawer ? " with the drawer open" : "") << ":\n"
                                           << found;
            }
}

// The player view with a song or a video paused or buffering, its controls shown, with no subtitles, a
// long plain line or two lines, at the same sizes and in a narrow window whose controls take
// two rows: no two texts or controls meet, a text on a control stays inside it, and no text
// runs over an icon outside the controls (the big play glyph, the audio badge's).
TEST(PlayerLayout, NothingOverlaps) {
    std::vector<WindowSize> sizes(std::begin(window_sizes), std::end(window_sizes));
    sizes.push_back({1000, 640, 2});
    const std::optional<std::string> subtitles[] = {
        std::nullopt,
        "A subtitle line long enough to be wrapped across the whole window, with more words than any window can hold "
        "on a single line at this size",
        "Two lines of subtitles,\none under the other"};
    for (const WindowSize& size : sizes)
        for (const auto state : {ui::PlaybackState::Paused, ui::PlaybackState::Buffering})
        for (const bool video : {false, true})
            for (const auto& subtitle : subtitles) {
                Ui ui(true);
                ui.set_size(size.w, size.h, size.scale);
                ui::ViewModel view;
                view.state = state;
                view.title = "A film with a title long enough to run into the controls beside it";
                view.position = 61 * testing::second;
                view.duration = 5400 * testing::second;
                view.volume = 0.6f;
                view.has_next = true;
                view.has_video = video;
                view.picture_size = {1920, 1080};
                view.subtitle_text = subtitle;
                Canvas canvas(size.w, size.h);
                DrawLog log;
                canvas.attach_log(&log);
                ui.draw_player(canvas, view);
                const ChromeLayout layout = player_chrome::layout(ui, view);
                std::vector<Box> boxes;
                for (const ChromeRegion& r : layout.regions) boxes.push_back({r.rect, "control " + std::to_string(r.kind)});
                boxes.push_back({layout.seek_hit, "seek bar"});
                if (layout.volume_hit) boxes.push_back({*layout.volume_hit, "volume"});
                const size_t controls = boxes.size();
                for (const Rect& icon : log.icons)
                    if (std::none_of(boxes.begin(), boxes.begin() + ptrdiff_t(controls),
                                     [&](const Box& b) { return inside(icon, b.r, 1); }))
                        boxes.push_back({icon, "icon"});
                std::ostringstream out;
                overlaps(visible_texts(log, float(size.w), float(size.h)), boxes, size.scale, out);
                EXPECT_TRUE(out.str().empty())
                    << size.w << "x" << size.h << " at " << size.scale << (video ? ", a video" : ", a song")
                    << (state == ui::PlaybackState::Paused ? " paused" : " buffering")
                    << (subtitle ? ", subtitles \"" + *subtitle + "\"" : "") << ":\n" << out.str();
            }
}

// A rail too short for its content scrolls under the wheel, and the keyboard's rail cursor
// brings its entry into sight.
TEST(LibraryLayout, AShortRailScrolls) {
    LibraryScene s(800, 500, 1);
    s.ui.show_page(page::albums);
    s.draw();
    const LibraryGeometry& g = *s.ui.last_geometry;
    ASSERT_GT(g.rail_scroll_max, 0);
    EXPECT_EQ(s.hit(g.settings.x + 4, g.settings.y + 4).kind, lib_input::hit::settings);
    EXPECT_GT(g.add_folder.y, g.rail_fold);
    EXPECT_EQ(s.hit(g.add_folder.x + 4, g.rail_fold + 2).kind, lib_input::hit::nothing) << "under the fold";
    s.ui.pointer = {{20, 200}};
    std::vector<ui::UiCommand> out;
    for (int notch = 0; notch < 20; ++notch) {
        lib_input::Ctx c(s.ui, s.view, s.g.context(), out);
        lib_input::wheel(c, 40);
    }
    EXPECT_FLOAT_EQ(s.ui.rail_scroll, g.rail_scroll_max);
    s.draw();
    const LibraryGeometry& scrolled = *s.ui.last_geometry;
    EXPECT_LE(bottom(scrolled.add_folder), scrolled.rail_fold);
    EXPECT_EQ(s.hit(scrolled.add_folder.x + 4, scrolled.add_folder.y + 4).kind, lib_input::hit::add_folder);
    EXPECT_FLOAT_EQ(scrolled.settings.y, g.settings.y) << "Settings stays put";

    // The rail cursor on Search, the first entry, scrolls back to the top.
    s.ui.keyboard_mode = true;
    s.ui.focus_area = uint8_t(LibraryFocus::Rail);
    s.ui.rail_cursor = 0;
    s.draw();
    EXPECT_GE(s.ui.last_geometry->rail_entries.front().rect.y, 0);
}

}  // namespace
}  // namespace kwz::ui
