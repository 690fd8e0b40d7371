/*
 * Runs a table of library operations and checks how far each raises the change counter and which
 * of five dirty flags it sets. Every case gets its own fixture library, applies a setup, clears
 * the flags, notes the counter and then runs the operation. The result is compared whole, so a
 * flag set needlessly fails a case just as a missing one does.
 */
#include <gtest/gtest.h>

#include <functional>

#include "kwz-library/src/index/model.h"
#include "kwz-library/tests/fixture.h"

namespace kwz::library {
namespace {

// Cases fill this by position, so the field order must stay. The defaults let them stop early: {1}
// is one count with no flag set, {} is no change at all.
struct Marks {
    uint64_t counter = 0;
    bool index = false, videos = false, playlists = false, favorites = false, history = false;
    friend bool operator==(const Marks&, const Marks&) = default;
};

Marks marks_of(const Library& lib, uint64_t counter_before) {
    // The counter is taken as a difference because building the fixture already raises it.
    return {lib.change_counter - counter_before, lib.index_dirty,     lib.videos_dirty,
            lib.playlists_dirty,                 lib.favorites_dirty, lib.history_dirty};
}

void PrintTo(const Marks& m, std::ostream* os) {
    *os << "+" << m.counter << " index " << m.index << " videos " << m.videos << " playlists " << m.playlists
        << " favorites " << m.favorites << " history " << m.history;
}

TEST(ChangeMarks, EachOperationBumpsAndFlagsExactlyWhatItChanged) {
    using Op = std::function<void(Library&)>;
    struct Case {
        std::string_view name;
        Op setup, op;
        Marks expected;
    };
    const Op none = [](Library&) {};
    // As the first play of a fresh library it gets number 0, which the case removing play 0 relies
    // on.
    const Op one_play = [](Library& l) { l.record_play(1, 5, 0, false); };
    const Op favorite = [](Library& l) { l.set_favorite(1, true); };
    // Root /music/a holds video 19 and /music/b holds none, so only the first removal expects the
    // videos flag.
    const Case cases[] = {
        {"rebuild", none, [](Library& l) { l.rebuild_index(); }, {1}},
        {"remove a root with a video", none, [](Library& l) { l.remove_root("/music/a"); }, {1, true, true}},
        {"remove a root without videos", none, [](Library& l) { l.remove_root("/music/b"); }, {1, true}},
        {"remove no root", none, [](Library& l) { l.remove_root("/nowhere"); }, {}},
        {"favorite on", none, favorite, {1, false, false, false, true}},
        {"favorite on again", favorite, favorite, {}},
        {"favorite off", favorite, [](Library& l) { l.set_favorite(1, false); }, {1, false, false, false, true}},
        {"favorite off again", none, [](Library& l) { l.set_favorite(1, false); }, {}},
        {"favorite of no item", none, [](Library& l) { l.set_favorite(99, true); }, {}},
        {"replace the favorites", favorite, [](Library& l) { l.set_favorites({"x/y|1"}); }, {1}},
        {"record a play", none, one_play, {1, false, false, false, false, true}},
        {"record a play of no item", none, [](Library& l) { l.record_play(99, 5, 0, false); }, {}},
        {"remove a play", one_play, [](Library& l) { l.remove_play(0); }, {1, false, false, false, false, true}},
        {"remove no play", one_play, [](Library& l) { l.remove_play(7); }, {}},
        {"clear the history", one_play, [](Library& l) { l.clear_history(); }, {1, false, false, false, false, true}},
        {"clear an empty history", none, [](Library& l) { l.clear_history(); }, {}},
        {"recount", one_play, [](Library& l) { l.recount_plays(); }, {}},
        {"reads", one_play,
         [](Library& l) {
             (void)l.search("band");
             (void)l.sorted_track_ids(TrackSort::Plays, false);
             (void)l.history_rows(false);
             (void)l.favorite_tracks();
             (void)l.loudness_of(2);
         },
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Library lib = testing::fixture_library();
        c.setup(lib);
        // Without this, "favorite on again" would still see the favorites flag raised by its
        // setup.
        lib.index_dirty = lib.videos_dirty = lib.playlists_dirty = lib.favorites_dirty = lib.history_dirty = false;
        const uint64_t before = lib.change_counter;
        c.op(lib);
        EXPECT_EQ(marks_of(lib, before), c.expected);
    }
}

}  // namespace
}  // namespace kwz::library
