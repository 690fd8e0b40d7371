// The whole-window frame of the library view drawn from generated libraries, compared with
// reviewed sheets (KWZ_UPDATE_GOLDEN=1 rewrites them; look at each before committing) and
// probed where a fault would show: stale ids and gone details draw the message row or
// nothing, a very long query draws its end, the regions the frame leaves match the layout.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>

#include "kwz-ui/src/failure.h"
#include "kwz-ui/src/lib_ui/draw/paint.h"
#include "kwz-ui/src/theming.h"
#include "kwz-ui/src/ui.h"
#include "kwz-ui/tests/canvas_util.h"
#include "kwz-ui/tests/lib_fixture.h"

namespace kwz::ui {
namespace {

using ui::PlaybackState;

struct Scene {
    testing::Generated g = testing::generate_library(21, 14);
    Ui ui{true};
    ui::ViewModel view;
    Canvas canvas;

    Scene(uint32_t w, uint32_t h) : canvas(w, h) {
        Palette::builtin().apply_globals();
        ui.set_size(w, h, 1);
        ui.set_library_open(true);
        ui.now = 1'000'000;
    }
    void playing() {
        view.state = PlaybackState::Playing;
        const library::Track& t = g.library.tracks[3];
        view.title = std::string(t.display_title());
        view.artist = t.artist;
        view.album = t.album;
        view.library_item = t.id;
        view.position = 61 * testing::second;
        view.duration = t.duration;
        view.volume = 0.7f;
        std::vector<ui::QueueRow> rows;
        for (uint32_t i = 0; i < 4; ++i)
            rows.push_back({"Next song " + std::to_string(i), "Artist " + std::to_string(i), std::nullopt,
                             (150 + i) * testing::second, 0, i + 1});
        view.queue_rows = std::make_shared<ui::QueueRowList>(std::move(rows));
        view.current_entry = 1;
    }
    const Canvas& draw() {
        ui.update_backdrop(canvas, view, nullptr);
        FrameInputs in{g.context()};
        ui.draw_frame(canvas, view, in);
        return canvas;
    }
};

// Frames pasted two a row into one sheet, halved, to keep the references small; a narrower
// frame leaves the rest of its cell black.
Canvas sheet_of(const std::vector<const Canvas*>& frames) {
    const uint32_t w = frames[0]->width() / 2, h = frames[0]->height() / 2;
    Canvas sheet(w * 2, h * uint32_t((frames.size() + 1) / 2));
    for (size_t i = 0; i < frames.size(); ++i) {
        const Canvas& f = *frames[i];
        const uint32_t x0 = uint32_t(i % 2) * w, y0 = uint32_t(i / 2) * h;
        for (uint32_t y = 0; y < std::min(h, f.height() / 2); ++y)
            for (uint32_t x = 0; x < std::min(w, f.width() / 2); ++x) {
                // The average of each 2 x 2 block.
                uint32_t sum[4] = {};
                for (uint32_t dy = 0; dy < 2; ++dy)
                    for (uint32_t dx = 0; dx < 2; ++dx) {
                        const Rgba p = f.pixel(2 * x + dx, 2 * y + dy);
                        for (int c = 0; c < 4; ++c) sum[c] += (p.value >> (8 * c)) & 0xff;
                    }
                uint8_t* out = &sheet.pixels()[(size_t(y0 + y) * sheet.width() + x0 + x) * 4];
                for (int c = 0; c < 4; ++c) out[c] = uint8_t(sum[c] / 4);
            }
    }
    return sheet;
}

TEST(LibraryFrame, Pages) {
    std::vector<Canvas> frames;
    const auto shot = [&](auto setup, uint32_t w = 1280, uint32_t h = 720) {
        Scene scene(w, h);
        setup(scene);
        scene.draw();
        frames.push_back(std::move(scene.canvas));
    };
    shot([](Scene& s) { s.ui.show_page(page::albums); });
    shot([](Scene& s) {
        s.playing();
        s.ui.show_page(page::tracks);
        s.ui.hover = {14, 2, 0};
    });
    shot([](Scene& s) { s.ui.show_page(page::artists); });
    shot([](Scene& s) { s.ui.show_page(page::videos); });
    std::vector<const Canvas*> list;
    for (const Canvas& c : frames) list.push_back(&c);
    std::string failure = compare_golden(sheet_of(list), "sheet_library_pages", 2);
    EXPECT_TRUE(failure.empty()) << failure;
    frames.clear();
    shot([](Scene& s) {
        s.ui.show_page(page::albums);
        const auto& albums = s.g.library.index.albums;
        const auto two = std::ranges::find_if(albums, [](const library::Album& a) { return a.discs > 1; });
        s.ui.open_detail(0, (two == albums.end() ? albums.front() : *two).id);
    });
    shot([](Scene& s) {
        s.ui.show_page(page::videos);
        s.ui.video_list = true;
    });
    shot([](Scene& s) {
        s.playing();
        s.ui.show_page(page::now_playing);
    });
    shot([](Scene& s) { s.ui.show_page(page::about); });
    list.clear();
    for (const Canvas& c : frames) list.push_back(&c);
    failure = compare_golden(sheet_of(list), "sheet_library_details", 2);
    EXPECT_TRUE(failure.empty()) << failure;
}

TEST(LibraryFrame, EmptyHomeAndNarrow) {
    std::vector<Canvas> frames;
    const auto shot = [&](auto setup, uint32_t w = 1280, uint32_t h = 720) {
        Scene scene(w, h);
        scene.g = {};
        setup(scene);
        scene.draw();
        frames.push_back(std::move(scene.canvas));
    };
    shot([](Scene& s) { s.ui.show_page(page::albums); });
    shot([](Scene& s) {
        s.ui.set_library_open(false);
        s.ui.home = true;
    });
    shot([](Scene& s) {
        s.ui.show_page(page::now_playing);
        s.ui.home = true;
    });
    shot([](Scene& s) {
        s.g = testing::generate_library(21, 14);
        s.ui.show_page(page::tracks);
        s.ui.set_size(560, 720, 1);
        s.ui.drawer_open = true;
    });
    std::vector<const Canvas*> list;
    for (const Canvas& c : frames) list.push_back(&c);
    const std::string failure = compare_golden(sheet_of(list), "sheet_library_empty", 2);
    EXPECT_TRUE(failure.empty()) << failure;
}

// A frame whose target is gone draws the message row, and none of its item regions.
TEST(LibraryFrame, StaleTargetsDrawTheMessageRow) {
    Scene s(1280, 720);
    s.ui.show_page(page::albums);
    s.ui.open_detail(0, 0xdeadbeef);
    s.draw();
    ASSERT_TRUE(s.ui.layout);
    ASSERT_TRUE(std::holds_alternative<row::Message>(s.ui.layout->row(0).content));
    EXPECT_TRUE(s.ui.row_regions.empty());

    // Queue rows that vanished after the layout was built draw nothing.
    Scene q(1280, 720);
    q.playing();
    q.ui.show_page(page::queue);
    q.draw();
    EXPECT_EQ(q.ui.row_regions.size(), 4u);
    q.view.queue_rows = ui::QueueRows::none();
    const Canvas before = q.canvas;
    Painter p{q.ui, q.canvas, q.view, FrameInputs{q.g.context()}, 1};
    EXPECT_FALSE(draw_row_item(p, *q.ui.layout, 0, {0, 0, 600, 58}));
    EXPECT_FALSE(draw_row_item(p, *q.ui.layout, 999, {0, 0, 600, 58}));
    EXPECT_EQ(before.pixels().size(), q.canvas.pixels().size());
    EXPECT_TRUE(std::equal(before.pixels().begin(), before.pixels().end(), q.canvas.pixels().begin()));
}

TEST(LibraryFrame, RegionsMatchTheLayout) {
    Scene s(1280, 720);
    s.ui.show_page(page::albums);
    s.ui.scroll = 150;
    s.draw();
    const LibraryGeometry& g = *s.ui.last_geometry;
    ASSERT_FALSE(s.ui.row_regions.empty());
    for (const auto& [n, r] : s.ui.row_regions) {
        const auto hit = s.ui.layout->item_at(r.x + r.w / 2 - g.content_x, r.y + r.h / 2 - g.list.y + s.ui.scroll);
        EXPECT_EQ(hit, std::optional<uint64_t>(n));
    }
}

// A queue that counts the rows and ids asked of it: entry n has id n + 1 and lasts a minute.
class CountingQueue final : public ui::QueueRows {
public:
    explicit CountingQueue(size_t n) : n_(n) {}
    size_t size() const override { return n_; }
    uint32_t entry_id(size_t n) const override {
        ++ids_asked;
        return uint32_t(n + 1);
    }
    std::optional<uint32_t> library_item(size_t) const override { return std::nullopt; }
    ui::QueueRow row(size_t n) const override {
        asked.push_back(n);
        return {"Entry " + std::to_string(n), "", std::nullopt, 60 * testing::second, 0, uint32_t(n + 1)};
    }
    std::optional<size_t> position(uint32_t id) const override {
        return id >= 1 && id <= n_ ? std::optional<size_t>(id - 1) : std::nullopt;
    }
    int64_t total_duration() const override { return int64_t(n_) * 60 * testing::second; }
    mutable std::vector<size_t> asked;
    mutable size_t ids_asked = 0;

private:
    size_t n_;
};

// A queue of 100,000 entries costs the Queue page, its header and the Now playing page only
// the rows they draw, wherever the page is scrolled.
TEST(LibraryFrame, LongQueueMakesOnlyTheRowsDrawn) {
    Scene s(1920, 1080);
    s.playing();
    const auto queue = std::make_shared<CountingQueue>(100'000);
    s.view.queue_rows = queue;
    s.view.current_entry = 50'001;
    s.ui.show_page(page::queue);
    s.ui.scroll = 50'000 * 58;
    s.draw();
    ASSERT_FALSE(s.ui.row_regions.empty());
    EXPECT_EQ(queue->asked.size(), s.ui.row_regions.size());
    EXPECT_TRUE(std::ranges::all_of(queue->asked, [](size_t n) { return n >= 49'980 && n < 50'020; }));
    EXPECT_LT(queue->ids_asked, 10 * s.ui.row_regions.size()) << "the page's layout asked for every entry";

    queue->asked.clear();
    s.ui.show_page(page::now_playing);
    s.draw();
    EXPECT_EQ(queue->asked, (std::vector<size_t>{50'001, 50'002, 50'003, 50'004, 50'005}));
}

TEST(LibraryFrame, LongQueryDrawsItsEndQuickly) {
    Scene s(1280, 720);
    s.ui.show_page(page::search);
    s.ui.search_text.assign(100'000, 'w');
    s.ui.search_text += "END";
    const auto start = std::chrono::steady_clock::now();
    s.draw();
    // One measure of the query, not one per dropped character: far under a second even
    // with sanitizers (a re-measuring loop takes minutes here).
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    const Rect sb = s.ui.last_geometry->search;
    bool ink = false;
    for (uint32_t x = uint32_t(sb.x + sb.w - 70); x < uint32_t(sb.x + sb.w - 40); ++x)
        ink |= s.canvas.pixel(x, uint32_t(sb.y + sb.h / 2)).r() > 150;
    EXPECT_TRUE(ink);
}

// Pixels of the colour in the band of rows [y0, y1).
int count_in_rows(const Canvas& c, uint32_t y0, uint32_t y1, Rgba colour) {
    int n = 0;
    for (uint32_t y = y0; y < y1; ++y)
        for (uint32_t x = 0; x < c.width(); ++x) n += near(c.pixel(x, y), colour, 12);
    return n;
}

// A failed item says what went wrong on every page, for as long as it stands: the Now playing
// page under its titles, the other pages on a line over the player bar, under any passing
// status message.
TEST(LibraryFrame, FailedItemSaysSo) {
    const std::string why =
        "This file looks damaged (bad box size). Try another copy of it; if it plays elsewhere, tell us which app "
        "and we'll look.";
    auto scene = [&](PlaybackState state, uint8_t page) {
        auto s = std::make_unique<Scene>(1280, 720);
        s->playing();
        s->view.state = state;
        if (state == PlaybackState::Failed) s->view.error = why;
        s->ui.show_page(page);
        s->draw();
        return s;
    };
    const Rgba danger = color(Slot::Danger);
    // Above the player bar, where status messages show.
    const uint32_t band0 = 720 - 96 - 130, band1 = 720 - 96;

    const auto failed = scene(PlaybackState::Failed, page::albums), opening = scene(PlaybackState::Opening, page::albums);
    EXPECT_EQ(shown_failure(failed->ui, failed->view), why);
    EXPECT_GT(count_in_rows(failed->canvas, band0, band1, danger), 40);
    EXPECT_EQ(count_in_rows(opening->canvas, band0, band1, danger), 0);

    // A status message rises above the line instead of hiding it.
    auto toasted = std::make_unique<Scene>(1280, 720);
    toasted->playing();
    toasted->view.state = PlaybackState::Failed;
    toasted->view.error = why;
    toasted->ui.show_page(page::albums);
    toasted->ui.set_status("Volume 80%", toasted->ui.now);
    toasted->draw();
    // (The line's lower part: the message's shadow may fall on its top edge.)
    const uint32_t lower = band1 - 45;
    EXPECT_EQ(count_in_rows(toasted->canvas, lower, band1, danger), count_in_rows(failed->canvas, lower, band1, danger));

    // Now playing tells it in the text column, below the titles, with no line over the bar.
    const auto np = scene(PlaybackState::Failed, page::now_playing);
    const auto np_opening = scene(PlaybackState::Opening, page::now_playing);
    EXPECT_EQ(count_in_rows(np->canvas, band0, band1, danger), 0);
    const NowPlayingLayout l = now_playing_layout(1, *np->ui.last_geometry, np->view);
    // Below the kicker, a title of one line, the artist and the album.
    const uint32_t below_titles = uint32_t(l.cover.y + 44 + 44 + 46 + 32 + 20), rows_top = uint32_t(l.up_next.front().y - 40);
    int differs = 0;
    for (uint32_t y = below_titles; y < rows_top; ++y)
        for (uint32_t x = uint32_t(l.text_x); x < uint32_t(l.text_x + l.text_width); ++x)
            differs += np->canvas.pixel(x, y) != np_opening->canvas.pixel(x, y);
    EXPECT_GT(differs, 200);

    // A picture playing without its sound says so on the same line, in violet.
    const auto silent = scene(PlaybackState::Playing, page::albums);
    silent->view.sound_note = "No sound: this file's audio is DTS, which isn't supported yet.";
    silent->draw();
    EXPECT_EQ(shown_failure(silent->ui, silent->view), silent->view.sound_note);
    EXPECT_GT(count_in_rows(silent->canvas, band0, band1, color(Slot::Violet400)),
              count_in_rows(opening->canvas, band0, band1, color(Slot::Violet400)) + 40);
}

// Covers come from the library's image cache; a key it does not hold draws the placeholder
// and is asked for.
TEST(LibraryFrame, CoversComeFromTheImageCache) {
    Scene s(1280, 720);
    library::Library& lib = s.g.library;
    s.ui.show_page(page::albums);
    s.draw();
    // The first card drawn gets the cached picture, every other album one nothing holds.
    const std::string first = lib.index.albums[s.ui.layout->item(s.ui.row_regions.front().first).index].name;
    constexpr uint64_t cached_key = 0xc0ffee, missing_key = 0xbad;
    for (library::Track& t : lib.tracks) t.art = t.album == first ? cached_key : missing_key;
    lib.rebuild_index();
    library::Thumbnail red{std::vector<uint8_t>(8 * 8 * 3), 8, 8};
    for (size_t i = 0; i < red.rgb.size(); i += 3) red.rgb[i] = 220, red.rgb[i + 1] = 30, red.rgb[i + 2] = 40;
    lib.image_cache.insert(cached_key, red);
    s.draw();
    int drawn = 0, placeholders = 0;
    for (const auto& [n, r] : s.ui.row_regions) {
        if (r.y + r.w > s.ui.last_geometry->bar.y) continue;  // under the player bar
        const bool cached = lib.index.albums[s.ui.layout->item(n).index].art == cached_key;
        const Rgba centre = pixel_at(s.canvas, r.x + r.w / 2, r.y + r.w / 2);
        (cached ? drawn : placeholders) += 1;
        EXPECT_EQ(near(centre, Rgba::from_rgba(220, 30, 40)), cached) << n;
    }
    EXPECT_EQ(drawn, 1);
    EXPECT_GT(placeholders, 0);
    EXPECT_TRUE(lib.image_cache.wanted.contains(missing_key));
    EXPECT_FALSE(lib.image_cache.wanted.contains(cached_key));
    EXPECT_TRUE(s.ui.drawables.pictures.contains(cached_key));
}

// An album's header speaks for all its tracks: a year or genre only one track has (say,
// after that track alone was edited) is left out, and shown again once every track agrees.
TEST(LibraryFrame, AlbumHeaderShowsWhatEveryTrackShares) {
    Scene s(1280, 720);
    library::Library& lib = s.g.library;
    const auto album = std::ranges::find_if(lib.index.albums, [](const library::Album& a) { return a.track_ids.size() >= 3; });
    ASSERT_NE(album, lib.index.albums.end());
    const std::vector<uint32_t> ids = album->track_ids;
    const uint32_t album_id = album->id;
    const auto edit = [&](uint32_t id, int32_t year, std::string genre) {
        ASSERT_TRUE(lib.apply_tag_edit(id, {.genre = std::move(genre), .year = year}));
    };
    const auto subtitle = [&] { return album_subtitle(*lib.index.album(album_id)); };
    for (const uint32_t id : ids) edit(id, 1994, "Trip hop");
    EXPECT_TRUE(subtitle().contains(" \u00b7 1994 \u00b7 ")) << subtitle();
    EXPECT_TRUE(subtitle().ends_with(" \u00b7 Trip hop")) << subtitle();
    edit(ids[1], 2001, "Dub");
    EXPECT_FALSE(subtitle().contains("1994")) << subtitle();
    EXPECT_FALSE(subtitle().contains("2001")) << subtitle();
    EXPECT_FALSE(subtitle().contains("Dub")) << subtitle();
    EXPECT_FALSE(subtitle().contains("Trip hop")) << subtitle();
    EXPECT_EQ(lib.index.album(album_id)->year, 1994u) << "albums still sort by their first year";
    for (const uint32_t id : ids) edit(id, 2001, "Dub");
    EXPECT_TRUE(subtitle().contains(" \u00b7 2001 \u00b7 ")) << subtitle();
    EXPECT_TRUE(subtitle().ends_with(" \u00b7 Dub")) << subtitle();
}

// A header's count with a length leaves the length out when there is nothing to measure: an
// empty list is not "1 min" long. A list with any length keeps it.
TEST(LibraryFrame, HeaderSummaryHasNoLengthForNothing) {
    const auto queue_of = [](std::vector<int64_t> lengths) {
        std::vector<ui::QueueRow> rows;
        for (const int64_t us : lengths) rows.push_back({"Song", "", std::nullopt, us, 0, uint32_t(rows.size() + 1)});
        return std::make_shared<ui::QueueRowList>(std::move(rows));
    };
    const testing::Generated generated = testing::generate_library(21, 14);
    const library::ListedTotal tracks = generated.library.listed_tracks();
    const struct {
        std::string_view what;
        bool empty_library;
        uint8_t page_number;
        std::shared_ptr<const ui::QueueRows> queue;
        std::string subtitle;
    } cases[] = {
        {"empty Tracks", true, page::tracks, nullptr, "0 tracks"},
        {"empty Videos", true, page::videos, nullptr, "0 videos"},
        {"Tracks", false, page::tracks, nullptr,
         std::to_string(tracks.count) + " tracks \u00b7 " + format_total_length(tracks.duration)},
        {"Queue of one song", true, page::queue, queue_of({180 * testing::second}), "1 track \u00b7 3 min"},
        {"Queue of unknown lengths", true, page::queue, queue_of({0, 0}), "2 tracks"},
        {"Queue of 20 s", true, page::queue, queue_of({20 * testing::second}), "1 track \u00b7 1 min"},
    };
    for (const auto& c : cases) {
        Scene s(1280, 720);
        if (c.empty_library) s.g = {};
        if (c.queue) s.view.queue_rows = c.queue;
        s.ui.show_page(c.page_number);
        Painter p{s.ui, s.canvas, s.view, FrameInputs{s.g.context()}, 1};
        EXPECT_EQ(page_header_titles(p).subtitle, c.subtitle) << c.what;
    }
}

// Track rows number themselves from 1 among the page's tracks: a search's artists and albums
// above them are not counted; an album page shows the tags' numbers.
TEST(LibraryFrame, TrackRowsNumberFromOne) {
    const struct {
        std::string_view what;
        std::function<void(Ui&, const library::Library&)> open;
        bool tracks_after_others;
    } cases[] = {
        {"search", [](Ui& ui, const library::Library&) { ui.show_page(page::search), ui.search_text = "artist 1"; }, true},
        {"Tracks", [](Ui& ui, const library::Library&) { ui.show_page(page::tracks); }, false},
        {"Favorites", [](Ui& ui, const library::Library&) { ui.show_page(page::favorites); }, false},
        {"History", [](Ui& ui, const library::Library&) { ui.show_page(page::history); }, false},
    };
    for (const auto& c : cases) {
        Scene s(1280, 720);
        c.open(s.ui, s.g.library);
        s.draw();
        ASSERT_TRUE(s.ui.layout) << c.what;
        const RowLayout& layout = *s.ui.layout;
        std::vector<std::string> numbers, expected;
        bool others_first = false;
        for (uint64_t n = 0; n < layout.item_count(); ++n) {
            const RowItem item = layout.item(n);
            if (item.kind != ItemKind::Track) {
                others_first = others_first || numbers.empty();
                continue;
            }
            numbers.push_back(track_row_number(s.ui, layout, n, *s.g.library.track(item.id)));
            expected.push_back(std::to_string(numbers.size()));
        }
        ASSERT_GT(numbers.size(), 1u) << c.what;
        EXPECT_EQ(others_first, c.tracks_after_others) << c.what;
        EXPECT_EQ(numbers, expected) << c.what;
    }
    Scene album(1280, 720);
    const library::Album& a = album.g.library.index.albums.front();
    album.ui.show_page(page::albums);
    album.ui.open_detail(0, a.id);
    album.draw();
    const library::Track& first = *album.g.library.track(album.ui.layout->item(0).id);
    EXPECT_EQ(track_row_number(album.ui, *album.ui.layout, 0, first), std::to_string(first.track_no));
}

// A moved row shows where it lands: under the target when dragged down, above it when up.
TEST(LibraryFrame, RowMoveMarker) {
    struct Case {
        uint64_t source, target;
        bool below;
    };
    for (const Case c : {Case{0, 2, true}, Case{3, 1, false}}) {
        Scene s(1280, 720);
        s.playing();
        s.ui.show_page(page::queue);
        s.ui.drag = drag_row_move;
        s.ui.drag_moved = true;
        s.ui.drag_source = c.source;
        s.ui.drag_target = c.target;
        s.draw();
        ASSERT_EQ(s.ui.row_regions.size(), 4u);
        const Rect T = s.ui.row_regions[c.target].second, D = s.ui.row_regions[c.source].second;
        const Rgba cyan = color(Slot::Cyan500);
        const float line = c.below ? T.y + T.h : T.y, other = c.below ? T.y : T.y + T.h;
        EXPECT_TRUE(near(pixel_at(s.canvas, T.x + T.w / 2, line), cyan)) << c.source;
        EXPECT_FALSE(near(pixel_at(s.canvas, T.x + T.w / 2, other), cyan)) << c.source;
        EXPECT_FALSE(near(pixel_at(s.canvas, D.x + D.w / 2, D.y + D.h / 2), cyan));
    }
}

// In keyboard mode the focused player-bar control is ringed; hover alone rings nothing.
TEST(LibraryFrame, PlayerBarFocusRing) {
    Scene plain(1280, 720), focused(1280, 720);
    for (Scene* s : {&plain, &focused}) {
        s->playing();
        s->ui.show_page(page::albums);
        s->ui.keyboard_mode = true;
        s->ui.focus_area = uint8_t(LibraryFocus::PlayerBar);
    }
    plain.ui.focus_area = uint8_t(LibraryFocus::List);
    plain.draw();
    const auto& controls = plain.ui.last_geometry->bar_controls;
    for (uint64_t i = 0; i < controls.size(); ++i) {
        focused.ui.bar_focus = i;
        focused.draw();
        const Rect R = controls[i].rect;
        const float y = R.y - 2;  // on the ring, 2 px outside the control
        EXPECT_TRUE(near(pixel_at(focused.canvas, R.x + R.w / 2, y), color(Slot::FocusRing), 40)) << int(controls[i].tag);
        EXPECT_FALSE(near(pixel_at(plain.canvas, R.x + R.w / 2, y), color(Slot::FocusRing), 40)) << int(controls[i].tag);
    }
}

// A video partly watched shows its resume bar on the poster and in the list; one barely
// begun or finished shows none.
TEST(LibraryFrame, VideoResumeBars) {
    Scene s(1280, 720);
    library::Library& lib = s.g.library;
    lib.videos.clear();
    for (uint32_t i = 0; i < 3; ++i)
        lib.videos.push_back({.id = 9000 + i, .root = 1, .rel_path = "Clips/c" + std::to_string(i) + ".mkv",
                              .duration = 600 * testing::second});
    lib.rebuild_index();
    const std::map<uint32_t, float> fractions{{9000, 0.5f}, {9001, 0.001f}, {9002, 0.999f}};
    const Rgba magenta = color(Slot::Magenta500);
    for (const bool list : {false, true}) {
        s.ui.show_page(page::videos);
        s.ui.video_list = list;
        s.ui.update_backdrop(s.canvas, s.view, nullptr);
        FrameInputs in{s.g.context()};
        in.resume_fractions = &fractions;
        s.ui.draw_frame(s.canvas, s.view, in);
        ASSERT_EQ(s.ui.row_regions.size(), 3u);
        for (const auto& [n, r] : s.ui.row_regions) {
            const uint32_t id = s.ui.layout->item(n).id;
            // The fill's start: the bar's left end, on its centre line.
            const float duration_x = r.x + r.w - 52 - s.ui.fonts.measure(face_mono, format_duration(600 * testing::second), 12, 0);
            const float x = list ? duration_x - 98 : r.x + 10, y = list ? r.y + r.h / 2 : r.y + r.w * 9 / 16 - 8;
            EXPECT_EQ(near(pixel_at(s.canvas, x, y), magenta, 40), id == 9000) << id << (list ? " list" : " poster");
        }
    }
}


// A scrolled album or playlist page's cover passes under the header's band: the band shows
// nothing of it, whatever its colours, while below the band the cover shows.
TEST(LibraryFrame, DetailCoverScrollsUnderTheBand) {
    const auto shot = [](DetailKind kind, float scroll, uint8_t red) {
        auto s = std::make_unique<Scene>(1280, 400);
        library::Library& lib = s->g.library;
        const library::Album& album =
            std::ranges::max(lib.index.albums, {}, [](const library::Album& a) { return a.track_ids.size(); });
        const std::vector<uint32_t> ids = album.track_ids;
        const uint32_t album_id = album.id;
        constexpr uint64_t key = 0xc0ffee;
        for (library::Track& t : lib.tracks) t.art = key;
        lib.rebuild_index();
        library::Playlist list{"Mix", {}, 900};
        for (const uint32_t id : ids) list.entries.push_back({"", std::nullopt, 60.0, id});
        lib.playlists.push_back(std::move(list));
        library::Thumbnail picture{std::vector<uint8_t>(8 * 8 * 3), 8, 8};
        for (size_t i = 0; i < picture.rgb.size(); i += 3) picture.rgb[i] = red, picture.rgb[i + 1] = uint8_t(240 - red);
        lib.image_cache.insert(key, picture);
        s->ui.show_page(page::albums);
        s->ui.open_detail(uint32_t(kind), kind == DetailKind::Album ? album_id : 900);
        s->ui.scroll = scroll;
        s->draw();
        EXPECT_EQ(s->ui.scroll, scroll);
        return s;
    };
    for (const DetailKind kind : {DetailKind::Album, DetailKind::Playlist}) {
        for (const float scroll : {60.0f, 150.0f}) {
            const auto a = shot(kind, scroll, 230), b = shot(kind, scroll, 10);
            const Rect band = a->ui.last_geometry->header;
            const auto differing = [&](float y0, float y1) {
                int n = 0;
                for (auto y = uint32_t(y0); y < uint32_t(y1); ++y)
                    for (auto x = uint32_t(band.x); x < uint32_t(band.x + band.w); ++x)
                        n += a->canvas.pixel(x, y) != b->canvas.pixel(x, y);
                return n;
            };
            const std::string what = (kind == DetailKind::Album ? "album, scroll " : "playlist, scroll ") +
                                     std::to_string(int(scroll));
            EXPECT_EQ(differing(band.y, band.y + band.h), 0) << what;
            EXPECT_GT(differing(band.y + band.h, band.y + band.h + 40), 40 * 100) << what;
        }
    }
}

}  // namespace
}  // namespace kwz::ui
