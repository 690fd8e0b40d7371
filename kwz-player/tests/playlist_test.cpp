/*
 * Checks a play queue that holds the same entries in two sequences, the list order and the play
 * order, with a cursor that indexes the play order. Entries are told apart by id, so the helpers
 * build queues of identical songs and reduce them to ids for comparison. The tests bring a queue
 * into a known state with jump_to, set_shuffle and set_repeat, make the calls under test, then
 * compare order, cursor and change counter. Bulk calls are held against a twin queue driven one
 * entry at a time, and a random run at the end checks the rules that hold across mixed calls.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>

#include "kwz-player/src/playlist.h"

namespace kwz::player {
namespace {

using Ids = std::vector<uint32_t>;

// A queue with entries 1..n pushed in list order, shuffle off and no current entry.
PlayQueue queue_of(uint32_t n) {
    PlayQueue q;
    for (uint32_t i = 1; i <= n; ++i) q.push("/music/song.mp3", "Song", std::nullopt);
    return q;
}

Ids list_ids(const PlayQueue& q) {
    Ids ids;
    for (const auto& e : q.entries()) ids.push_back(e.id);
    return ids;
}

std::optional<uint32_t> current_id(const PlayQueue& q) {
    return q.current() ? std::optional(q.current()->id) : std::nullopt;
}

// Calls that find nothing to do on an empty queue must not count as changes: the final 4 is three
// pushes plus one clear. Ids carry on across clear, so an id held from before it cannot come to
// mean a newer entry.
TEST(PlayQueue, NewQueueAndIds) {
    PlayQueue q;
    EXPECT_EQ(q.next(), std::nullopt);
    EXPECT_EQ(q.previous(), std::nullopt);
    EXPECT_EQ(q.advance_after_end(), std::nullopt);
    EXPECT_EQ(q.peek_next(), std::nullopt);
    EXPECT_EQ(q.current(), nullptr);
    EXPECT_EQ(q.push("a", "A", 7), 1u);
    EXPECT_EQ(q.push("b", "", std::nullopt), 2u);
    EXPECT_EQ(q.entries()[0].library_id, 7u);
    q.clear();
    EXPECT_TRUE(q.entries().empty());
    EXPECT_EQ(q.cursor(), std::nullopt);
    EXPECT_EQ(q.push("c", "", std::nullopt), 3u);  // ids are never reused
    EXPECT_EQ(q.change_counter(), 4u);
}

TEST(PlayQueue, ShuffleExampleWithSeedZero) {
    // The same generator state that set_shuffle makes from seed 0, built by hand so the draws can
    // be seen. Braces evaluate left to right, which fixes the order of the four draws.
    QueueRng rng(0x9E3779B97F4A7C15ULL ^ 1);
    EXPECT_EQ((Ids{rng.draw_below(5), rng.draw_below(4), rng.draw_below(3), rng.draw_below(2)}), (Ids{4, 1, 2, 1}));

    PlayQueue q = queue_of(5);
    q.set_shuffle(true, 0);
    // Traced from {1, 2, 3, 4, 5} with swaps from the back: draw 4 leaves place 4 as it is, draw 1
    // swaps places 3 and 1 to give {1, 4, 3, 2, 5}, and draws 2 and 1 swap places 2 and 1 with
    // themselves.
    EXPECT_EQ(q.order(), (Ids{1, 4, 3, 2, 5}));
    EXPECT_EQ(q.cursor(), std::nullopt);
    EXPECT_EQ(q.rng_state(), rng.state());
}

TEST(PlayQueue, ShuffleKeepsTheCurrentEntryFirstAndOffRestoresListOrder) {
    PlayQueue q = queue_of(6);
    q.jump_to(4);
    q.set_shuffle(true, 12345);
    EXPECT_EQ(q.cursor(), 0u);
    EXPECT_EQ(q.order().front(), 4u);
    const uint32_t changes = q.change_counter();
    const Ids order = q.order();
    q.set_shuffle(true, 999);  // already on: nothing at all
    EXPECT_EQ(q.change_counter(), changes);
    EXPECT_EQ(q.order(), order);
    q.set_shuffle(false, 0);
    EXPECT_EQ(q.order(), (Ids{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(current_id(q), 4u);
    EXPECT_EQ(q.change_counter(), changes + 1);
}

TEST(PlayQueue, StepsAtTheEndsByRepeatMode) {
    // The two ways forward differ under One: next() stops at the last entry, while
    // advance_after_end() replays the entry that ended, 3 at the end and 2 in the middle.
    // previous() at the first entry gives 1 again instead of nothing, except under All, where it
    // wraps to 3.
    const struct {
        RepeatMode repeat;
        std::optional<uint32_t> next_at_last, previous_at_first, advance_at_last, advance_in_middle;
    } cases[] = {
        {RepeatMode::Off, std::nullopt, 1, std::nullopt, 3},
        {RepeatMode::All, 1, 3, 1, 3},
        {RepeatMode::One, std::nullopt, 1, 3, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.repeat));
        PlayQueue q = queue_of(3);
        q.set_repeat(c.repeat);
        q.jump_to(3);
        // peek_next must foretell advance_after_end, not next(): under One it says 3 where next()
        // gives nothing. It is read before next(), which may move the cursor.
        EXPECT_EQ(q.peek_next(), c.advance_at_last);
        EXPECT_EQ(q.next(), c.next_at_last);
        EXPECT_EQ(current_id(q), c.next_at_last.value_or(3));

        q.jump_to(1);
        EXPECT_EQ(q.previous(), c.previous_at_first);

        q.jump_to(3);
        EXPECT_EQ(q.advance_after_end(), c.advance_at_last);
        q.jump_to(2);
        EXPECT_EQ(q.advance_after_end(), c.advance_in_middle);
        EXPECT_EQ(current_id(q), c.advance_in_middle);
    }
}

TEST(PlayQueue, NextWithoutCursorStartsAtTheFirstOfThePlayOrder) {
    PlayQueue q = queue_of(4);
    q.set_shuffle(true, 77);
    EXPECT_EQ(q.next(), q.order().front());
    EXPECT_EQ(q.cursor(), 0u);
}

TEST(PlayQueue, RepeatAllShuffleCyclesNeverRestartWithThePlayingEntry) {
    for (uint64_t seed = 0; seed < 200; ++seed) {
        // Sizes run from 2 to 5. With two entries the new cycle has only one permitted order,
        // which makes it the tightest case.
        PlayQueue q = queue_of(2 + seed % 4);
        q.set_repeat(RepeatMode::All);
        q.set_shuffle(true, seed);
        // Reaching the last place under repeat All with shuffle on is what prepares the next
        // cycle, so that peek_next can already name its first entry. The two ids below are copied
        // before advancing, since that makes the prepared cycle the play order.
        q.jump_to(q.order().back());
        ASSERT_TRUE(q.next_cycle());
        const uint32_t playing = q.order().back();
        const uint32_t first = q.next_cycle()->front();
        EXPECT_NE(first, playing);
        EXPECT_EQ(q.peek_next(), first);
        EXPECT_EQ(q.advance_after_end(), first);
        EXPECT_EQ(q.cursor(), 0u);
        EXPECT_EQ(q.next_cycle(), std::nullopt);
    }
    // A single entry cannot be followed by a different one, so no cycle is prepared and it simply
    // repeats.
    PlayQueue single = queue_of(1);
    single.set_repeat(RepeatMode::All);
    single.set_shuffle(true, 5);
    single.jump_to(1);
    EXPECT_EQ(single.next_cycle(), std::nullopt);
    EXPECT_EQ(single.advance_after_end(), 1u);
}

TEST(PlayQueue, RepeatAllShuffleWithoutPreparedCycleReplaysTheOrder) {
    // move_by drops a prepared cycle without preparing a new one.
    PlayQueue q = queue_of(4);
    q.set_repeat(RepeatMode::All);
    q.set_shuffle(true, 3);
    q.jump_to(q.order().back());
    q.move_by(q.entries()[0].id, 1);
    ASSERT_EQ(q.next_cycle(), std::nullopt);
    const Ids order = q.order();
    EXPECT_EQ(q.advance_after_end(), order.front());
    EXPECT_EQ(q.order(), order);
}

TEST(PlayQueue, PushDuringShuffleLandsAfterTheCursor) {
    bool landed_first = false;
    for (uint64_t seed = 0; seed < 100; ++seed) {
        PlayQueue q = queue_of(5);
        q.set_shuffle(true, seed);
        const uint32_t id = q.push("new", "", std::nullopt);
        // One seed proves little, so the result is gathered over 100: some seed must put the new
        // entry at the front, since without a cursor no place counts as already played.
        landed_first |= q.order().front() == id;  // no cursor: anywhere

        PlayQueue r = queue_of(5);
        r.jump_to(3);
        r.set_shuffle(true, seed);
        // The shuffle put entry 3 at place 0 and this step moves to place 1, so the new entry may
        // take places 2 to 5.
        r.next();
        const uint32_t playing = *current_id(r);
        const uint32_t added = r.push("new", "", std::nullopt);
        const auto place = std::find(r.order().begin(), r.order().end(), added) - r.order().begin();
        EXPECT_GT(place, static_cast<ptrdiff_t>(*r.cursor()));
        EXPECT_EQ(current_id(r), playing);
    }
    EXPECT_TRUE(landed_first);
}

TEST(PlayQueue, InsertAfter) {
    PlayQueue q = queue_of(3);
    EXPECT_EQ(q.insert_after(std::nullopt, "x", "", std::nullopt), 4u);  // no current entry: at the front
    EXPECT_EQ(list_ids(q), (Ids{4, 1, 2, 3}));
    EXPECT_EQ(q.order(), (Ids{4, 1, 2, 3}));

    q.jump_to(2);
    const uint32_t a = q.insert_after(std::nullopt, "a", "", std::nullopt);  // after the current entry
    const uint32_t b = q.insert_after(a, "b", "", std::nullopt);
    EXPECT_EQ(q.order(), (Ids{4, 1, 2, a, b, 3}));
    EXPECT_EQ(q.next(), a);
    EXPECT_EQ(q.insert_after(99, "y", "", std::nullopt), 7u);  // missing target: at the front
    EXPECT_EQ(list_ids(q), (Ids{7, 4, 1, 2, a, b, 3}));
    EXPECT_EQ(current_id(q), a);
    // The cursor is 4 in {7, 4, 1, 2, a, b, 3} and the new entry takes place 2, so only a cursor
    // of 5 still points at a.
    q.insert_after(4, "z", "", std::nullopt);  // before the cursor: it moves up
    EXPECT_EQ(current_id(q), a);
}

// A run goes where inserting its entries one after another would put them, cursor and all.
TEST(PlayQueue, InsertLibraryItemsAfterMatchesInsertsOneByOne) {
    const struct {
        std::optional<uint32_t> jump, target;
        bool shuffle;
    } cases[] = {{std::nullopt, std::nullopt, false}, {2, std::nullopt, false}, {5, 2, false},
                 {1, 4, false},  {3, 99, false},  {2, std::nullopt, true}, {5, 5, true}};
    const Ids library_ids{70, 71, 72};
    for (const auto& c : cases) {
        PlayQueue one = queue_of(5), run = queue_of(5);
        for (PlayQueue* q : {&one, &run}) {
            if (c.jump) q->jump_to(*c.jump);
            if (c.shuffle) q->set_shuffle(true, 42);
        }
        // Each new id becomes the next anchor, which keeps the run in library order; anchoring all
        // three on the first target would reverse it. For target 99 only the first insert falls
        // under the missing-target rule.
        std::optional<uint32_t> anchor = c.target;
        for (const uint32_t id : library_ids) anchor = one.insert_after(anchor, {}, {}, id);
        EXPECT_EQ(run.insert_library_items_after(c.target, library_ids), 6u);
        EXPECT_EQ(list_ids(run), list_ids(one));
        EXPECT_EQ(run.order(), one.order());
        EXPECT_EQ(current_id(run), current_id(one));
        EXPECT_EQ(std::ranges::find(run.entries(), 7u, &QueueEntry::id)->library_id, 71u);
        EXPECT_NE(run.change_counter(), queue_of(5).change_counter());
    }
    PlayQueue q = queue_of(2);
    const uint32_t changes = q.change_counter();
    EXPECT_EQ(q.insert_library_items_after(std::nullopt, {}), 0u);
    EXPECT_EQ(q.change_counter(), changes);
}

// Entries pushed in one step land where pushing them one by one would, shuffled from any
// cursor (none, the middle, past the end) or not, with the same draws taken.
TEST(PlayQueue, PushLibraryItemsMatchesPushesOneByOne) {
    // A shuffled queue with a jumped entry starts at cursor 0, so 4 steps bring five entries
    // exactly to the last place and 9 go on calling next() there. The counts of 40 far exceed the
    // five old entries, so new ones also have to be placed among other new ones.
    const struct {
        std::optional<uint32_t> jump;
        bool shuffle;
        int nexts;
        uint32_t count;
    } cases[] = {{std::nullopt, false, 0, 3}, {2, false, 0, 3}, {std::nullopt, true, 0, 40}, {3, true, 2, 40},
                 {5, true, 4, 7},            {1, true, 9, 5},  {2, true, 0, 1}};
    for (const auto& c : cases) {
        PlayQueue one = queue_of(5), run = queue_of(5);
        for (PlayQueue* q : {&one, &run}) {
            if (c.jump) q->jump_to(*c.jump);
            if (c.shuffle) q->set_shuffle(true, 42);
            for (int i = 0; i < c.nexts; ++i) q->next();
        }
        Ids library_ids;
        for (uint32_t i = 0; i < c.count; ++i) library_ids.push_back(70 + i);
        for (const uint32_t id : library_ids) one.push({}, {}, id);
        EXPECT_EQ(run.push_library_items(library_ids), 6u);
        EXPECT_EQ(list_ids(run), list_ids(one));
        EXPECT_EQ(run.order(), one.order());
        EXPECT_EQ(run.cursor(), one.cursor());
        EXPECT_EQ(run.rng_state(), one.rng_state());
        EXPECT_EQ(run.entries().back().library_id, 69u + c.count);
    }
    PlayQueue q = queue_of(2);
    const uint32_t changes = q.change_counter();
    EXPECT_EQ(q.push_library_items({}), 0u);
    EXPECT_EQ(q.change_counter(), changes);
}

TEST(PlayQueue, Remove) {
    // Removing the current entry hands the cursor to the one after it in play order: 2 gives way
    // to 3. At the last place, Off leaves no current entry, while All and One both wrap to 1,
    // although next() does not wrap under One. Removing another entry leaves the current one
    // alone.
    const struct {
        RepeatMode repeat;
        uint32_t current, removed;
        bool was_current;
        std::optional<uint32_t> current_after;
    } cases[] = {
        {RepeatMode::Off, 3, 1, false, 3},  {RepeatMode::Off, 2, 2, true, 3},
        {RepeatMode::Off, 4, 4, true, std::nullopt}, {RepeatMode::All, 4, 4, true, 1},
        {RepeatMode::One, 4, 4, true, 1},   {RepeatMode::Off, 2, 4, false, 2},
    };
    for (const auto& c : cases) {
        PlayQueue q = queue_of(4);
        q.set_repeat(c.repeat);
        q.jump_to(c.current);
        EXPECT_EQ(q.remove(c.removed), c.was_current) << c.removed;
        EXPECT_EQ(current_id(q), c.current_after) << c.removed;
    }
    PlayQueue q = queue_of(1);
    q.set_repeat(RepeatMode::All);
    q.jump_to(1);
    const uint32_t changes = q.change_counter();
    EXPECT_FALSE(q.remove(42));
    EXPECT_EQ(q.change_counter(), changes);
    EXPECT_TRUE(q.remove(1));
    EXPECT_TRUE(q.entries().empty());
    EXPECT_EQ(q.cursor(), std::nullopt);
}

TEST(PlayQueue, MoveByAndMoveAfter) {
    PlayQueue q = queue_of(4);
    q.jump_to(2);
    q.move_by(2, -10);
    EXPECT_EQ(list_ids(q), (Ids{2, 1, 3, 4}));
    EXPECT_EQ(q.order(), (Ids{2, 1, 3, 4}));
    EXPECT_EQ(current_id(q), 2u);
    // The largest offset checks that the target place is clamped to the end without overflowing
    // when it is added to place 1.
    q.move_by(1, std::numeric_limits<int32_t>::max());
    EXPECT_EQ(list_ids(q), (Ids{2, 3, 4, 1}));
    const uint32_t changes = q.change_counter();
    q.move_by(1, 5);  // already last
    q.move_by(99, 1);
    q.move_after(3, 3);
    EXPECT_EQ(q.change_counter(), changes);

    q.move_after(1, std::nullopt);  // play next
    EXPECT_EQ(list_ids(q), (Ids{2, 1, 3, 4}));
    EXPECT_EQ(q.next(), 1u);

    PlayQueue s = queue_of(4);
    s.set_shuffle(true, 8);
    const Ids order = s.order();
    s.move_by(order[0], 2);
    EXPECT_EQ(s.order(), order);  // shuffle: only the list order changes
    s.move_after(4, std::nullopt);  // no target, no current entry
    EXPECT_EQ(s.order(), order);
    s.move_after(order[0], order[2]);
    // Unlike move_by, move_after changes the play order under shuffle too. The copy taken before
    // the moves still gives the old ids to look for, and the element after order[2] must be the
    // moved entry.
    EXPECT_EQ(std::find(s.order().begin(), s.order().end(), order[2])[1], order[0]);
}

// Each entry keeps its own texts while many others come and go: texts spread over several
// blocks, most removed (which copies the rest into fresh blocks), paths set anew.
TEST(PlayQueue, EntriesKeepTheirTextsThroughGrowthRemovalsAndNewPaths) {
    PlayQueue q;
    const auto path_of = [](uint32_t n) { return "/music/" + std::string(300, char('a' + n % 26)) + std::to_string(n); };
    std::vector<std::pair<uint32_t, std::string>> kept;  // entry id and expected path
    for (uint32_t n = 0; n < 12'000; ++n) {
        const uint32_t id = q.push(path_of(n), "Title " + std::to_string(n), n);
        // Keeps 1,200 of the 12,000 entries. The library id n stays with the entry, so the
        // expected title can be rebuilt from it at the end.
        if (n % 10 == 0) kept.emplace_back(id, path_of(n));
    }
    // The loop runs over a copy because remove() changes the vector that entries() returns.
    for (const QueueEntry& e : std::vector<QueueEntry>(q.entries()))
        if (std::ranges::find(kept, e.id, &std::pair<uint32_t, std::string>::first) == kept.end()) q.remove(e.id);
    for (size_t i = 0; i < kept.size(); i += 7) {
        kept[i].second = "/moved/" + std::to_string(i);
        q.set_path(kept[i].first, kept[i].second);
    }
    ASSERT_EQ(q.entries().size(), kept.size());
    // Removals keep the order of the rest, so kept[i] and entry i belong together without a
    // search.
    for (size_t i = 0; i < kept.size(); ++i) {
        EXPECT_EQ(q.path(q.entries()[i]), kept[i].second);
        EXPECT_EQ(q.title(q.entries()[i]), "Title " + std::to_string(*q.entries()[i].library_id));
    }
}

TEST(PlayQueue, LibraryEntriesWithoutTextsKeepTheTextsFound) {
    PlayQueue q;
    q.push("", "", 7);         // a library item's entry that holds no texts
    q.push("/a.mp3", "A", 8);  // one with texts of its own
    q.push("", "", 9);         // an item the library no longer knows
    q.push("/b.mp3", "", std::nullopt);
    // The lookup would offer texts for 8 as well, so /a.mp3 surviving shows that an entry's own
    // texts win; 9 gets nothing and stays empty, and the entry without a library id keeps its
    // empty title.
    q.keep_library_texts([](uint32_t id) {
        return id == 9 ? std::nullopt : std::optional(std::pair<std::string_view, std::string_view>("/lib.flac", "Lib"));
    });
    std::vector<std::pair<std::string_view, std::string_view>> texts;
    for (const QueueEntry& e : q.entries()) texts.emplace_back(q.path(e), q.title(e));
    EXPECT_EQ(texts, (std::vector<std::pair<std::string_view, std::string_view>>{
                         {"/lib.flac", "Lib"}, {"/a.mp3", "A"}, {"", ""}, {"/b.mp3", ""}}));
}

// A room made ahead takes the queue as it stands, texts, order and current entry alike, and a
// later fill of that size keeps to it; a smaller room is left alone.
TEST(PlayQueue, TakenRoomKeepsTheQueue) {
    PlayQueue q;
    q.push("/a.mp3", "A", std::nullopt);
    q.push("", "", 7);
    q.jump_to(q.push("/c.mp3", "", std::nullopt));
    q.set_shuffle(true, 9);
    const auto order = q.order();
    const auto current = q.current()->id;
    q.take_room(QueueRoom::of(1'000));
    EXPECT_GE(q.room(), 1'000u);
    EXPECT_EQ(q.order(), order);
    EXPECT_EQ(q.current()->id, current);
    EXPECT_EQ(q.path(q.entries()[0]), "/a.mp3");
    EXPECT_EQ(q.title(q.entries()[0]), "A");
    EXPECT_EQ(q.entries()[1].library_id, 7u);
    q.take_room(QueueRoom::of(10));
    EXPECT_GE(q.room(), 1'000u);

    // The same address after a thousand pushes shows that clear() keeps the room and that the fill
    // did not reallocate.
    const auto* entries = q.entries().data();
    q.set_shuffle(false, 0);
    q.clear();
    q.reserve(1'000);
    for (uint32_t id = 1; id <= 1'000; ++id) q.push({}, {}, id);
    EXPECT_EQ(q.entries().data(), entries);
}

// Random operations, seeded: after each one the queue's invariants hold, and what
// peek_next promises is what advance_after_end does.
TEST(PlayQueue, RandomOperationsKeepTheInvariants) {
    std::mt19937_64 random(20240611);
    int cycles_seen = 0;  // the run must reach the prepared-cycle state to check it
    for (int run = 0; run < 40; ++run) {
        PlayQueue q;
        uint32_t last_id = 0;
        for (int step = 0; step < 400; ++step) {
            // Runs from 0 to last_id + 2, so it can also pick 0, ids not yet given out and ids
            // already removed, which the operations must cope with as missing.
            const auto some_id = [&] { return static_cast<uint32_t>(random() % (last_id + 3)); };
            switch (random() % 15) {
                case 0: case 1: last_id = q.push("p", "t", std::nullopt); break;
                case 2: last_id = q.insert_after(random() % 2 ? std::optional(some_id()) : std::nullopt, "p", "", 1); break;
                case 3: q.move_after(some_id(), random() % 2 ? std::optional(some_id()) : std::nullopt); break;
                case 4: q.move_by(some_id(), static_cast<int32_t>(random() % 7) - 3); break;
                case 5: q.remove(some_id()); break;
                case 6: if (random() % 8 == 0) q.clear(); break;
                case 7: q.jump_to(some_id()); break;
                case 8: q.set_shuffle(random() % 2, random()); break;
                case 9: q.set_repeat(static_cast<RepeatMode>(random() % 3)); break;
                case 10: q.next(); break;
                case 11: q.previous(); break;
                default: {
                    const auto promised = q.peek_next();
                    EXPECT_EQ(q.advance_after_end(), promised);
                }
            }
            const Ids list = list_ids(q);
            Ids sorted_list = list, sorted_order = q.order();
            std::sort(sorted_list.begin(), sorted_list.end());
            std::sort(sorted_order.begin(), sorted_order.end());
            ASSERT_EQ(sorted_order, sorted_list) << "play order is not a permutation of the entries";
            ASSERT_EQ(std::set<uint32_t>(list.begin(), list.end()).size(), list.size());
            ASSERT_EQ(std::count(list.begin(), list.end(), 0u), 0);
            if (!q.shuffle()) {
                ASSERT_EQ(q.order(), list);
            }
            // A prepared cycle may exist only while the cursor is on the last place, must hold
            // exactly the present entries and must not begin with the playing one.
            if (q.next_cycle()) {
                ++cycles_seen;
                Ids cycle = *q.next_cycle();
                std::sort(cycle.begin(), cycle.end());
                ASSERT_EQ(cycle, sorted_order);
                ASSERT_EQ(q.cursor(), q.order().size() - 1);
                ASSERT_NE(q.next_cycle()->front(), q.order().back());
            }
        }
    }
    EXPECT_GT(cycles_seen, 20);
}

}  // namespace
}  // namespace kwz::player
