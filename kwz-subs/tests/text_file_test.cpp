/*
 * Checks how subtitle text becomes timed cues, from the smallest piece upwards: a timestamp, a
 * timing line, the markup of a cue, then whole SRT and WebVTT files. The later tests cover the
 * choice of format from the content, and the buffer that collects a file in steps before parsing
 * it. Times are in microseconds throughout. Most format tests reduce the parsed cues to start, end
 * and text, so that one comparison covers a whole list in order.
 */
#include <gtest/gtest.h>

#include "kwz-subs/src/lib.h"

namespace kwz::subs {
namespace {

struct Timed {
    int64_t start, end;
    std::string text;
    friend bool operator==(const Timed&, const Timed&) = default;
};

// GoogleTest uses this to print the cues when a comparison fails, instead of raw bytes.
std::ostream& operator<<(std::ostream& os, const Timed& t) {
    return os << "{" << t.start << ", " << t.end << ", \"" << t.text << "\"}";
}

std::vector<Timed> timed(const std::vector<Cue>& cues) {
    std::vector<Timed> out;
    for (const Cue& c : cues) out.push_back({c.start, c.end, c.text});
    return out;
}

// The fraction is scaled by its digit count, so .50 is 500,000 microseconds, and digits past the
// sixth are cut: .1234567 gives 123,456. Seven digits pass and ten do not. Minutes and seconds may
// exceed 59, so 99:99.5 is 6,039.5 seconds, but 100 minutes is refused. Hours pass up to 10,000.
// At least one colon and a fraction are required.
TEST(ParseTimestamp, ReadsTheAcceptedForms) {
    const struct {
        const char* text;
        std::optional<int64_t> micros;
    } cases[] = {
        {"00:00:01,000", 1'000'000},
        {"00:01.000", 1'000'000},
        {"01:02:03.456", 3'723'456'000},
        {"0:00:01.50", 1'500'000},
        {" 00:00:61,000 ", 61'000'000},
        {"00:99:99.5", (99 * 60 + 99) * 1'000'000LL + 500'000},
        {"10000:00:00.0", 36'000'000'000'000},
        {"00:00:01.1234567", 1'123'456},
        {"+1:+2.3", 62'300'000},
        {"00:00:01", std::nullopt},
        {"1.5", std::nullopt},
        {"00:00:01.", std::nullopt},
        {"00:00:01.1234567890", std::nullopt},
        {"00:00:01.5x", std::nullopt},
        {"00:100:01.0", std::nullopt},
        {"10001:00:00.0", std::nullopt},
        {"1:00:00:00.0", std::nullopt},
        {"-1:00.0", std::nullopt},
        {"a:00.0", std::nullopt},
        {":00.0", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_timestamp(c.text), c.micros) << c.text;
}

TEST(ParseCueTiming, TakesTheFirstWordAfterTheArrow) {
    using Pair = std::pair<int64_t, int64_t>;
    // Cue settings after the end time are ignored, while the next case shows that the arrow needs
    // no spaces around it.
    EXPECT_EQ(parse_cue_timing("00:00:01,000 --> 00:00:04,000 align:start position:10%"), (Pair{1'000'000, 4'000'000}));
    EXPECT_EQ(parse_cue_timing("00:00:01,000-->00:00:04,000"), (Pair{1'000'000, 4'000'000}));
    EXPECT_EQ(parse_cue_timing("00:00:01,000 --> "), std::nullopt);
    EXPECT_EQ(parse_cue_timing("00:00:01,000 -> 00:00:02,000"), std::nullopt);
    EXPECT_EQ(parse_cue_timing("x --> 00:00:02,000"), std::nullopt);
}

// Tags go before entities are decoded, and decoding runs once: "&lt;i&gt;" ends as a visible
// "<i>", and "&amp;lt;" as "&lt;". An unclosed "<" directly followed by a character drops the rest
// of the text, but one followed by a space or by nothing stays. Entities that cannot be decoded
// are kept as written.
TEST(CleanCueMarkup, RemovesTagsDecodesEntitiesAndTidiesLines) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"<i>Hi</i> <b>there</b>", "Hi there"},
        {"<font color=\"#ff0000\">red</font>", "red"},
        {"<c.yellow>x</c> <v Bob>y</v> <lang en>z</lang> <00:00:01.000>w", "x y z w"},
        {"{\\an8}Top", "Top"},
        {"{Top}", "{Top}"},
        {"a < b > c", "a < b > c"},
        {"Hello<3 world", "Hello"},
        {"open <i unclosed", "open"},
        {"{\\b1 never closed", ""},
        {"x<", "x<"},
        {"&lt;i&gt;Hi&lt;/i&gt;", "<i>Hi</i>"},
        {"&amp;lt;", "&lt;"},
        {"&quot;&apos;&nbsp;a", "\"'\xC2\xA0" "a"},
        {"&nbsp;\nb", "b"},
        {"a&#8206;b&#x200e;c", "abc"},
        {"&#8207;", "\xE2\x80\x8F"},
        {"&lrm;x&rlm;", "x"},
        {"&#65;&#x41;&#X41;&#+65;&#x+41;", "AAAAA"},
        {"&#xD800;&#1114112;&#;&#+;&#x;", "&#xD800;&#1114112;&#;&#+;&#x;"},
        {"&verylongname;", "&verylongname;"},
        {"&#00000065;", "A"},            // a 9-byte name is looked up
        {"&#000000065;", "&#000000065;"}, // a 10-byte one is not
        {"&AMP; &unknown;", "&AMP; &unknown;"},
        {"Tom & Jerry", "Tom & Jerry"},
        {"&&amp;", "&&amp;"},  // the first "&" takes "&amp" as its name
        {"  Hello  \n\n World\r", "Hello\nWorld"},
        {"<b>\n</b>", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(clean_cue_markup(c.in), c.out) << c.in;
    // Kept out of the table because its expected text is a const char*, where a NUL would read as
    // an empty string.
    EXPECT_EQ(clean_cue_markup("&#0;"), std::string(1, '\0'));
}

// Blocks 3 to 6 give no cue: the end lies before the start, a time lacks its fraction, there is no
// timing line, or nothing is left once the tags are gone. Equal start and end times are accepted.
// A line of only spaces and tabs separates blocks, but without one block 9 becomes text of block
// 8.
TEST(ParseSrt, ReadsBlocksAndSkipsWhatItCannotRead) {
    const std::string text =
        "\xEF\xBB\xBF" "1\r\n00:00:01,000 --> 00:00:02,500\r\n<i>Hello</i>\r\nworld\r\n\r\n"
        "2\n00:00:03,000 --> 00:00:03,000\nzero length\n\n"
        "3\n00:00:04,000 --> 00:00:03,999\nbackwards\n\n"
        "4\n00:00:05 --> 00:00:06,000\nno fraction\n\n"
        "5\nno timing\n\n"
        "6\n00:00:07,000 --> 00:00:08,000\n<b></b>\n\n"
        "7\r00:00:09,000 --> 00:00:10,000\rold mac\r"
        "  \t\n"
        "8\n00:00:11,000 --> 00:00:12,000\nfirst\n"
        "9\n00:00:13,000 --> 00:00:14,000\nmissing blank";
    EXPECT_EQ(timed(parse_srt(text)), (std::vector<Timed>{
                                          {1'000'000, 2'500'000, "Hello\nworld"},
                                          {3'000'000, 3'000'000, "zero length"},
                                          {9'000'000, 10'000'000, "old mac"},
                                          {11'000'000, 12'000'000,
                                           "first\n9\n00:00:13,000 --> 00:00:14,000\nmissing blank"},
                                      }));
}

// The timing must be on the first or second line of a block, so the one below two id lines is
// dropped. WEBVTT counts as a header only at the start; later it passes as a cue id.
TEST(ParseWebvtt, SkipsHeaderNotesAndOddBlocks) {
    const std::string text =
        "WEBVTT - title\nKind: captions\n\n"
        "NOTE a note --> with an arrow\n\n"
        "NOTES also skipped 00:00:00.000 --> 00:00:01.000\n\n"
        "STYLE\n::cue { color: red }\n\n"
        "REGION\nid:r\n\n"
        "00:01.000 --> 00:02.000 align:start\n<v Bob>Hi</v>\n\n"
        "cue-id\n00:00:03.000 --> 00:00:04.000\nwith id\n\n"
        "id1\nid2\n00:00:05.000 --> 00:00:06.000\ntiming third\n\n"
        "WEBVTT\n00:00:07.000 --> 00:00:08.000\nnot a header here\n";
    EXPECT_EQ(timed(parse_webvtt(text)), (std::vector<Timed>{
                                             {1'000'000, 2'000'000, "Hi"},
                                             {3'000'000, 4'000'000, "with id"},
                                             {7'000'000, 8'000'000, "not a header here"},
                                         }));
}

TEST(ParseSubtitleFile, PicksTheFormatAndSortsByStart) {
    const std::string srt = "1\n00:00:05,000 --> 00:00:06,000\nlater\n\n2\n00:00:01,000 --> 00:00:02,000\nearlier\n";
    EXPECT_EQ(timed(parse_subtitle_file(srt)),
              (std::vector<Timed>{{1'000'000, 2'000'000, "earlier"}, {5'000'000, 6'000'000, "later"}}));

    const std::string bom = "\xEF\xBB\xBF";
    const std::string vtt_body = "WEBVTT\n\ncue\n00:01.000 --> 00:02.000\nvtt\n";
    // Even two byte order marks in front do not hide the WEBVTT header.
    EXPECT_EQ(parse_subtitle_file(bom + bom + vtt_body).size(), 1u);
    // Not at the very start: read as SRT, where the header line is ignored and the
    // block's first "-->" line times it.
    EXPECT_EQ(timed(parse_subtitle_file("\n" + vtt_body)), (std::vector<Timed>{{1'000'000, 2'000'000, "vtt"}}));

    // The section name is in mixed case to show that the format check ignores case.
    const std::string ass = "[SCRIPT info]\n[Events]\nDialogue: 0,0:00:01.00,0:00:02.00,Default,,0,0,0,,ass\n";
    const auto cues = parse_subtitle_file(ass);
    ASSERT_EQ(cues.size(), 1u);
    EXPECT_TRUE(cues[0].style.has_value());
    // The header must lie wholly within the part that is searched. "[V4 Styles]" has 11
    // characters, so here it ends at character 2,011 and is found, while in the next line it would
    // end at 2,051 and is not.
    EXPECT_TRUE(sniff_ass(std::string(2000, 'x') + "[V4 Styles]"));
    EXPECT_FALSE(sniff_ass(std::string(2040, 'x') + "[V4 Styles]"));
    // Characters, not bytes: 2,040 two-byte characters still leave room for the header.
    std::string wide;
    // This makes 2,030 characters in 4,060 bytes. The 12-character header then ends at character
    // 2,042, which is in reach only if characters are counted.
    for (int i = 0; i < 2030; ++i) wide += "\xC3\xA9";
    EXPECT_TRUE(sniff_ass(wide + "[v4+ styles]"));
}

TEST(SubtitleFileBuffer, StopsAfterTheLimitAndDecodesLossily) {
    SubtitleFileBuffer buffer;
    const std::vector<uint8_t> step(SubtitleFileBuffer::read_step, ' ');
    size_t reads = 0;
    while (buffer.wants_more()) {
        buffer.append(step);
        ++reads;
    }
    // 128 reads for 8,388,608 bytes make each step 65,536 bytes.
    EXPECT_EQ(reads, 128u);
    EXPECT_EQ(buffer.size(), 8'388'608u);

    // A file larger than the limit is read in full steps up to 8,388,608 bytes; a character
    // cut there becomes U+FFFD.
    std::string file = "1\n00:00:01,000 --> 00:00:02,000\n";
    // Leaves room for one more byte below the limit, so only the first of the euro sign's three
    // bytes is read.
    file.resize(8'388'607, 'x');
    file += "\xE2\x82\xAC tail\n";
    // 10 << 20 is 10,485,760 bytes, exactly 160 steps. The loop below takes a full step each time,
    // so the size must be a multiple of read_step or the last span could run past the string.
    file.resize(10 << 20, ' ');
    SubtitleFileBuffer big;
    for (size_t at = 0; big.wants_more() && at < file.size(); at += SubtitleFileBuffer::read_step)
        big.append(std::span(reinterpret_cast<const uint8_t*>(file.data()) + at, SubtitleFileBuffer::read_step));
    const auto big_cues = big.parse();
    ASSERT_EQ(big_cues.size(), 1u);
    EXPECT_TRUE(big_cues[0].text.ends_with("xx\xEF\xBF\xBD"));

    // Windows-1252 bytes outside ASCII become U+FFFD.
    SubtitleFileBuffer latin;
    // A lone E9 byte followed by a newline is not valid UTF-8, so that byte alone is replaced and
    // the text before it stays.
    const std::string text = "1\n00:00:01,000 --> 00:00:02,000\ncaf\xE9\n";
    latin.append(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
    const auto cues = latin.parse();
    ASSERT_EQ(cues.size(), 1u);
    EXPECT_EQ(cues[0].text, "caf\xEF\xBF\xBD");
}

}  // namespace
}  // namespace kwz::subs
