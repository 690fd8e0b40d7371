/*
 * Checks the store that holds a track's cues and answers which are showing at a given time. Cues
 * stay sorted by start, whether pushed one by one or handed over as a list, but only push drops
 * repeats. Lookups and picture endings reach back over the last 64 starts, and both the number of
 * cues and the length of each text are capped, so several tests sit exactly on one of these
 * limits.
 */
#include <gtest/gtest.h>

#include "kwz-subs/src/cue.h"

namespace kwz::subs {
namespace {

// Without a layer the cue gets no style at all, which is not the same as a style with layer 0.
Cue cue(int64_t start, int64_t end, std::string text, std::optional<int32_t> layer = std::nullopt) {
    Cue c;
    c.text = std::move(text);
    c.start = start;
    c.end = end;
    if (layer) {
        c.style = CueStyle{};
        c.style->layer = *layer;
    }
    return c;
}

std::vector<std::string> texts_at(const CueStore& store, int64_t t) {
    std::vector<std::string> out;
    for (const Cue* c : store.active_at(t)) out.push_back(c->text);
    return out;
}

using Texts = std::vector<std::string>;

// A cue shows for start <= t < end. The empty and backwards spans can never meet that, yet they
// are stored and counted.
TEST(CueStore, ShowsCuesWhileStartAtOrBeforeTAndEndAfter) {
    CueStore store;
    EXPECT_TRUE(store.active_at(0).empty());
    store.push(cue(1000, 3000, "a"));
    store.push(cue(2000, 2000, "empty span"));
    store.push(cue(2500, 2000, "backwards"));
    store.push(cue(1500, 5000, "b"));
    EXPECT_EQ(store.size(), 4u);
    EXPECT_EQ(texts_at(store, 999), Texts{});
    EXPECT_EQ(texts_at(store, 1000), Texts{"a"});
    EXPECT_EQ(texts_at(store, 2000), (Texts{"a", "b"}));
    EXPECT_EQ(texts_at(store, 2999), (Texts{"a", "b"}));
    EXPECT_EQ(texts_at(store, 3000), Texts{"b"});
    EXPECT_EQ(texts_at(store, 5000), Texts{});
}

// A repeat means the same start and the same content. The end is left out, so a packet sent again
// with another duration does not show its text twice.
TEST(CueStore, PushDropsRepeatsWithTheSameStartIgnoringEnd) {
    CueStore store;
    store.push(cue(1000, 2000, "same"));
    store.push(cue(1000, 9000, "same"));   // repeat: the first end stands
    store.push(cue(1000, 9000, "other"));  // different text: kept after the first
    store.push(cue(500, 9000, "same"));    // different start: kept
    ASSERT_EQ(store.size(), 3u);
    EXPECT_EQ(store.cues()[0].start, 500);
    EXPECT_EQ(store.cues()[1].text, "same");
    EXPECT_EQ(store.cues()[1].end, 2000);
    EXPECT_EQ(store.cues()[2].text, "other");
    EXPECT_EQ(texts_at(store, 1500), (Texts{"same", "same", "other"}));
    EXPECT_EQ(texts_at(store, 2500), (Texts{"same", "other"}));
}

TEST(CueStore, DrawsByLayerThenStartOrder) {
    CueStore store;
    store.push(cue(0, 100, "layer 1", 1));
    store.push(cue(1, 100, "layer 0", 0));
    store.push(cue(2, 100, "plain"));
    store.push(cue(3, 100, "layer -1", -1));
    // The cue without style ranks as layer 0 and follows "layer 0" because it starts later.
    EXPECT_EQ(texts_at(store, 50), (Texts{"layer -1", "layer 0", "plain", "layer 1"}));

    // Past 20 results the order rule is the same.
    std::vector<Cue> many;
    // Odd numbers get layer 0 and even ones layer 1, so the fifteen odd cues come first, 1 to 29,
    // followed by the even ones, 0 to 28.
    for (int i = 0; i < 30; ++i) many.push_back(cue(i, 100, std::to_string(i), 1 - i % 2));
    const auto order = texts_at(CueStore::from_cues(many), 50);
    ASSERT_EQ(order.size(), 30u);
    EXPECT_EQ(order[0], "1");
    EXPECT_EQ(order[14], "29");
    EXPECT_EQ(order[15], "0");
    EXPECT_EQ(order[29], "28");
}

TEST(CueStore, LooksBackOnlyOverTheLast64Starts) {
    CueStore store;
    store.push(cue(0, 1'000'000, "long"));
    // With 63 short cues after it, the long one is the 64th from the end and still found. The next
    // push makes it the 65th.
    for (int i = 1; i <= 63; ++i) store.push(cue(i, i + 1, "short"));
    EXPECT_EQ(texts_at(store, 100), Texts{"long"});
    store.push(cue(64, 65, "short"));
    EXPECT_EQ(texts_at(store, 100), Texts{});  // the long cue is out of reach
}

TEST(CueStore, HoldsAtMost200000Cues) {
    std::vector<Cue> cues;
    // Starts run down from 250,000, so the first 200,000 entries end at start 50,001, and the cap
    // must be applied before sorting to keep those.
    for (int i = 0; i < 250'000; ++i) cues.push_back(cue(250'000 - i, 300'000, ""));
    CueStore store = CueStore::from_cues(std::move(cues));
    ASSERT_EQ(store.size(), CueStore::max_cues);
    // The first 200,000 in list order were kept, then sorted.
    EXPECT_EQ(store.cues().front().start, 50'001);
    EXPECT_EQ(store.cues().back().start, 250'000);
    // A full store refuses a new cue even if it would sort first; nothing is evicted.
    store.push(cue(0, 1, "late"));
    EXPECT_EQ(store.size(), CueStore::max_cues);
    EXPECT_EQ(store.cues().front().start, 50'001);
}

// Cues with equal starts keep their list order, and the second "b" stays, unlike with push.
TEST(CueStore, FromCuesSortsStablyAndKeepsRepeats) {
    CueStore store = CueStore::from_cues({cue(5, 9, "b"), cue(1, 9, "a"), cue(5, 9, "c"), cue(5, 9, "b")});
    std::vector<std::string> texts;
    for (const Cue& c : store.cues()) texts.push_back(c.text);
    EXPECT_EQ(texts, (Texts{"a", "b", "c", "b"}));
}

// The limit is 4096 bytes. If the cut would fall inside a character, that whole character goes:
// 4094 letters and a 3-byte one make 4097 bytes, so 4094 remain. In the last row the character
// ends exactly at 4096 and is kept.
TEST(CutUtf8, CutsLongTextsOnACharacterBoundary) {
    const std::string euro = "\xE2\x82\xAC";  // 3 bytes
    const struct {
        std::string text;
        size_t kept;
    } cases[] = {
        {std::string(4096, 'a'), 4096},
        {std::string(4097, 'a'), 4096},
        {std::string(4095, 'a') + euro, 4095},      // bytes 4096..4098 are one character
        {std::string(4094, 'a') + euro, 4094},  // the character ends at byte 4097
        {std::string(4093, 'a') + euro + "b", 4096},
    };
    for (const auto& c : cases) {
        CueStore store;
        store.push(cue(0, 1, c.text));
        EXPECT_EQ(store.cues()[0].text.size(), c.kept);
        // Both ways into the store must apply the same cut.
        EXPECT_EQ(CueStore::from_cues({cue(0, 1, c.text)}).cues()[0].text.size(), c.kept);
    }
}

// These cues share start and text, so only the bitmap can tell them apart. The same pointer and a
// separate bitmap with equal content both count as repeats. One changed byte, or no bitmap at all,
// makes a new cue, which gives three.
TEST(CueStore, PictureCuesCompareByIdentityOrContent) {
    auto picture = [] {
        auto bitmap = std::make_shared<SubtitleBitmap>();
        bitmap->objects.push_back({.rgba = {1, 2, 3, 4}, .x = 5, .y = 6, .width = 1, .height = 1});
        bitmap->canvas_width = 720;
        bitmap->canvas_height = 480;
        return bitmap;
    };
    auto picture_cue = [](int64_t start, std::shared_ptr<const SubtitleBitmap> bitmap) {
        Cue c = cue(start, start + 10, "");
        c.bitmap = std::move(bitmap);
        return c;
    };
    const auto shared = picture();
    auto different = picture();
    different->objects[0].rgba[3] = 9;

    CueStore store;
    store.push(picture_cue(0, shared));
    store.push(picture_cue(0, shared));
    store.push(picture_cue(0, picture()));
    EXPECT_EQ(store.size(), 1u);
    store.push(picture_cue(0, different));
    store.push(cue(0, 10, ""));
    EXPECT_EQ(store.size(), 3u);
}

TEST(CueStore, EndPicturesAtCutsOnlyOpenPicturesStartingBefore) {
    auto picture_cue = [](int64_t start, int64_t end) {
        Cue c = cue(start, end, "");
        c.bitmap = std::make_shared<SubtitleBitmap>();
        return c;
    };
    CueStore store;
    store.push(picture_cue(0, 50));     // already over at 100
    store.push(picture_cue(10, 1000));  // open: ends at 100
    store.push(cue(20, 1000, "text"));  // text: untouched
    store.push(picture_cue(100, 1000)); // starts at 100: untouched
    store.end_pictures_at(100);
    // Starts were pushed in rising order, so the indexes below match the order of the pushes.
    const auto cues = store.cues();
    EXPECT_EQ(cues[0].end, 50);
    EXPECT_EQ(cues[1].end, 100);
    EXPECT_EQ(cues[2].end, 1000);
    EXPECT_EQ(cues[3].end, 1000);

    CueStore far;
    far.push(picture_cue(0, 10'000));
    // The 64 text cues fill the whole look-back window, which leaves the picture just outside it.
    for (int i = 1; i <= 64; ++i) far.push(cue(i, i + 1, "t"));
    far.end_pictures_at(1000);
    EXPECT_EQ(far.cues()[0].end, 10'000);  // more than 64 cues back
}

}  // namespace
}  // namespace kwz::subs
