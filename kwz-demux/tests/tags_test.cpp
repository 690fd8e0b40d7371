/*
 * Pins down how raw tag bytes and strings become typed values, and how those values enter the tag
 * record. The first tests cover text decoding and the parsers for number pairs, years and gains,
 * where bad input gives an absent value. The later ones feed key and value strings into a record
 * and check that the first usable value stays, while an unusable one leaves the field open.
 * Loudness is stored as an absolute level, so both gain conventions end up on one scale.
 */
#include "kwz-demux/src/tags.h"

#include <gtest/gtest.h>

namespace kwz::demux {
namespace {

std::vector<uint8_t> hex(std::initializer_list<int> values) { return {values.begin(), values.end()}; }

TEST(DecodeText, HandlesEveryEncodingAndCountsTheTerminator) {
    struct Case {
        uint8_t encoding;
        std::vector<uint8_t> bytes;
        std::string text;
        // Bytes used up, including a byte order mark and the terminator if there is one, so that a
        // caller can find the field that follows.
        size_t consumed;
    };
    // In the first row with a mark, the mark, "A" and the two-byte terminator make 6, and the "B"
    // after them is left unread. The surrogate pair D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200
    // = 0x1F600.
    const Case cases[] = {
        {0, hex({0xE9, 0x00}), "\u00e9", 2},
        {0, hex({'a', 'b'}), "ab", 2},
        {7, hex({0xFF, 0x00, 'x'}), "\u00ff", 2},  // encodings above 3 read as Latin-1
        {3, hex({0xC3, 0xA9, 0x00, 'z'}), "\u00e9", 3},
        {3, hex({0xC3, 'a'}), "\ufffda", 2},
        {1, hex({0xFF, 0xFE, 0x41, 0x00, 0x00, 0x00, 0x42, 0x00}), "A", 6},
        {1, hex({0xFE, 0xFF, 0x00, 0x41}), "A", 4},
        {1, hex({0x41, 0x00, 0x42}), "A", 3},  // no mark: little-endian; odd byte ignored
        {1, hex({0xFF, 0xFE}), "", 2},
        {2, hex({0x00, 0x41}), "A", 2},
        {2, hex({0xFE, 0xFF, 0x00, 0x41}), "\ufeffA", 4},  // never a mark in encoding 2
        // A surrogate pair joins; a lone high surrogate is replaced and its follower read alone.
        {2, hex({0xD8, 0x3D, 0xDE, 0x00, 0x00, 0x00}), "\U0001F600", 6},
        {2, hex({0xD8, 0x3D, 0x00, 0x41}), "\ufffdA", 4},
        {2, hex({0xDE, 0x00}), "\ufffd", 2},
    };
    for (const auto& c : cases) {
        const auto decoded = tags::decode_text(c.encoding, c.bytes);
        EXPECT_EQ(decoded.text, c.text) << int(c.encoding) << " " << ::testing::PrintToString(c.bytes);
        EXPECT_EQ(decoded.consumed, c.consumed) << int(c.encoding) << " " << ::testing::PrintToString(c.bytes);
    }
}

TEST(TagNumbers, ParsePairsYearsAndGains) {
    using P = tags::NumberPair;
    // Turns the result into a std::pair, so that one comparison covers both halves.
    auto pair = [](std::string_view t) {
        const P p = tags::parse_number_pair(t);
        return std::pair(p.number, p.total);
    };
    using O = std::optional<uint32_t>;
    EXPECT_EQ(pair("3/12"), std::pair(O(3), O(12)));
    EXPECT_EQ(pair("+7"), std::pair(O(7), O()));
    EXPECT_EQ(pair("-7"), std::pair(O(), O()));
    // This is 2^32, one more than 32 bits hold: the number is dropped rather than wrapped to 0.
    // The next line has the greatest value that fits.
    EXPECT_EQ(pair("4294967296"), std::pair(O(), O()));
    EXPECT_EQ(pair("4294967295"), std::pair(O(4294967295u), O()));
    EXPECT_EQ(pair(" 5 / 9 "), std::pair(O(5), O(9)));
    // Each half is parsed on its own, so a missing number doesn't cost the total.
    EXPECT_EQ(pair("/12"), std::pair(O(), O(12)));
    EXPECT_EQ(pair("1/2/3"), std::pair(O(1), O(2)));
    EXPECT_EQ(pair("+"), std::pair(O(), O()));

    // A year is exactly four ASCII digits at the start once blanks are trimmed. Other text may
    // follow, as the date does here, but a fifth digit spoils it.
    EXPECT_EQ(tags::parse_year("2021-05-03"), 2021u);
    EXPECT_EQ(tags::parse_year(" 2021 "), 2021u);
    EXPECT_EQ(tags::parse_year("0999"), 999u);
    EXPECT_EQ(tags::parse_year("May 2021"), std::nullopt);
    EXPECT_EQ(tags::parse_year("20210"), std::nullopt);
    EXPECT_EQ(tags::parse_year("21"), std::nullopt);
    EXPECT_EQ(tags::parse_year("\uff12\uff10\uff12\uff11"), std::nullopt);  // full-width digits

    EXPECT_EQ(tags::parse_gain_value("-6.50 dB"), -6.5f);
    EXPECT_EQ(tags::parse_gain_value("+3,20 dB"), 3.2f);
    EXPECT_EQ(tags::parse_gain_value("0.988553"), 0.988553f);
    // U+2212, the typographic minus, counts as a sign, and a comma may stand for the decimal
    // point.
    EXPECT_EQ(tags::parse_gain_value("\u22123,5 dB"), -3.5f);
    EXPECT_EQ(tags::parse_gain_value("1."), 1.0f);
    EXPECT_EQ(tags::parse_gain_value(".5"), 0.5f);
    // The long run of nines is a well-formed number but lies above the float maximum of about
    // 3.4e38, so it is refused instead of becoming infinity.
    for (const char* bad : {"dB -6", "", ".", "-", "+", "1.2.3", "99999999999999999999999999999999999999999999"})
        EXPECT_EQ(tags::parse_gain_value(bad), std::nullopt) << bad;

    const auto digits = hex({' ', '4', '2', '\t'});
    EXPECT_EQ(tags::parse_trimmed_u32(std::span<const uint8_t>(digits)), 42u);
    EXPECT_EQ(tags::parse_trimmed_u32(std::nullopt), std::nullopt);
}

TEST(TagsRecord, AppliesExtendedFieldsWithTheFirstValueWinning) {
    Tags t;
    t.apply_extended_field("replaygain_track_gain", "\u22123,5 dB");
    t.apply_extended_field("REPLAYGAIN_TRACK_GAIN", "-1 dB");  // first value wins
    // ReplayGain is taken against -18, so the level is -18 - (-3.5) = -14.5.
    EXPECT_EQ(t.track_loudness, -14.5f);
    t.apply_extended_field(" R128_ALBUM_GAIN ", " 256 ");
    // R128 gains count in 1/256 dB against -23: 256 is 1 dB, and -23 - 1 = -24. Blanks around key
    // and value are trimmed.
    EXPECT_EQ(t.album_loudness, -24.0f);
    t.apply_extended_field("REPLAYGAIN_ALBUM_GAIN", "-6.50 dB");  // same field, already set
    EXPECT_EQ(t.album_loudness, -24.0f);
    // A peak has to be above zero. The refused values leave the field unset, which is why the
    // later 0.988553 still gets in.
    t.apply_extended_field("REPLAYGAIN_TRACK_PEAK", "0");
    t.apply_extended_field("REPLAYGAIN_TRACK_PEAK", "-1");
    EXPECT_EQ(t.track_peak, std::nullopt);
    t.apply_extended_field("REPLAYGAIN_TRACK_PEAK", "0.988553");
    EXPECT_EQ(t.track_peak, 0.988553f);
    t.apply_extended_field("MOOD", "happy");
    EXPECT_EQ(t.gapless, false);

    Tags r128;
    r128.apply_extended_field("R128_TRACK_GAIN", "-1280");
    // -1280 / 256 = -5 dB, and -23 + 5 = -18.
    EXPECT_EQ(r128.track_loudness, -18.0f);
    Tags rg;
    rg.apply_extended_field("REPLAYGAIN_TRACK_GAIN", "-6.50 dB");
    EXPECT_EQ(rg.track_loudness, -11.5f);
    Tags bad;
    // R128 values are plain whole numbers, so a unit or a fraction makes them invalid. One record
    // takes all the bad values, and a single one sticking would break the comparison with an empty
    // record.
    for (const char* v : {"256 dB", "2.5", "dB"}) bad.apply_extended_field("R128_TRACK_GAIN", v);
    bad.apply_extended_field("REPLAYGAIN_ALBUM_GAIN", "dB");
    EXPECT_EQ(bad, Tags{});
}

TEST(TagsRecord, GaplessTurnsOnOnlyForTrueValues) {
    // Case matters for "yes": the lower-case form turns the flag on further down, but "YES" does
    // not.
    for (const char* v : {"0", "no", "YES", "yes please", ""}) {
        Tags t;
        t.apply_extended_field("GAPLESS", v);
        EXPECT_FALSE(t.gapless) << v;
    }
    for (const char* key : {"PGAP", "gapless", "ITUNPGAP", "GAPLESS_ALBUM", " GAPLESS_PLAYBACK "}) {
        Tags t;
        t.apply_extended_field(key, " 1 ");
        EXPECT_TRUE(t.gapless) << key;
        // The flag can be turned on but not off again, so a later "0" changes nothing.
        t.apply_extended_field(key, "0");
        EXPECT_TRUE(t.gapless) << key;
    }
    for (const char* v : {"yes", "true", "TRUE", "True"}) {
        Tags t;
        t.apply_extended_field("PGAP", v);
        EXPECT_TRUE(t.gapless) << v;
    }
}

TEST(TagsRecord, FillTextTrimsAndLeavesBlankValuesUnset) {
    std::optional<std::string> title;
    // The ideographic space U+3000 is trimmed like ASCII blanks, and so is the no-break space
    // U+00A0 below. A value that is blank after trimming must not claim the field.
    tags::fill_text(title, " \u3000 ");
    EXPECT_EQ(title, std::nullopt);
    tags::fill_text(title, "  First\u00a0");
    tags::fill_text(title, "Second");
    EXPECT_EQ(title, "First");
    std::optional<uint32_t> total;
    // An absent value doesn't count as the first one, so 10 is stored and 12 comes too late.
    tags::fill(total, std::optional<uint32_t>());
    tags::fill(total, std::optional<uint32_t>(10));
    tags::fill(total, std::optional<uint32_t>(12));
    EXPECT_EQ(total, 10u);
}

TEST(TagsRecord, LossyTextReplacesInvalidBytes) {
    // 0xFF can't occur in valid UTF-8, so it alone becomes U+FFFD and its neighbours survive.
    const auto bytes = hex({'a', 0xFF, 'b'});
    EXPECT_EQ(lossy_text(std::span<const uint8_t>(bytes)), "a\ufffdb");
    EXPECT_EQ(lossy_text(std::nullopt), std::nullopt);
}

}  // namespace
}  // namespace kwz::demux
