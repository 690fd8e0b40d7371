/*
 * Checks playlists in both directions: entries written as M3U8 and PLS text, either format parsed
 * back into entries, and an entry turned into a path. The writer tests compare whole strings, so
 * key order, spacing and line ends are part of what they fix. parse is given nothing but the text
 * and has to tell the formats apart by how it starts. Resolving is a separate step, so the reader
 * tests expect file URLs still percent-encoded.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "kwz-player/src/listfile.h"

namespace kwz::player {
namespace {

using listfile::parse;
using std::nullopt;

// Three shapes of entry: complete, a bare path, and a title without a duration. The CR and the LF
// in the last title each become a space, hence the two spaces in the expected text.
const std::vector<ListEntry> example = {
    {183.4, "C:\\Music\\a.mp3", "Artist - Song"},
    {nullopt, "D:\\b.flac", nullopt},
    {nullopt, "x.ogg", "Two\r\nLines"},
};

TEST(ListFileWrite, ExampleListByteForByte) {
    // An entry with neither duration nor title gets no #EXTINF line; a title alone still needs
    // one, with -1 as its duration.
    EXPECT_EQ(listfile::write_m3u8(example),
              "#EXTM3U\n"
              "#EXTINF:183,Artist - Song\n"
              "C:\\Music\\a.mp3\n"
              "D:\\b.flac\n"
              "#EXTINF:-1,Two  Lines\n"
              "x.ogg\n");
    // PLS states a length even when it is unknown, as -1, but leaves out the Title key when there
    // is no title.
    EXPECT_EQ(listfile::write_pls(example),
              "[playlist]\n"
              "File1=C:\\Music\\a.mp3\n"
              "Title1=Artist - Song\n"
              "Length1=183\n"
              "File2=D:\\b.flac\n"
              "Length2=-1\n"
              "File3=x.ogg\n"
              "Title3=Two  Lines\n"
              "Length3=-1\n"
              "NumberOfEntries=3\n"
              "Version=2\n");
    EXPECT_EQ(listfile::write_m3u8({}), "#EXTM3U\n");
    EXPECT_EQ(listfile::write_pls({}), "[playlist]\nNumberOfEntries=0\nVersion=2\n");
}

TEST(ListFileWrite, WholeSecondsAndLineBreaksInPaths) {
    const double inf = std::numeric_limits<double>::infinity();
    // The finite values fit adding 0.5 and dropping the fraction: 183.5 gives 184, and -3.0
    // becomes -2.5 and then -2. NaN is written as 0, and values beyond a 64-bit integer stop at
    // its limits.
    const struct {
        std::optional<double> duration;
        const char* written;
    } cases[] = {
        {183.5, "184"}, {0.0, "0"}, {-0.4, "0"}, {-3.0, "-2"}, {std::nan(""), "0"},
        {1e300, "9223372036854775807"}, {-inf, "-9223372036854775808"},
    };
    for (const auto& c : cases) {
        const std::vector<ListEntry> one = {{c.duration, "a\nb", nullopt}};
        EXPECT_EQ(listfile::write_m3u8(one), std::string("#EXTM3U\n#EXTINF:") + c.written + ",\na b\n");
        EXPECT_EQ(listfile::write_pls(one),
                  std::string("[playlist]\nFile1=a b\nLength1=") + c.written + "\nNumberOfEntries=1\nVersion=2\n");
    }
}

TEST(ListFileRead, RoundTripsThroughBothFormats) {
    // Durations here are whole seconds because writing rounds them, and a fraction would not come
    // back. A missing one travels as -1 or as no line and must read as missing again, while 0.0
    // stays a known duration.
    const std::vector<ListEntry> written = {
        {nullopt, "/music/x.mp3", "Title, with, commas"},
        {42.0, "rel/y.flac", nullopt},
        {nullopt, "C:\\z.ogg", nullopt},
        {0.0, "https://radio.example/stream", "  padded  "},
        {nullopt, "caf\xC3\xA9.mp3", "caf\xC3\xA9"},
    };
    std::vector<ListEntry> expected = written;
    expected[3].title = "padded";  // the readers trim
    EXPECT_EQ(parse(listfile::write_m3u8(written)), expected);
    EXPECT_EQ(parse(listfile::write_pls(written)), expected);
}

TEST(ListFileRead, FormatChoice) {
    // A byte order mark and blank lines may stand before the PLS header, whose case does not
    // matter.
    EXPECT_EQ(parse("\xEF\xBB\xBF\r\n \t\n[PlayList]\nFile1=a\n"), (std::vector<ListEntry>{{nullopt, "a", nullopt}}));
    // Only the start counts: here "[playlist]" is an M3U entry line.
    EXPECT_EQ(parse("#EXTM3U\n[playlist]\nFile1=a\n"),
              (std::vector<ListEntry>{{nullopt, "[playlist]", nullopt}, {nullopt, "File1=a", nullopt}}));
    EXPECT_TRUE(parse("").empty());
    EXPECT_EQ(parse("[playlist").size(), 1u);  // too short for PLS: an M3U entry
}

TEST(ListFileRead, M3u) {
    const auto entries = parse(
        "\xEF\xBB\xBF#EXTM3U\r\n"
        "#EXTINF:123 tvg-id=abc,Name\r\n"
        "  /a.mp3  \r\n"
        "#EXTINF:abc,Name2\n"
        "b.mp3\n"
        "#extinf:5,x\n"
        "c.mp3\n"
        "#EXTINF:1,first\n"
        "#EXTINF:2,second\n"
        "#EXTGRP:Rock\n"
        "d.mp3\n"
        "#EXTINF:-1,  \n"
        "e.mp3\n"
        "#EXTINF:7.5\n"
        "f.mp3\n"
        "#EXTINF:\n"
        "file:///g%20h.mp3\n"
        "#EXTINF:1e999,inf\n"
        "i.mp3\n"
        "#EXTINF:9,dropped at the end\n");
    // An #EXTINF line waits for the next path: of two in a row the later wins, #EXTGRP in between
    // does not clear it, and one with no path after it is dropped. Lowercase #extinf counts as a
    // plain comment, so c.mp3 has neither field. A duration that is -1, not a number or too large
    // (1e999) is left empty without losing the title.
    const std::vector<ListEntry> expected = {
        {123.0, "/a.mp3", "Name"},
        {nullopt, "b.mp3", "Name2"},
        {nullopt, "c.mp3", nullopt},
        {2.0, "d.mp3", "second"},
        {nullopt, "e.mp3", nullopt},
        {7.5, "f.mp3", nullopt},
        {nullopt, "file:///g%20h.mp3", nullopt},
        {nullopt, "i.mp3", "inf"},
    };
    EXPECT_EQ(entries, expected);
}

TEST(ListFileRead, Pls) {
    const auto entries = parse(
        "[playlist]\n"
        "File3=c.mp3\n"
        "File1 = a.mp3 \n"
        "Title1=A\n"
        "Length1=10\n"
        "file2=b.mp3\n"
        "TITLE02=B\n"
        "Length2=20\n"
        "Length2=bad\n"
        "Title3=\n"
        "Title5=orphan\n"
        "Length5=5\n"
        "File6=\n"
        "File4294967296=too-big.mp3\n"
        "File1x=junk.mp3\n"
        "1=nameless.mp3\n"
        "Other7=x\n"
        "no equals sign\n"
        "NumberOfEntries=99\n"
        "Version=2\n");
    // Entries follow their numbers, not their lines, and "02" means 2. The later "Length2=bad"
    // replaces 20 with nothing. A number without a non-empty File line yields no entry, 4294967296
    // is one more than 32 bits hold, and NumberOfEntries is not believed.
    const std::vector<ListEntry> expected = {
        {10.0, "a.mp3", "A"},
        {nullopt, "b.mp3", "B"},
        {nullopt, "c.mp3", nullopt},
    };
    EXPECT_EQ(entries, expected);
}

TEST(ListFileRead, LimitsOnHostileLists) {
    std::string m3u;
    for (int i = 0; i <= 100'000; ++i) m3u += "x\n";
    const auto m3u_entries = parse(m3u);
    EXPECT_EQ(m3u_entries.size(), listfile::max_entries);

    std::string pls = "[playlist]\n";
    for (int i = 1; i <= 100'001; ++i) pls += "File" + std::to_string(i) + "=x\n";
    // This comes after the entry limit has been passed, yet must still reach an entry already
    // kept.
    pls += "Title1=still applies\n";
    const auto pls_entries = parse(pls);
    ASSERT_EQ(pls_entries.size(), listfile::max_entries);
    EXPECT_EQ(pls_entries.front().title, "still applies");

    // A 4 MB line: the path is cut to 4,096 bytes, back to the start of a character.
    std::string huge(4095, 'a');
    while (huge.size() < 4'000'000) huge += "\xC3\xA9";
    // The two-byte characters start at offset 4095, so a cut at 4,096 bytes would split the first
    // one; both path and title therefore end at 4,095.
    const auto long_entries = parse("#EXTINF:1," + huge + "\n" + huge + "\n");
    ASSERT_EQ(long_entries.size(), 1u);
    EXPECT_EQ(long_entries[0].path, std::string(4095, 'a'));
    EXPECT_EQ(long_entries[0].title, std::string(4095, 'a'));
}

TEST(ListFileResolve, EntriesToPaths) {
    const struct {
        const char* list;
        const char* entry;
        const char* path;
    } cases[] = {
        {"C:\\Lists\\mix.m3u", "song.mp3", "C:/Lists/song.mp3"},
        {"C:\\Lists\\mix.m3u", "..\\other\\b.mp3", "C:/other/b.mp3"},
        {"C:\\Lists\\mix.m3u", "D:\\x.mp3", "D:\\x.mp3"},
        {"C:\\Lists\\mix.m3u", "scheme://a/b", "scheme://a/b"},
        {"C:\\Lists\\mix.m3u", "\\\\srv\\share\\c.mp3", "\\\\srv\\share\\c.mp3"},
        {"/home/u/lists/a.m3u8", "../music/./x.flac", "/home/u/music/x.flac"},
        {"/a.m3u", "../../x.mp3", "/x.mp3"},
        {"", "a\\b\\..\\c.mp3", "a/c.mp3"},
        {"", "../x.mp3", "../x.mp3"},
        {"", "a/../../x", "../x"},
        {"", "\\a\\..\\..\\x", "/x"},
        {"", "/a/../x", "/a/../x"},
        {"", "", ""},
        {"", "  x.mp3\t", "x.mp3"},
        {"", "c:", "c:"},
        {"", "1:x", "1:x"},
        {"", "my file://x", "my file:/x"},
        {"", "://x", ":/x"},
        {"", "file:///C:/Music/a%20b.mp3", "/C:/Music/a b.mp3"},
        {"", "file://server/share/x.mp3", "server/share/x.mp3"},
        {"", "file://localhost/C:/a%2", "/C:/a%2"},
        {"", "file:///caf%C3%A9%FF", "/caf\xC3\xA9\xEF\xBF\xBD"},
        {"", "FILE:///x", "FILE:///x"},
    };
    for (const auto& c : cases) EXPECT_EQ(listfile::resolve_entry(c.list, c.entry), c.path) << c.entry;
}

}  // namespace
}  // namespace kwz::player
