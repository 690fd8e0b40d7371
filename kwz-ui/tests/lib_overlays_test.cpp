// The library frame's modal cards and tooltips: the playlist-name prompt and the tag form
// drawn at the rectangles their input hit-tests (caret, outlines, report), the tooltip texts
// and anchors of every library element, the 450 ms delay, and reviewed sheets of each
// (KWZ_UPDATE_GOLDEN=1 rewrites them; look at each before committing).
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <tuple>

#include "kwz-ui/src/audio_panel.h"
#include "kwz-ui/src/lib_ui/draw/tips.h"
#include "kwz-ui/src/lib_ui/input/input.h"
#include "kwz-ui/src/lib_ui/tagform/tagform.h"
#include "kwz-ui/src/theming.h"
#include "kwz-ui/tests/canvas_util.h"
#include "kwz-ui/tests/lib_scene.h"

namespace kwz::ui {
namespace {

namespace in = core::input;
namespace hit = lib_input::hit;
using ui::PlaybackState;
using Tip = std::optional<std::pair<std::string, std::string>>;

// The scene's clock counts microseconds, so 450 * ms is 450'000.
constexpr int64_t ms = 1000;
// The caret blinks in halves of 530 ms and is shown in the even ones. Tests set the clock to 2 or
// 4 halves to see it, then add one half to see it gone.
constexpr int64_t caret_half = 530'000;

std::pair<float, float> centre(const Rect& r) { return {r.x + r.w / 2, r.y + r.h / 2}; }

// A window on the generated library with a clock that moves only when a test moves it, so delays
// and blinks are exact. The inherited constructors take an optional size. Tests that give none
// pass 1280 by 720 to the layout helpers, so the default size has to agree with that.
struct Scene : testing::LibraryScene {
    using LibraryScene::LibraryScene;
    // Hides the base version to fix the queue's titles and the volume, which the texts and
    // pictures depend on.
    void playing() {
        LibraryScene::playing("Queued", 4);
        view.volume = 0.5f;
    }
    void move(float x, float y) { ui.on_library_event(in::PointerMoved{x, y}, now, view, g.context()); }
    // A frame where the pointer or focus comes to rest, then the frame `after` later.
    Tip rest(int64_t after) {
        // Both frames are needed: the first sees the new target at the old time, the second sees
        // the same target `after` later. The clock stays advanced, so the next rest() goes on from
        // there.
        ui.tick(now, view);
        draw();
        now += after;
        ui.tick(now, view);
        draw();
        return ui.tooltip_cache;
    }
    Painter painter() { return Painter{ui, canvas, view, inputs, ui.scale}; }
    std::optional<help::Tip> text_of(HoverTarget t) {
        // Asks for the text directly, past the delay and the choice of target. The answer rests on
        // the layout of the last frame, so draw() has to come first.
        Painter p = painter();
        return library_tip_text(p, t);
    }
    std::optional<Rect> anchor_of(HoverTarget t) {
        Painter p = painter();
        // Dereferences the last geometry, so at least one frame must have been drawn.
        return library_tip_anchor(p, *ui.last_geometry, t);
    }
    // The first item of the page drawn above the player bar whose kind is `kind`.
    uint64_t drawn_item(ItemKind kind) const {
        // A row cut by the player bar or the top of the list is passed over: its centre could lie
        // under something else, and the pointer would then hit that instead of the row.
        for (const auto& [n, r] : ui.row_regions)
            if (ui.layout->item(n).kind == kind && r.y + r.h < ui.last_geometry->bar.y && r.y > ui.last_geometry->list.y)
                return n;
        ADD_FAILURE() << "no item of kind " << int(kind);
        return 0;
    }
    // The pointer come to rest on a track row of the Tracks page: where, and the row's tooltip.
    std::tuple<float, float, Tip> rest_on_a_track() {
        // Returns the point the pointer rests at, not the row's centre, so that a caller can go
        // away and come back to exactly the same spot.
        ui.show_page(page::tracks);
        draw();
        const auto [x, y] = centre(region(drawn_item(ItemKind::Track)));
        move(x + 100, y);
        return {x + 100, y, rest(450 * ms)};
    }
};

// An editable form with all ten fields in the order of their enum, so here a field's index equals
// its TagFormField value.
TagFormRequest song_form() {
    TagFormRequest f;
    f.heading = "Edit tags";
    f.subtitle = "Night Drive \u00b7 Neon Coast";
    const char* olds[] = {"Night Drive", "Neon Coast", "Afterglow", "", "Synthwave", "3", "11", "1", "1", "2019"};
    // Only field 3, the album artist, is marked as differing between the songs. Its old value is
    // empty to match, and its tooltip gets an extra sentence.
    for (uint8_t i = 0; i < 10; ++i) f.fields.push_back({TagFormField(i), olds[i], i == 3});
    f.target_id = 5;
    f.cover = 0;
    return f;
}

// Six of the fields, so an index no longer equals the enum value: the disc total is at 5. The root
// error is what makes the form read-only and leaves Close as its one button.
TagFormRequest read_only_album() {
    TagFormRequest f;
    f.heading = "Edit album tags";
    f.subtitle = "Afterglow \u00b7 12 songs";
    f.album = true;
    f.root_error = "This album's folder can't be written: it is on a read-only drive. Copy it somewhere writable to "
                   "edit its tags.";
    const std::pair<TagFormField, const char*> fields[] = {{TagFormField::Artist, "Neon Coast"},
                                                           {TagFormField::Album, "Afterglow"},
                                                           {TagFormField::AlbumArtist, ""},
                                                           {TagFormField::Genre, "Synthwave"},
                                                           {TagFormField::Year, "2019"},
                                                           {TagFormField::DiscTotal, "1"}};
    for (const auto& [field, text] : fields) f.fields.push_back({field, text, false});
    return f;
}

// Two missing rectangles are the same, and one missing is a difference. Present ones must match
// exactly, with no tolerance, since both sides come from the same layout code.
bool same(const std::optional<Rect>& a, const std::optional<Rect>& b) {
    if (!a || !b) return a.has_value() == b.has_value();
    return a->x == b->x && a->y == b->y && a->w == b->w && a->h == b->h;
}

// ---- Tooltip timing and choice, through events, ticks and frames ----

TEST(LibraryTooltips, TrackRowShowsFrom450Milliseconds) {
    Scene s;
    s.ui.show_page(page::tracks);
    s.draw();
    const uint64_t n = s.drawn_item(ItemKind::Track);
    const auto [x, y] = centre(s.region(n));
    s.move(x + 100, y);
    // One millisecond short of the delay. The step after it brings the total to exactly 450 ms,
    // which shows that the limit itself counts as rested.
    EXPECT_EQ(s.rest(449 * ms), std::nullopt);
    s.now += ms;
    s.ui.tick(s.now, s.view);
    s.draw();
    ASSERT_TRUE(s.ui.tooltip_cache);
    // The text begins with the name of whichever generated track was drawn first, so only its
    // fixed end is compared.
    EXPECT_TRUE(s.ui.tooltip_cache->first.ends_with(". Double-click to play. Click it, then Ctrl+F hearts it and E edits its tags; right-click for more."));
    EXPECT_EQ(s.ui.tooltip_cache->second, "Enter");
    // Moving to the next row starts over: nothing until it has rested there too.
    const auto [x2, y2] = centre(s.region(n + 1));
    // The clock has not moved since the first row's tooltip was shown. If the delay were not
    // started afresh for each target, this row's text would appear at once.
    s.move(x2 + 100, y2);
    EXPECT_EQ(s.rest(0), std::nullopt);
    EXPECT_EQ(s.rest(450 * ms)->second, "Enter");
}

// No library tooltip while tooltips are off, a menu is open, a button is held or the name
// prompt is open; in keyboard mode the focus is the target.
TEST(LibraryTooltips, TargetChoice) {
    struct Case {
        std::string name;
        // Runs after a frame is drawn and the hover is put on the search box, so a setup adds only
        // the one thing that takes the tooltip away or moves it.
        std::function<void(Scene&)> setup;
        Tip want;
    };
    const Tip search{{"Type to search albums, artists, songs and videos. Accents and case do not matter.", "/"}};
    const std::vector<Case> cases = {
        {"hover", [](Scene&) {}, search},
        {"tooltips off", [](Scene& s) { s.ui.tooltips_enabled = false; }, std::nullopt},
        {"menu open",
         [](Scene& s) {
             MenuItem play;
             play.label = "Play";
             s.ui.open_menu({play}, 300, 300, std::nullopt);
         },
         std::nullopt},
        {"press held", [](Scene& s) { s.ui.pressed_target = s.ui.hover; }, std::nullopt},
        {"prompt open", [](Scene& s) { s.ui.open_name_prompt({0xFFFFFFFF, 0, 0}); }, std::nullopt},
        {"focus in the rail",
         [](Scene& s) {
             s.ui.keyboard_mode = true;
             s.ui.focus_area = uint8_t(LibraryFocus::Rail);
             s.ui.rail_cursor = 2;  // Search, Now playing, Albums
         },
         Tip{{"Albums: your music as covers.", "1"}}},
        {"focus in the form",
         [](Scene& s) {
             s.ui.open_tag_form(song_form());
             s.ui.keyboard_mode = true;
             // Field 2 counted from 0, the album. The hover is still on the search box, so getting
             // this text shows that keyboard mode goes by the focus.
             s.ui.tag_form->focused = 2;
         },
         Tip{{"The album it belongs to. Songs with the same album name and album artist are grouped.", "Tab"}}},
        {"hover beside the form", [](Scene& s) { s.ui.open_tag_form(song_form()); }, std::nullopt},
        // What an overlay covers gives no tooltip; in keyboard mode the overlay's focus has it.
        {"dialog open", [](Scene& s) { s.view.services_panel = ui::ServicesPanel{}; }, std::nullopt},
        {"audio panel open", [](Scene& s) { s.ui.open_audio_panel(); }, std::nullopt},
        {"shortcut page open", [](Scene& s) { s.ui.toggle_shortcuts_page(); }, std::nullopt},
        {"focus under the audio panel",
         [](Scene& s) {
             s.ui.open_audio_panel();
             s.ui.keyboard_mode = true;
             // The page's focus points at the search box on purpose. The panel covers it, so the
             // expected text belongs to the panel's own focused control.
             s.ui.focus_area = uint8_t(LibraryFocus::SearchBox);
         },
         Tip{{"Fade the end of a song into the start of the next one. Gapless albums are left alone.", "Space"}}},
    };
    for (const Case& c : cases) {
        Scene s;
        s.ui.show_page(page::albums);
        s.draw();
        // Written straight into the Ui instead of sent as a pointer event, so the cases do not
        // depend on where the search box lies.
        s.ui.hover = {hit::search, 0, 0};
        c.setup(s);
        EXPECT_EQ(s.rest(450 * ms), c.want) << c.name;
    }
}

// A page button without a text on its page gives no library tooltip; the dialog's is shown.
TEST(LibraryTooltips, FallsBackToTheDialog) {
    Scene s;
    s.ui.show_page(page::artists);
    s.draw();
    s.ui.hover = {hit::page_button, 0, 0};
    // Artists has no text for its button 0, so the library gives nothing even after the full
    // delay. That makes sure the text found later comes from the dialog.
    EXPECT_EQ(s.rest(450 * ms), std::nullopt);
    ui::ServicesPanel dialog;
    dialog.title = "Update";
    dialog.buttons = {{"Later", false, true}, {"Update now", true, true}};
    s.view.services_panel = dialog;
    s.draw();  // the pointer hovers the dialog's parts once it is shown
    // Set after the frame, because drawing the dialog works out its own hover from the pointer and
    // would overwrite it. The expected text is the second button's label with a full stop added.
    s.ui.dialog_hover = DialogTarget{1, 1};
    EXPECT_EQ(s.rest(450 * ms), (Tip{{"Update now.", "Enter"}}));
}

// A row's tooltip goes when a dialog, the audio panel or the shortcut page opens over it, and
// does not come back when the overlay closes with the pointer elsewhere.
TEST(LibraryTooltips, OverlaysClearWhatTheyCover) {
    struct Case {
        std::string name;
        // Opening and closing are separate steps, so the test can rest, and move the pointer,
        // while the overlay is up.
        std::function<void(Scene&)> open, close;
    };
    const std::vector<Case> cases = {
        {"dialog", [](Scene& s) { s.view.services_panel = ui::ServicesPanel{}; },
         [](Scene& s) { s.view.services_panel.reset(); }},
        {"audio panel", [](Scene& s) { s.ui.open_audio_panel(); }, [](Scene& s) { s.ui.audio_panel = audio_panel::closed; }},
        {"shortcut page", [](Scene& s) { s.ui.toggle_shortcuts_page(); }, [](Scene& s) { s.ui.toggle_shortcuts_page(); }},
    };
    for (const Case& c : cases) {
        Scene s;
        const auto [x, y, row] = s.rest_on_a_track();
        ASSERT_TRUE(row) << c.name;
        c.open(s);
        // The pointer has not moved since the row's tooltip showed, so it is the overlay's opening
        // that has to clear it.
        EXPECT_EQ(s.rest(450 * ms), std::nullopt) << c.name;
        // The pointer goes on over the overlay, to a place of the page that shows no tooltip.
        const float away_y = s.ui.last_geometry->list.y + 4;
        // If this point were the same target as the row, a tooltip after closing would be right
        // and the check below would prove nothing.
        ASSERT_FALSE(s.hit(4, away_y).eq(s.ui.hover)) << c.name;
        s.move(4, away_y);
        c.close(s);
        EXPECT_EQ(s.rest(450 * ms), std::nullopt) << c.name;
        // Back at the first spot the same text returns, so the empty results above come from the
        // overlay and not from a row that has lost its tooltip.
        s.move(x, y);
        EXPECT_EQ(s.rest(450 * ms), row) << c.name;
    }
}

// A resize moves the rows under a resting pointer: none is hovered and no tooltip shows until
// the pointer moves again.
TEST(LibraryTooltips, AResizeForgetsTheHoveredRow) {
    Scene s;
    const auto [x, y, row] = s.rest_on_a_track();
    ASSERT_TRUE(row);
    // The event tells only the Ui about the new size. The canvas belongs to the scene and has to
    // be resized by hand, or the next frame would be drawn for a window that does not match it.
    s.ui.on_library_event(in::Resized{900, 600, 1}, s.now, s.view, s.g.context());
    s.canvas.resize(900, 600);
    EXPECT_EQ(s.ui.hover.kind, 0);
    EXPECT_EQ(s.rest(450 * ms), std::nullopt);
    // x was 100 to the right of the old row's centre, so this is the centre itself, well inside
    // the narrower window. The move makes the Ui look again at what lies under the pointer.
    s.move(x - 100, y);
    EXPECT_EQ(s.rest(450 * ms)->second, "Enter");
}

// After a seek drag let go over a row, the row is what the pointer rests on: the seek bar's
// tooltip does not show where the drag began.
TEST(LibraryTooltips, ADragEndsWhereThePointerIs) {
    Scene s;
    s.playing();
    s.ui.show_page(page::tracks);
    s.draw();
    const LibraryGeometry& g = *s.ui.last_geometry;
    const float bar_y = g.seek_hit.y + g.seek_hit.h / 2, bar_x = g.seek_track.x + g.seek_track.w / 4;
    s.move(bar_x, bar_y);
    EXPECT_EQ(s.rest(450 * ms)->second, "Left / Right");
    const auto [x, y] = centre(s.region(s.drawn_item(ItemKind::Track)));
    // The press on the bar starts the drag, and the move that follows belongs to it although it
    // crosses a row. No other move comes after the release, so the release itself has to find the
    // row under the pointer.
    s.ui.on_library_event(in::ButtonDown{in::Button::Left, bar_x, bar_y}, s.now, s.view, s.g.context());
    s.move(x + 100, y);
    s.ui.on_library_event(in::ButtonUp{in::Button::Left, x + 100, y}, s.now, s.view, s.g.context());
    EXPECT_EQ(s.ui.hover.kind, hit::row);
    EXPECT_EQ(s.rest(450 * ms)->second, "Enter");
}

// ---- Texts ----

struct TextCase {
    std::string name;
    std::function<void(Scene&)> setup;
    HoverTarget target;
    std::optional<help::Tip> want;
};

void check_texts(const std::vector<TextCase>& cases) {
    for (const TextCase& c : cases) {
        // Each case gets a new scene on Albums. Its setup runs before the frame, so a page, detail
        // or form it opens is already laid out when the text is asked for.
        Scene s;
        s.ui.show_page(page::albums);
        c.setup(s);
        s.draw();
        EXPECT_EQ(s.text_of(c.target), c.want) << c.name;
    }
}

help::Tip tip(std::string text, std::string hint = {}) { return {std::move(text), std::move(hint)}; }
void on_page(Scene& s, uint8_t page) { s.ui.show_page(page); }

TEST(LibraryTooltips, ElementTexts) {
    const auto none = [](Scene&) {};
    // The percentage is rounded: 0.334 is 33.4 and gives 33, while 0.335 is 33.5 and gives 34. NaN
    // has to be caught before it is turned into a whole number, which C++ leaves undefined, and
    // reads as 0.
    const auto volume = [](float v) { return [v](Scene& s) { s.view.volume = v; }; };
    const std::string seek = "Seek: click or drag along the bar. Left and Right jump 5 seconds, with Shift 30.";
    // Targets are written as plain numbers instead of hit names, so renumbering a kind fails here.
    // Values past the end are covered too: folder 7 is called "This folder", column 9 reads as
    // length, and visualizer control 9 gives the cycling text.
    check_texts({
        {"nothing", none, {0, 0, 0}, std::nullopt},
        {"outside the drawer", none, {13, 0, 0}, std::nullopt},
        {"menu row", none, {25, 0, 1}, std::nullopt},
        {"rail Tracks", none, {1, 3, 0}, tip("Tracks: every song, sortable by title, artist, album, length or date added.", "3")},
        {"switch odd", none, {2, 1, 0}, tip("Show the library.", "B")},
        {"switch even", none, {2, 0, 0}, tip("Show the player: the picture and its controls.", "B")},
        {"add folder", none, {3, 0, 0}, tip("Add a folder of music or videos to your library. Files stay where they are.")},
        {"settings", none, {4, 0, 0}, tip("Settings: theme, audio, visualizer, tooltips, updates and more.", "Ctrl+,")},
        {"about", none, {5, 0, 0}, tip("About Sonderquay: who made it, the version, the links and the licenses.", "F1")},
        {"folder", none, {6, 1, 0}, tip("Films. Right-click to scan it again or take it out of the library.")},
        {"folder past the roots", none, {6, 7, 0}, tip("This folder. Right-click to scan it again or take it out of the library.")},
        {"clear search", none, {8, 0, 0}, tip("Clear the search.", "Esc")},
        {"sort", none, {9, 0, 0}, tip("Choose how the songs are ordered.")},
        {"sort by artist", none, {10, 1, 0}, tip("Sort by artist. Click again to reverse.")},
        {"sort past the columns", none, {10, 9, 0}, tip("Sort by length. Click again to reverse.")},
        {"back", none, {11, 0, 0}, tip("Go back to where you were.", "Backspace")},
        {"menu button", none, {12, 0, 0}, tip("Open the menu: the views, folders and settings.")},
        {"scrollbar", none, {17, 0, 0}, tip("Scroll the list. The mouse wheel and Page Up and Page Down do it too.")},
        {"bar title", none, {19, 0, 0}, tip("Open the now-playing screen.", "6")},
        {"bar pause", [](Scene& s) { s.playing(); }, {20, 0, 0}, tip("Pause. The track or video stops where it is.", "Space")},
        {"bar switch", none, {20, 16, 0}, tip("Switch to the player: the picture and its controls.", "B")},
        {"seek", none, {21, 0, 0}, tip(seek, "Left / Right")},
        {"volume 0.334", volume(0.334f), {22, 0, 0}, tip("Volume 33%. Drag it, scroll over it, or use Up and Down.", "Up / Down")},
        {"volume 0.335", volume(0.335f), {22, 0, 0}, tip("Volume 34%. Drag it, scroll over it, or use Up and Down.", "Up / Down")},
        {"volume not a number", volume(NAN), {22, 0, 0}, tip("Volume 0%. Drag it, scroll over it, or use Up and Down.", "Up / Down")},
        {"visualizer previous", none, {23, 0, 0}, tip("The previous effect.", "Left")},
        {"visualizer title", none, {23, 3, 0}, tip("Show or hide the title and artist over the picture.", "T")},
        {"visualizer cycling", [](Scene& s) { s.view.viz_cycle = true; }, {23, 5, 0},
         tip("The effect changes by itself. Click to stop. Order and time are in Settings.", "Shift+V")},
        {"visualizer still", none, {23, 9, 0},
         tip("Change the effect by itself, in the order and every so often as Settings say.", "Shift+V")},
        {"up next", none, {24, 2, 0}, tip("Play this item next.", "Enter")},
        {"prompt confirm", none, {28, 0, 0}, tip("Go ahead with this name.", "Enter")},
        {"prompt cancel", none, {29, 0, 0}, tip("Close without changing anything.", "Esc")},
    });
}

TEST(LibraryTooltips, PageButtonTexts) {
    const auto page_of = [](uint8_t p) { return [p](Scene& s) { on_page(s, p); }; };
    const auto album = [](Scene& s) { s.ui.open_detail(0, s.g.library.index.albums[0].id); };
    // A button's number means something only together with the page and the open detail: number 0
    // plays an album, makes a playlist or shuffles the library. Numbers 10 and 11 are the offers
    // of an empty page. A number without a text gives no tooltip.
    check_texts({
        {"album detail, add", album, {18, 2, 0}, tip("Add to the end of the queue.", "Shift+Enter")},
        {"album detail, play", album, {18, 0, 0}, tip("Play from the first song.", "Enter")},
        {"album detail, past the table", album, {18, 8, 0}, std::nullopt},
        {"playlists, new", page_of(page::playlists), {18, 0, 0}, tip("Make a new, empty playlist.")},
        {"playlists, import", page_of(page::playlists), {18, 1, 0}, tip("Import an M3U, M3U8 or PLS playlist file.")},
        {"queue, save", page_of(page::queue), {18, 1, 0}, tip("Save the queue as a playlist.")},
        {"albums, shuffle", page_of(page::albums), {18, 0, 0}, tip("Shuffle every song in your library and play.")},
        {"artists, nothing", page_of(page::artists), {18, 0, 0}, std::nullopt},
        {"now playing, browse", page_of(page::now_playing), {18, 0, 0}, tip("Go and pick an album to play.")},
        {"videos, order", page_of(page::videos), {18, 1, 0},
         tip("Change the order: by title, newest first, longest first, most played or last played.")},
        {"favorites, shuffle", page_of(page::favorites), {18, 1, 0}, tip("Play every favorite in a random order.")},
        {"history, clear", page_of(page::history), {18, 0, 0},
         tip("Forget every play. Your library, favorites and playlists stay.")},
        {"about, site", page_of(page::about), {18, 0, 0}, tip("Open Quillmere's site, quillmere.example, in your browser.")},
        {"about, licenses", page_of(page::about), {18, 2, 0}, tip("Save the licenses of everything Sonderquay is made of.")},
        {"about, shortcuts", page_of(page::about), {18, 3, 0}, std::nullopt},
        {"empty page, add folder", page_of(page::artists), {18, 10, 0},
         tip("Add a folder of music or videos to your library. Files stay where they are.")},
        {"empty page, open", page_of(page::tracks), {18, 11, 0}, tip("Open a file to play without adding it to the library.")},
    });
}

TEST(LibraryTooltips, TagFormTexts) {
    const auto form = [](Scene& s) { s.ui.open_tag_form(song_form()); };
    const auto read_only = [](Scene& s) { s.ui.open_tag_form(read_only_album()); };
    // The first number after the kind is the position in the open form, not the enum value, so 5
    // is the disc total in the album form. Button 1 is Cancel in a form that can be saved and
    // Close in a read-only one.
    check_texts({
        {"title", form, {26, 0, 0}, tip("The title of the song.", "Tab")},
        {"mixed album artist", form, {26, 3, 0},
         tip("The artist of the whole album, such as Various Artists for a compilation. The songs differ here: type to "
             "give them all the same, or leave it.",
             "Tab")},
        {"year", form, {26, 9, 0}, tip("The year it came out, four digits.", "Tab")},
        {"past the fields", form, {26, 10, 0}, std::nullopt},
        {"no form", [](Scene&) {}, {26, 0, 0}, std::nullopt},
        {"album's disc total", read_only, {26, 5, 0}, tip("How many discs the set has.", "Tab")},
        {"save", form, {27, 0, 0}, tip("Write these tags into the file or files. Nothing is changed until you do.", "Enter")},
        {"cancel", form, {27, 1, 0}, tip("Close without saving.", "Esc")},
        {"close", read_only, {27, 1, 0}, tip("Close this.", "Esc")},
        {"replace", form, {27, 2, 0}, tip("Choose a JPEG or PNG picture for the cover.")},
        {"remove", form, {27, 3, 0}, tip("Take the cover picture out of the file or files, or put it back.")},
    });
}

// Items are named from the library: an album with its artist, a track without an artist
// tag as "Unknown Artist", the heart's text by whether the row's track is a favourite.
TEST(LibraryTooltips, ItemTexts) {
    Scene s;
    library::Track& lonely = s.g.library.tracks[4];
    lonely.title = "Lonely Song";
    lonely.artist.clear();
    // The generated track may already be a favorite, so the starting state is set by hand.
    s.g.library.set_favorite(lonely.id, false);
    // The title and artist were changed directly in the track, so the index has to be rebuilt
    // before the page lays out its rows from it.
    s.g.library.rebuild_index();
    s.ui.show_page(page::tracks);
    s.draw();
    const RowLayout& layout = *s.ui.layout;
    const auto at = std::ranges::find(layout.ids, lonely.id);
    ASSERT_NE(at, layout.ids.end());
    // Targets name an item by its place in the current layout, so the track's id is first turned
    // into its position on the page.
    const uint64_t n = uint64_t(at - layout.ids.begin());
    EXPECT_EQ(s.text_of({14, n, 0}),
              tip("Lonely Song by Unknown Artist. Double-click to play. Click it, then Ctrl+F hearts it and E edits its tags; "
                  "right-click for more.",
                  "Enter"));
    EXPECT_EQ(s.text_of({15, n, 0}), tip("Play Lonely Song by Unknown Artist.", "Enter"));
    EXPECT_EQ(s.text_of({16, n, 0}), tip("Add Lonely Song by Unknown Artist to your favorites.", "Ctrl+F"));
    // No frame is drawn between the two checks: the heart's text reads the library when asked, so
    // it changes at once.
    s.g.library.set_favorite(lonely.id, true);
    EXPECT_EQ(s.text_of({16, n, 0}), tip("Remove Lonely Song by Unknown Artist from your favorites.", "Ctrl+F"));
    // item_count() is one past the last item, the smallest index that has to be refused.
    EXPECT_EQ(s.text_of({14, layout.item_count(), 0}), std::nullopt) << "an index past the items";

    s.ui.show_page(page::albums);
    s.draw();
    const RowItem card = s.ui.layout->item(0);
    // A card's index is a position in the album list, not an album id.
    const library::Album& album = s.g.library.index.albums[card.index];
    const std::string name = album.name + " by " + album.artist;
    EXPECT_EQ(s.text_of({14, 0, 0}), tip(name + ". Click to open, its play button plays it. Right-click for more."));
    EXPECT_EQ(s.text_of({15, 0, 0}), tip("Play the album " + name + ".", "Enter"));

    s.playing();
    s.ui.show_page(page::queue);
    s.draw();
    EXPECT_EQ(s.text_of({14, 1, 0}),
              tip("Queued 1. Double-click to play it now, drag to move it, Delete takes it out.", "Enter"));
}

TEST(LibraryTooltips, PlaylistTexts) {
    Scene s;
    // The first entry has no title, so its tooltip falls back to the file name: "Music/a/Lost
    // Song.mp3" becomes "Lost Song.mp3". The second is called by the title it was given.
    s.g.library.playlists = {{"Road trip", {{"Music/a/Lost Song.mp3", std::nullopt, 61.5, std::nullopt},
                                            {"x.mp3", "Named Entry", 12.0, std::nullopt}}, 700}};
    s.ui.show_page(page::playlists);
    s.draw();
    EXPECT_EQ(s.text_of({14, 0, 0}), tip("Road trip. Click to open it, right-click to rename, export or delete it."));
    s.ui.open_detail(uint32_t(DetailKind::Playlist), 700);
    s.draw();
    ASSERT_EQ(s.ui.layout->item_count(), 2u);
    // Starts with the full stop so that a name can be put in front. Once the playlist is gone the
    // name is empty and this is the whole text.
    const std::string rest = ". Double-click to play from here, drag to move it, Delete takes it out.";
    EXPECT_EQ(s.text_of({14, 0, 0}), tip("Lost Song.mp3" + rest, "Enter"));
    EXPECT_EQ(s.text_of({14, 1, 0}), tip("Named Entry" + rest, "Enter"));
    // The playlist deleted since the layout was built: the entry keeps an empty name.
    s.g.library.playlists.clear();
    EXPECT_EQ(s.text_of({14, 0, 0}), tip(rest, "Enter"));
}

// ---- Anchors ----

TEST(LibraryTooltips, Anchors) {
    Scene s;
    s.playing();
    s.ui.show_page(page::tracks);
    s.draw();
    // A reference into the last frame's geometry. Asking for anchors draws nothing, so it holds
    // for the whole table, but not past the next draw().
    const LibraryGeometry& g = *s.ui.last_geometry;
    const uint64_t n = s.drawn_item(ItemKind::Track);
    const Rect row = s.region(n);
    struct Case {
        HoverTarget target;
        std::optional<Rect> want;
    };
    // Found by its tag and not by position, so the test does not depend on the order of the rail.
    const auto page_entry = std::ranges::find(g.rail_entries, page::albums, &Region::tag);
    ASSERT_NE(page_entry, g.rail_entries.end());
    // An anchor exists only for what the frame shows. About has a kind of its own and is no rail
    // entry, there is no header action 4, and item 99'999 is past the rows, so each of these gives
    // none. A row and its play button share the row's rectangle, while the heart has its own
    // inside it.
    const Case cases[] = {
        {{1, page::albums, 0}, page_entry->rect},
        {{1, page::about, 0}, std::nullopt},
        {{2, 1, 0}, g.switch_library},
        {{2, 0, 0}, g.switch_player},
        {{6, 0, 0}, g.folder_rows[0].rect},
        {{6, 1, 0}, std::nullopt},  // no room for its row
        {{7, 0, 0}, g.search},
        {{9, 0, 0}, g.sort_button},
        {{10, 2, 0}, g.columns[2].rect},
        {{11, 0, 0}, std::nullopt},
        {{14, n, 0}, row},
        {{15, n, 0}, row},
        {{16, n, 0}, lib_input::row_heart_rect(ItemKind::Track, false, row, 1)},
        {{14, 99'999, 0}, std::nullopt},
        {{17, 0, 0}, g.scroll_track},
        {{18, 0, 0}, g.actions[0].rect},
        {{18, 4, 0}, std::nullopt},
        {{20, g.bar_controls[1].tag, 0}, g.bar_controls[1].rect},
        {{21, 0, 0}, g.seek_hit},
        {{22, 0, 0}, g.volume_hit},
        {{26, 0, 0}, std::nullopt},
        {{28, 0, 0}, lib_input::prompt_rects(s.ui).confirm},
        {{29, 0, 0}, lib_input::prompt_rects(s.ui).cancel},
    };
    for (const Case& c : cases) {
        EXPECT_TRUE(same(s.anchor_of(c.target), c.want)) << int(c.target.kind) << " " << c.target.first;
    }
    // A card has no heart to point at.
    s.ui.show_page(page::albums);
    s.draw();
    EXPECT_EQ(s.anchor_of({16, 0, 0}), std::nullopt);
}

// The share of r under b.
float covered(const Rect& b, const Rect& r) {
    // The shared area over the area of r: a bubble over 10 by 20 of a 100 by 20 button covers 200
    // of 2000, or 0.1. Width and height are each checked for being positive, because two negative
    // ones would multiply into an overlap that is not there.
    const float w = std::min(b.x + b.w, r.x + r.w) - std::max(b.x, r.x), h = std::min(b.y + b.h, r.y + r.h) - std::max(b.y, r.y);
    return w > 0 && h > 0 ? w * h / (r.w * r.h) : 0;
}

// An album's Play button keeps its bubble off the tracks listed under it; the player bar's
// buttons keep theirs off each other (a wide bubble may graze an edge, no more).
TEST(LibraryTooltips, BubblesKeepOffTheTracksAndTheBarButtons) {
    Scene s;
    s.playing();
    s.ui.show_page(page::albums);
    s.ui.open_detail(uint32_t(DetailKind::Album), s.g.library.index.albums[0].id);
    s.draw();
    ASSERT_FALSE(s.ui.header_button_regions.empty());
    s.ui.hover = {hit::page_button, 0, 0};
    ASSERT_TRUE(s.rest(450 * ms));
    Painter p = s.painter();
    // The tooltip text alone does not say where the bubble goes. The tip with its anchor is built
    // again from the same state, then laid out for the window to get the bubble's rectangle.
    const auto tip = library_tooltip(p, *s.ui.last_geometry);
    ASSERT_TRUE(tip);
    const Rect b = layout_tooltip(s.ui, *tip, 1280, 720).bubble;
    ASSERT_FALSE(s.ui.row_regions.empty());
    // Exactly 0 is asked for here: not even the edge of the bubble may lie on a track.
    for (const auto& [n, r] : s.ui.row_regions) EXPECT_EQ(covered(b, r), 0) << "row " << n;

    // Each rest redraws, replacing the geometry: walk a copy of its controls.
    const std::vector<Region> controls = s.ui.last_geometry->bar_controls;
    for (const Region& control : controls) {
        s.ui.hover = {hit::bar_control, control.tag, 0};
        ASSERT_TRUE(s.rest(450 * ms)) << int(control.tag);
        Painter bar = s.painter();
        const auto bar_tip = library_tooltip(bar, *s.ui.last_geometry);
        ASSERT_TRUE(bar_tip);
        const Rect bubble = layout_tooltip(s.ui, *bar_tip, 1280, 720).bubble;
        for (const Region& other : s.ui.last_geometry->bar_controls) {
            if (other.tag == control.tag) continue;
            // Neighbouring buttons are close together, so up to a fifth of one may be covered. The
            // hovered button itself is left out, since its own bubble may touch it.
            EXPECT_LT(covered(bubble, other.rect), 0.2f) << int(control.tag) << " over " << int(other.tag);
        }
    }
}

// The elements of the Now playing page, the Visualizer toolbar and the tag form.
TEST(LibraryTooltips, PageAndFormAnchors) {
    Scene s;
    s.playing();
    s.ui.show_page(page::now_playing);
    s.draw();
    // Worked out from the geometry and view of the frame just drawn, at scale 1, so its rectangles
    // are the ones on screen.
    const NowPlayingLayout np = now_playing_layout(1, *s.ui.last_geometry, s.view);
    ASSERT_FALSE(np.up_next.empty());
    EXPECT_TRUE(same(s.anchor_of({24, 1, 0}), np.up_next[1]));
    ASSERT_TRUE(np.heart);
    // The bar has no heart of its own here: the page's stands in.
    if (std::ranges::find(s.ui.last_geometry->bar_controls, region::favourite, &Region::tag) ==
        s.ui.last_geometry->bar_controls.end()) {
        EXPECT_TRUE(same(s.anchor_of({20, region::favourite, 0}), *np.heart));
    }

    s.ui.show_page(page::visualizer);
    s.draw();
    const auto& viz = s.ui.last_geometry->viz_controls;
    ASSERT_FALSE(viz.empty());
    // The target takes the control's tag, not its position in the toolbar, which is why both are
    // read from the same entry.
    EXPECT_TRUE(same(s.anchor_of({23, viz.back().tag, 0}), viz.back().rect));

    s.ui.show_page(page::albums);
    s.ui.open_tag_form(song_form());
    s.draw();
    // Called for the layout it returns, at the scene's own size, so that its boxes are where the
    // frame drew them.
    const auto l = draw_tag_form(s.ui, 1280, 720);
    EXPECT_TRUE(same(s.anchor_of({26, 4, 0}), l->boxes[4]));
    EXPECT_TRUE(same(s.anchor_of({27, 3, 0}), l->buttons[3].rect));
    s.ui.open_tag_form(read_only_album());
    s.draw();
    // Save is button 0 in the editable form. Here the one button left is Close, whose id is 1, so
    // looking up 0 has to find nothing instead of the first button in the list.
    EXPECT_EQ(s.anchor_of({27, 0, 0}), std::nullopt) << "a read-only form has no Save";
}

// ---- The prompt ----

TEST(NamePromptCard, CaretFollowsTheText) {
    Scene s(800, 500);
    s.ui.open_name_prompt({0xFFFFFFFF, 0, 0});
    const Rect P = lib_input::prompt_rects(s.ui).card;
    // The middle of the name field: its top is 70 below the card's top, and 22 more reaches half
    // its height.
    const float cy = P.y + 70 + 22;
    const Rgba cyan = color(Slot::Cyan500);
    s.now = 4 * caret_half;  // shown
    s.draw();
    // The text starts 44 from the card's edge. An empty name puts the caret right there, and
    // adding a half aims at the middle of its pixel.
    EXPECT_TRUE(near(pixel_at(s.canvas, P.x + 44.5f, cy), cyan, 40)) << "at the text start, no gap";
    s.now += caret_half;  // hidden
    s.draw();
    EXPECT_FALSE(near(pixel_at(s.canvas, P.x + 44.5f, cy), cyan, 40));
    s.ui.on_library_event(in::KeyDown{false, {}, core::UiKey::character(U'W')}, s.now, s.view, s.g.context());
    // The key came at 5 halves, in the hidden part, so one more half brings the clock to 6 and the
    // caret back into view.
    s.now += caret_half;
    s.draw();
    // Measured with the face and size the field is drawn in. A different size would put the
    // expected caret beside the real one.
    const float end = P.x + 44 + s.ui.fonts.measure(face_regular, "W", 15, 0);
    EXPECT_TRUE(near(pixel_at(s.canvas, end + 1.5f, cy), cyan, 40)) << "1 s past the text's end";
    EXPECT_FALSE(near(pixel_at(s.canvas, P.x + 44.5f, cy), cyan, 40));
}

// The buttons sit where a click finds them, and never shrink while pressed.
TEST(NamePromptCard, ButtonsAtTheirHitRectangles) {
    // Two equal scenes that differ only in the pressed target, so a difference in the pictures can
    // come only from the press.
    Scene pressed(800, 500), plain(800, 500);
    for (Scene* s : {&pressed, &plain}) {
        s->ui.open_rename_prompt(700, "Road trip");
        s->draw();
    }
    const lib_input::PromptRects r = lib_input::prompt_rects(pressed.ui);
    EXPECT_EQ(pressed.hit(centre(r.confirm).first, centre(r.confirm).second).kind, hit::prompt_confirm);
    EXPECT_EQ(pressed.hit(centre(r.cancel).first, centre(r.cancel).second).kind, hit::prompt_cancel);
    pressed.ui.pressed_target = HoverTarget{hit::prompt_confirm, 0, 0};
    pressed.ui.hover = HoverTarget{hit::prompt_confirm, 0, 0};
    // The hover is made the same in both, because a hovered button may look different and would
    // hide what is being compared.
    plain.ui.hover = pressed.ui.hover;
    pressed.draw();
    plain.draw();
    EXPECT_TRUE(std::ranges::equal(pressed.canvas.pixels(), plain.canvas.pixels()));
    // The confirm button is filled: its left end is far from the card's ink.
    EXPECT_FALSE(near(pixel_at(plain.canvas, r.confirm.x + 10, r.confirm.y + 20), color(Slot::Ink800), 30));
    // Cancel is not filled, so at the same offset from its corner the card's ink shows through.
    EXPECT_TRUE(near(pixel_at(plain.canvas, r.cancel.x + 10, r.cancel.y + 20), color(Slot::Ink800), 30));
}

// ---- The tag form ----

// The top edge's middle of a field box, on its outline.
Rgba outline_of(const Canvas& c, const Rect& box) { return pixel_at(c, box.x + box.w / 2, box.y + 1); }
// The edited outline: a violet line over the card, far bluer than the plain one.
bool violet_line(Rgba p) { return p.b() > 150 && p.b() > p.g() + 60; }

// Gives each outline a field: the title is edited and focused, the year only edited, and the genre
// differs by spaces alone.
void edit_song(TagForm& f) {
    f.values[0] = "Night Drive (Remix)";
    f.values[4] = "  Synthwave ";  // spaces alone are no edit
    f.values[9] = "2020";
    f.focused = 0;
}

TEST(TagFormCard, OutlinesCaretAndReport) {
    Scene s;
    s.ui.open_tag_form(song_form());
    edit_song(*s.ui.tag_form);
    s.ui.tag_form->cover_choice = cover_choice::remove;
    s.now = 2 * caret_half;
    s.draw();
    const auto l = draw_tag_form(s.ui, 1280, 720);
    ASSERT_TRUE(l);
    const Rgba ring = color(Slot::FocusRing);
    // The title is edited too, so this also shows that the focus ring is drawn in place of the
    // edited outline.
    EXPECT_TRUE(near(outline_of(s.canvas, l->boxes[0]), ring, 40)) << "focused";
    EXPECT_TRUE(violet_line(outline_of(s.canvas, l->boxes[9]))) << "edited";
    EXPECT_FALSE(violet_line(outline_of(s.canvas, l->boxes[4]))) << "spaces only";
    EXPECT_FALSE(violet_line(outline_of(s.canvas, l->boxes[1]))) << "untouched";
    // The caret after the focused value, in the shown half of the blink only.
    const Rect K = l->boxes[0];
    // The box's edge, 12 of padding, the width of the text, then a gap of 1 and half a pixel to
    // reach the caret's middle.
    const float caret_x = K.x + 12 + s.ui.fonts.measure(face_regular, "Night Drive (Remix)", 14, 0) + 1.5f;
    const Rgba cyan = color(Slot::Cyan400);
    EXPECT_TRUE(near(pixel_at(s.canvas, caret_x, K.y + K.h / 2 + 6), cyan, 40));
    s.now += caret_half;
    s.draw();
    EXPECT_FALSE(near(pixel_at(s.canvas, caret_x, K.y + K.h / 2 + 6), cyan, 40));

    // A copy, because it is compared again after the form has closed and another frame has been
    // drawn.
    const std::string report = s.ui.tag_form_report;
    EXPECT_EQ(report, tag_form::report(s.ui));
    EXPECT_NE(report.find("\"cover\":\"Remove\",\"cover_name\":\"\","), std::string::npos) << report;
    // Closed, the form leaves its last report.
    s.ui.tag_form.reset();
    s.draw();
    EXPECT_EQ(s.ui.tag_form_report, report);
}

// A read-only form shows its reason in the warning colour and no focus ring, and offers Close.
TEST(TagFormCard, ReadOnly) {
    Scene s;
    s.ui.open_tag_form(read_only_album());
    s.now = 2 * caret_half;
    s.draw();
    const auto l = draw_tag_form(s.ui, 1280, 720);
    ASSERT_TRUE(l && l->note_shown);
    ASSERT_EQ(l->buttons.size(), 1u);
    EXPECT_FALSE(near(outline_of(s.canvas, l->boxes[0]), color(Slot::FocusRing), 40));
    // Counts the pixels near the warning colour in a strip 300 wide and 11 high around the note's
    // line. More than 20 of the 3300 show that the text is there without tying the test to the
    // shape of its letters.
    int warning = 0;
    for (float x = l->note_x; x < l->note_x + 300; ++x)
        for (float dy = -5; dy <= 5; ++dy) warning += near(pixel_at(s.canvas, x, l->note_y + dy), color(Slot::Warning), 30);
    EXPECT_GT(warning, 20);
    EXPECT_NE(s.ui.tag_form_report.find("\"read_only\":\"This album's folder can't be written:"), std::string::npos);
    EXPECT_NE(s.ui.tag_form_report.find("\"buttons\":[{\"id\":1,\"label\":\"Close\""), std::string::npos);
}

// A full text field says so in the warning colour where the subtitle stands, while it stays
// full and focused.
TEST(TagFormCard, FullFieldSaysSo) {
    Scene s;
    s.ui.open_tag_form(song_form());
    // Draws a new frame on each call, then counts warning pixels in a 300 by 11 strip on the
    // subtitle's line, 22 below the title. The first call is the baseline: an ordinary subtitle
    // has none.
    const auto warning_line = [&] {
        s.draw();
        const auto l = draw_tag_form(s.ui, 1280, 720);
        int n = 0;
        for (float x = l->form.x + 28; x < l->form.x + 328; ++x)
            for (float dy = -5; dy <= 5; ++dy) n += near(pixel_at(s.canvas, x, l->title_y + 22 + dy), color(Slot::Warning), 30);
        return n;
    };
    EXPECT_EQ(warning_line(), 0);
    s.ui.tag_form->values[0] = std::string(65'535, 'a');
    EXPECT_GT(warning_line(), 20);
    // The title is still full, so the message goes only because the focus has moved to the artist.
    s.ui.tag_form->focused = 1;
    EXPECT_EQ(warning_line(), 0);
}

// A value too long for its box shows its end while focused, where typing goes on, and its
// start otherwise.
TEST(TagFormCard, LongValueShowsTheEndTypedAt) {
    Scene s;
    s.ui.open_tag_form(song_form());
    s.ui.tag_form->values[0] = "Start " + std::string(3000, 'm') + " end";
    // Title and artist hold the same text, so only the focus can explain why they are drawn
    // differently.
    s.ui.tag_form->values[1] = s.ui.tag_form->values[0];
    DrawLog log;
    s.canvas.attach_log(&log);
    s.draw();
    const auto drawn = [&](std::string_view part) {
        return std::ranges::count_if(log.texts, [&](const DrawLog::Text& t) { return t.text.find(part) != std::string::npos; });
    };
    // "m end" occurs only at the tail and "Start m" only at the head. A value drawn whole would
    // match both, and the counts would be 2. The search is in the strings sent to the canvas, so a
    // value has to be shortened before it is drawn, not just clipped.
    EXPECT_EQ(drawn("m end"), 1);    // the focused title
    EXPECT_EQ(drawn("Start m"), 1);  // the artist
}

// ---- Reviewed sheets ----

// A card over the Albums page in the caret's shown half, compared with its sheet.
void check_card_sheet(uint32_t w, uint32_t h, const std::function<void(Ui&, const library::Library&)>& open,
                      const std::string& sheet) {
    Scene s(w, h);
    s.ui.show_page(page::albums);
    open(s.ui, s.g.library);
    // The clock is fixed before the one frame is drawn, so the caret looks the same in each run.
    s.now = 2 * caret_half;
    s.draw();
    // compare_golden() returns an empty string for a match, so on a failure the test prints what
    // it found to be different.
    EXPECT_EQ(compare_golden(s.canvas, sheet, 2), "");
}

TEST(LibraryOverlaySheets, NamePromptAndTagForms) {
    check_card_sheet(720, 420, [](Ui& ui, const library::Library& lib) {
        // The prompt is opened for an album, then its text is set directly, without a key event
        // for each letter.
        ui.open_name_prompt({0, lib.index.albums[0].id, 0});
        ui.playlist_prompt->text = "Road trip \u00b7 summer";
        ui.hover = {hit::prompt_confirm, 0, 0};
    }, "sheet_lib_prompt");
    check_card_sheet(760, 640, [](Ui& ui, const library::Library&) {
        ui.open_tag_form(song_form());
        edit_song(*ui.tag_form);
        ui.tag_form->cover_choice = cover_choice::remove;
        ui.hover = {hit::form_button, 0, 0};
    }, "sheet_lib_form");
    check_card_sheet(760, 640, [](Ui& ui, const library::Library&) { ui.open_tag_form(read_only_album()); },
                     "sheet_lib_form_read_only");
}

TEST(LibraryOverlaySheets, RowTooltip) {
    Scene s(900, 560);
    s.ui.show_page(page::tracks);
    s.draw();
    const uint64_t n = s.drawn_item(ItemKind::Track);
    const auto [x, y] = centre(s.region(n));
    s.move(x + 100, y);
    // Stops the test when no tooltip came up. Otherwise a run that rewrites the sheets would store
    // a picture without one.
    ASSERT_TRUE(s.rest(450 * ms));
    EXPECT_EQ(compare_golden(s.canvas, "sheet_lib_tooltip", 2), "");
}

}  // namespace
}  // namespace kwz::ui
