// Tags and chapters from the MP4 user-data box.
#include <gtest/gtest.h>

#include "kwz-demux/src/lib.h"
#include "mp4_builder.h"

namespace kwz::demux {
namespace {

using namespace testing;

// Builds small MP4 user-data boxes in memory, opens them with the demuxer's scan entry point and
// checks the tags and chapters that come back. A value goes into a data box, that into an item box
// and the items into a meta box, while chapters have a box of their own. read_udta wraps the
// result in a movie with a header but no tracks, and opens a new demuxer on each call.
Bytes data_box(const Bytes& value, uint32_t well_known = 1) { return full_box("data", 0, well_known, cat({be32(0), value})); }
Bytes item(std::string_view type, const Bytes& value, uint32_t well_known = 1) { return box(type, data_box(value, well_known)); }
Bytes text_item(std::string_view type, std::string_view value) { return item(type, text(value)); }

// An entry's size counts its own 8 bytes of size and namespace as well as the name. Items refer to
// entries by position from 1.
Bytes keys(const std::vector<std::string>& names) {
    Bytes body = be32(names.size());
    for (const auto& n : names) body = cat({body, be32(8 + n.size()), text("mdta"), text(n)});
    return full_box("keys", 0, 0, body);
}

struct Movie {
    Tags tags;
    std::vector<Chapter> chapters;
};

Movie read_udta(const Bytes& udta_payload) {
    auto demuxer = Demuxer::open_for_scan(
        std::make_unique<MemorySource>(mp4_file({}, {mvhd(1000, 0), box("udta", udta_payload)})));
    EXPECT_TRUE(demuxer) << demuxer.error().display();
    return {demuxer->tags(), demuxer->chapters()};
}

Bytes meta_with(const std::vector<Bytes>& items, const Bytes& key_table = {}) {
    return full_box("meta", 0, 0, cat({full_box("hdlr", 0, 0, Bytes(20)), key_table, box("ilst", cat(items))}));
}

TEST(Mp4Meta, LaterItemsReplaceEarlierOnes) {
    // Literals are split after \xA9 where the next letter is a hex digit, since the escape would
    // otherwise swallow it.
    const auto tags = read_udta(meta_with({
        text_item("\xA9nam", "First"), text_item("\xA9nam", "Second"),
        text_item("aART", "Band"),
        text_item("\xA9" "alb", "Album"), text_item("\xA9gen", " Rock "),
        text_item("\xA9" "day", "2021-05-03T00:00:00Z"),
        item("trkn", {0, 0, 0, 3, 0, 12, 0, 0}), item("disk", {0, 0, 0, 0, 0, 0}),
        item("pgap", {1}),
    })).tags;
    EXPECT_EQ(tags.title, "Second");
    EXPECT_EQ(tags.album_artist, "Band");
    EXPECT_EQ(tags.artist, "Band");  // filled from the album artist while unset
    EXPECT_EQ(tags.album, "Album");
    EXPECT_EQ(tags.genre, " Rock ");  // item texts are not trimmed
    EXPECT_EQ(tags.year, 2021u);
    EXPECT_EQ(tags.track_no, 3u);
    EXPECT_EQ(tags.track_total, 12u);
    // Zero means not given: the disc bytes hold zeros where the track bytes hold 3 and 12.
    EXPECT_EQ(tags.disc_no, std::nullopt);
    EXPECT_EQ(tags.disc_total, std::nullopt);
    EXPECT_TRUE(tags.gapless);

    // An empty text is valid and clears the title, whereas the byte 0xFF cannot occur in UTF-8 and
    // changes nothing.
    const auto cleared = read_udta(meta_with({text_item("\xA9nam", "First"), text_item("\xA9nam", ""),
                                              text_item("aART", "Band"), text_item("\xA9" "ART", "Singer"),
                                              item("\xA9" "ART", {0xFF})}))
                             .tags;
    EXPECT_EQ(cleared.title, std::nullopt);
    EXPECT_EQ(cleared.artist, "Singer");  // an invalid value leaves the artist as it was
}

TEST(Mp4Meta, CoversAreLabelledByTheirDataType) {
    const Bytes jpeg = {0xFF, 0xD8, 0xFF}, png = {0x89, 'P', 'N', 'G'};
    EXPECT_EQ(read_udta(meta_with({item("covr", jpeg, 13)})).tags.cover, (CoverArt{"image/jpeg", jpeg}));
    EXPECT_EQ(read_udta(meta_with({item("covr", png, 14)})).tags.cover, (CoverArt{"image/png", png}));
    // PNG bytes under type 0 are still labelled JPEG, because the image content does not decide
    // the label.
    EXPECT_EQ(read_udta(meta_with({item("covr", png, 0)})).tags.cover, (CoverArt{"image/jpeg", png}));
    EXPECT_EQ(read_udta(meta_with({item("covr", {}, 14)})).tags.cover, std::nullopt);
}

TEST(Mp4Meta, KeyTableAndFreeFormItemsReachTheExtendedFields) {
    const Bytes key_table = keys({"com.apple.quicktime.title", "org.example.replaygain_track_gain", "a.b.R128_ALBUM_GAIN"});
    const Bytes free_form = box("----", cat({box("mean", text("\0\0\0\0com.apple.iTunes")),
                                             full_box("name", 0, 0, text("REPLAYGAIN_ALBUM_PEAK")),
                                             data_box(text("0.5"))}));
    // The explicit length is needed because these types begin with zero bytes, which would end a
    // plain string. Index 4 lies past the three keys, so its item is dropped.
    const auto tags = read_udta(meta_with({item(std::string_view("\0\0\0\1", 4), text("Keyed")),
                                           item(std::string_view("\0\0\0\2", 4), text("-6.50 dB")),
                                           item(std::string_view("\0\0\0\3", 4), text("256")),
                                           item(std::string_view("\0\0\0\4", 4), text("ignored")),
                                           free_form, text_item("\xA9nam", "Named")},
                                          key_table))
                          .tags;
    EXPECT_EQ(tags.title, "Named");  // the keyed title came first; the item after it replaces it
    // Loudness is the reference level minus the gain. ReplayGain refers to -18, so -18 - (-6.5) =
    // -11.5; R128 gains count 1/256 dB from -23, so 256 is 1 dB and gives -24.
    EXPECT_EQ(tags.track_loudness, -11.5f);
    EXPECT_EQ(tags.album_loudness, -24.0f);
    EXPECT_EQ(tags.album_peak, 0.5f);

    const auto keyed_only = read_udta(meta_with({text_item("\xA9nam", "Named"), item(std::string_view("\0\0\0\1", 4), text("Keyed"))},
                                                key_table))
                                .tags;
    EXPECT_EQ(keyed_only.title, "Named");  // a keyed title never replaces one already set
}

// The count is passed apart from the entries so that the two can disagree. Starts are in units of
// 100 ns.
Bytes chpl(std::vector<std::pair<uint64_t, std::string>> chapters, uint8_t count) {
    Bytes body = cat({Bytes(8), Bytes{count}});
    for (const auto& [start, title] : chapters) body = cat({body, be64(start), Bytes{uint8_t(title.size())}, text(title)});
    return box("chpl", body);
}

TEST(Mp4Meta, ChaptersAreSortedAndCutShortSafely) {
    // 600,000,000 units are 60 s, or 60,000,000 microseconds. Two and Three start together and
    // keep their file order.
    const auto sorted = read_udta(chpl({{600'000'000, "Two"}, {0, "One"}, {600'000'000, "Three"}}, 3)).chapters;
    EXPECT_EQ(sorted, (std::vector<Chapter>{{"One", 0}, {"Two", 60'000'000}, {"Three", 60'000'000}}));
    EXPECT_EQ(read_udta(chpl({{10, "A"}, {20, "B"}}, 1)).chapters, (std::vector<Chapter>{{"A", 1}}));
    const Bytes whole = chpl({{10, "A"}, {20, "Bee"}}, 2);
    Bytes cut(whole.begin(), whole.end() - 1);
    // Rewriting only the lowest byte of the big-endian size works while the box is under 256
    // bytes. Without it the box would claim one byte more than its parent holds.
    cut[3] = uint8_t(cut.size());  // the box ends inside the second title
    EXPECT_EQ(read_udta(cut).chapters, (std::vector<Chapter>{{"A", 1}}));
    EXPECT_TRUE(read_udta(chpl({{10, "A"}}, 0)).chapters.empty());
}

TEST(Mp4Meta, BrokenUserDataIsIgnored) {
    // The child claims 100 bytes but only its 8-byte header is there; opening must still succeed.
    const auto movie = read_udta(cat({be32(100), text("meta")}));
    EXPECT_EQ(movie.tags, Tags{});
    EXPECT_TRUE(movie.chapters.empty());
}

}  // namespace
}  // namespace kwz::demux
