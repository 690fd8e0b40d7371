// Playing library selections on the real play queue: the four modes, start positions,
// unreachable files and the shuffle switch.
#include <gtest/gtest.h>

#include "kwz-app/src/library_commands.h"
#include "kwz-app/tests/library_support.h"
#include "kwz-ui/src/lib_ui/library_action.h"

namespace kwz::app {
namespace {

namespace act = ui::library_action;

struct PlayFixture : ::testing::Test {
    PlayFixture() { fill_library(f, app); }
    void run(const UiCommand& c, int64_t now = 0) { app.run_library_command(*f.host, c, now ? now : f.us()); }
    std::string status() const { return app.ui.status.value_or("<none>"); }
    // The library ids of the queue in play order.
    std::vector<uint32_t> order() const {
        std::vector<uint32_t> ids;
        for (const uint32_t id : app.queue.order()) ids.push_back(app.entry(id)->library_id.value_or(0));
        return ids;
    }
    std::optional<uint32_t> current() const {
        const player::QueueEntry* e = app.queue.current();
        return e ? e->library_id : std::nullopt;
    }
    ui::LibraryItem album(std::string_view name) const { return {2, album_id(app, name), 0}; }
    Fixture f;
    App app = make_app();
};

TEST(PlayStart, FilesFollowTheIdsInTheirOrder) {
    library::Library lib;
    for (uint32_t id = 1; id <= 40; ++id)
        lib.tracks.push_back({.id = id, .rel_path = "t" + std::to_string(id), .abs_path = id == 7 ? "" : "/m/t" + std::to_string(id)});
    lib.videos = {{.id = 50, .rel_path = "v.mkv", .abs_path = "/m/v.mkv", .title = "Film"}, {.id = 60, .rel_path = "w.mkv"}};
    struct Case {
        std::vector<uint32_t> ids, kept;
    };
    const Case cases[] = {
        {{30, 2, 50, 7, 99, 2, 60, 1}, {30, 2, 50, 2, 1}},  // no path (7, 60), unknown (99), twice (2)
        {{40, 39}, {40, 39}},                                // few ids of a long list
        {{}, {}},
    };
    for (const Case& c : cases) EXPECT_EQ(playable_ids(lib, c.ids), c.kept);
}

TEST(PlayStart, CountsTheIdsBeforeItThatKeptAnEntry) {
    struct Case {
        std::vector<uint32_t> ids, kept;
        size_t start, position;
    };
    const Case cases[] = {
        {{1, 2, 3, 4}, {1, 3, 4}, 3, 2},  // 2 has no reachable file
        {{1, 2, 3, 4}, {1, 3, 4}, 0, 0},
        {{1, 2, 3, 4}, {1, 3, 4}, 10, 3},
        {{5, 5, 6}, {5, 5}, 2, 2},  // an id twice in a playlist
        {{5, 5, 6}, {5, 5}, 3, 2},
        {{}, {}, 4, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(kept_before(c.ids, c.kept, c.start), c.position) << c.start;
    }
}

// Once the library is loaded, room for a queue of all of it is made on a thread and taken on
// a later frame; playing a selection then fills it in place.
TEST_F(PlayFixture, QueueRoomIsMadeAheadForTheLibrary) {
    app.library_loaded = true;
    app.prepare_queue_room();
    ASSERT_TRUE(app.queue_room.valid());
    app.queue_room.wait();
    app.prepare_queue_room();
    EXPECT_FALSE(app.queue_room.valid());
    EXPECT_GE(app.queue.room(), app.library.tracks.size() + app.library.videos.size());
    const auto* entries = app.queue.entries().data();
    run(act::play_selection(0, album("Twelve"), 0));
    ASSERT_EQ(app.queue.entries().size(), 12u);
    EXPECT_EQ(app.queue.entries().data(), entries);
}

TEST_F(PlayFixture, NothingAndUnreachable) {
    app.queue.push("/x.wav", "x", std::nullopt);
    run(act::play_selection(0, {2, 12345, 0}, 0));
    EXPECT_EQ(status(), "Nothing to play there.");
    run(act::play_selection(0, album("Three"), 0));  // its root was not listed in this run
    EXPECT_EQ(status(), "Those files aren't reachable right now. Scan their folder again.");
    EXPECT_EQ(app.queue.entries().size(), 1u);
    EXPECT_FALSE(app.session);
}

TEST_F(PlayFixture, PlayNowFromAPlaylistEntry) {
    const uint32_t id = app.library.create_playlist("mix");
    library::Playlist& p = app.library.playlists.front();
    const auto gone = [] { return library::PlaylistEntry{.path = "gone.wav"}; };
    p.entries.push_back(gone());
    app.library.add_to_playlist(id, {1});
    p.entries.push_back(gone());
    app.library.add_to_playlist(id, {2, 3, 14, 4});  // 14 lies in the unlisted root
    // Entries 1 and 3 name nothing: start field 4 is the third resolving track.
    run(act::play_selection(0, {5, id, 0}, 4));
    EXPECT_EQ(order(), (std::vector<uint32_t>{1, 2, 3, 4}));
    EXPECT_EQ(current(), 3u);
    ASSERT_TRUE(app.session);
    EXPECT_FALSE(app.pick_view_pending);  // songs leave the view as it is
}

TEST_F(PlayFixture, ShuffleStaysOnAndShufflePlayStartsAtNowModN) {
    app.queue.set_shuffle(true, 7);
    run(act::play_selection(0, album("Twelve"), 0));
    EXPECT_TRUE(app.queue.shuffle());
    EXPECT_EQ(current(), 1u);
    EXPECT_EQ(app.queue.order().front(), app.queue.current()->id);
    auto sorted = order();
    std::ranges::sort(sorted);
    EXPECT_EQ(sorted.size(), 12u);

    app.queue.set_shuffle(false, 0);
    const int64_t now = 1'000'000'001;  // 5 mod 12
    run(act::play_selection(1, album("Twelve"), 0), now);
    EXPECT_TRUE(app.queue.shuffle());
    EXPECT_EQ(current(), 6u);
    EXPECT_EQ(status(), "Shuffling");
}

TEST_F(PlayFixture, PlayNextAndAddKeepOrderAfterTheCurrent) {
    run(act::play_selection(0, {0, 16, 0}, 0));
    run(act::play_selection(3, {0, 12, 0}, 0));
    EXPECT_EQ(status(), "Added 1 to the queue");
    run(act::play_selection(2, album("Twelve"), 0));
    EXPECT_EQ(status(), "Playing 12 next");
    const std::vector<uint32_t> o = order();
    ASSERT_EQ(o.size(), 14u);
    EXPECT_EQ(o.front(), 16u);
    EXPECT_EQ(std::vector<uint32_t>(o.begin() + 1, o.begin() + 4), (std::vector<uint32_t>{1, 2, 3}));
    EXPECT_EQ(o.back(), 12u);
    EXPECT_EQ(current(), 16u);

    // Moving an entry right after the current one.
    const uint32_t last = app.queue.order().back();
    run(act::play_queue_entry_next(last));
    EXPECT_EQ(order()[1], 12u);
    EXPECT_EQ(status(), "Playing next");
    run(act::play_queue_entry_next(app.queue.current()->id));
    EXPECT_EQ(order()[1], 12u);
}

TEST_F(PlayFixture, AddWhileIdleStartsTheFirst) {
    app.ui.status.reset();
    run(act::play_selection(3, album("Twelve"), 0));
    EXPECT_FALSE(app.ui.status);
    ASSERT_TRUE(app.session);
    EXPECT_EQ(current(), 1u);
    EXPECT_EQ(app.queue.entries().size(), 12u);
}

// The queue holds the ids of what a selection plays and finds the files and titles through
// the library: a moved file is played where the library found it, and entries keep copies
// once the library forgets their items.
TEST_F(PlayFixture, EntriesFollowTheLibraryUntilItForgetsThem) {
    run(act::play_selection(0, album("Twelve"), 0));
    ASSERT_EQ(app.queue.entries().size(), 12u);
    for (const player::QueueEntry& e : app.queue.entries()) {
        EXPECT_EQ(e.texts, player::QueueEntry::no_texts);  // nothing copied per entry
        const library::Track* t = app.library.track(*e.library_id);
        EXPECT_EQ(app.entry_path(e), t->abs_path);
        EXPECT_EQ(app.entry_title(e), "Song " + std::to_string(t->id));
    }
    const player::QueueEntry& second = app.queue.entries()[1];
    app.library.tracks[1].abs_path = f.file("a").string() + "/Moved/102.wav";
    EXPECT_EQ(app.entry_path(second), app.library.tracks[1].abs_path);

    run(act::remove_folder(0));
    ASSERT_EQ(app.library.track(2), nullptr);
    ASSERT_EQ(app.queue.entries().size(), 12u);
    EXPECT_EQ(app.entry_path(app.queue.entries()[1]), f.file("a").string() + "/Moved/102.wav");
    EXPECT_EQ(app.entry_title(app.queue.entries()[0]), "Song 1");
    EXPECT_EQ(app.queue_snapshot().entries.size(), 12u);  // still saved, by path now
}

}  // namespace
}  // namespace kwz::app
