/*
 * Checks how the host picks a fallback font for a character the interface cannot draw. The first
 * tests take the steps apart with no files of their own: the family a locale asks for, the order
 * in which faces are tried, and whether a face maps a character. The SystemFontsScan tests then
 * run those steps together through discover() on a private folder of fonts. An answer there is
 * identified by comparing its bytes with the files in that folder, and the miss count shows when
 * lookups failed.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>

#include "kwz-host-desktop/src/fonts.h"
#include "kwz-ui/src/font_data.h"

namespace kwz::host::system_fonts {
namespace {

namespace fs = std::filesystem;

// The returned lambda owns the map, so the pointers it hands out stay valid as long as that lambda
// lives. A variable set to "" gives an empty string, not nullptr, which the empty LC_ALL case
// needs.
Getenv env(std::map<std::string, std::string> vars) {
    return [vars = std::move(vars)](const char* name) -> const char* {
        const auto it = vars.find(name);
        return it == vars.end() ? nullptr : it->second.c_str();
    };
}

TEST(SystemFonts, PreferredFamilyFromTheLanguage) {
    const struct {
        std::map<std::string, std::string> vars;
        std::optional<std::string> family;
    } cases[] = {
        {{{"LANG", "ja_JP.UTF-8"}}, "Noto Sans CJK JP"},
        {{{"LANG", "ko_KR.UTF-8"}}, "Noto Sans CJK KR"},
        {{{"LANG", "zh_TW.UTF-8"}}, "Noto Sans CJK TC"},
        {{{"LANG", "ZH_HK"}}, "Noto Sans CJK TC"},
        {{{"LANG", "zh-TW"}}, "Noto Sans CJK SC"},  // a hyphen is not the Taiwan form
        {{{"LANG", "zh_CN.UTF-8"}}, "Noto Sans CJK SC"},
        {{{"LANG", "zh"}}, "Noto Sans CJK SC"},
        {{{"LANG", "C"}}, std::nullopt},
        {{{"LANG", "en_GB.UTF-8"}}, std::nullopt},
        {{}, std::nullopt},
        {{{"LC_ALL", "ko_KR"}, {"LANG", "ja_JP"}}, "Noto Sans CJK KR"},
        {{{"LC_ALL", ""}, {"LC_MESSAGES", "ja"}, {"LANG", "ko"}}, "Noto Sans CJK JP"},  // empty is skipped
        {{{"LC_ALL", "zh\xff"}, {"LANG", "ja"}}, "Noto Sans CJK JP"},                   // invalid UTF-8 too
    };
    for (const auto& k : cases) EXPECT_EQ(preferred_family(env(k.vars)), k.family) << testing::PrintToString(k.vars);
}

// A face that passes the filter unless an argument spoils it. FaceInfo is filled by position, so a
// change in its field order must be followed here.
FaceInfo face(std::string family, int weight = 400, bool upright = true, bool mono = false) {
    return FaceInfo{{std::move(family)}, upright, weight, true, mono, "", 0};
}

TEST(SystemFonts, CandidateOrder) {
    std::vector<FaceInfo> faces = {
        face("Some Sans"),                              // 0: second pass
        face("Noto Sans CJK SC"),                       // 1
        face("Noto Sans CJK JP", 700),                  // 2: bold only: never (over 500)
        face("Noto Sans CJK JP"),                       // 3
        face("Noto Sans CJK JP", 400, false),           // 4: italic: never
        face("Plain Mono", 400, true, true),            // 5: monospaced: never
        face("Medium Sans", 500),                       // 6: second pass
        face("Arial"),                                  // 7: last listed family
    };
    // Unusual width alone does not exclude a face: 6 still comes last in both orders below.
    faces[6].normal_stretch = false;
    EXPECT_EQ(candidate_order(faces, std::nullopt), (std::vector<size_t>{3, 1, 7, 0, 6}));
    // The preferred family moves to the front and the rest keep their order: 3, 1, 7 becomes 1, 3,
    // 7.
    EXPECT_EQ(candidate_order(faces, "Noto Sans CJK SC"), (std::vector<size_t>{1, 3, 7, 0, 6}));
    // The second pass stops after 401 faces.
    std::vector<FaceInfo> many(500, face("Other"));
    EXPECT_EQ(candidate_order(many, std::nullopt).size(), 401u);
}

TEST(SystemFonts, FaceCoversCharReadsUnicodeMaps) {
    const CharMaps maps;
    const auto noto = ui::builtin_font_bytes(ui::BuiltinFont::NotoSansRegular);
    const auto mono = ui::builtin_font_bytes(ui::BuiltinFont::JetBrainsMonoRegular);
    // The same bytes say yes to one character and no to the next, so the refusal comes from the
    // map and not from a font that failed to parse.
    EXPECT_TRUE(maps.face_covers_char(U'ж', 0, noto));
    EXPECT_FALSE(maps.face_covers_char(U'A', 0, noto));
    EXPECT_TRUE(maps.face_covers_char(U'A', 0, mono));
    EXPECT_FALSE(maps.face_covers_char(U'A', 1, mono));  // no second face
    // Starts with the TrueType version number but ends after 7 bytes, short of the 12-byte header:
    // a cut-off font must give false, as must no bytes at all.
    const std::vector<uint8_t> junk = {0, 1, 0, 0, 9, 9, 9};
    EXPECT_FALSE(maps.face_covers_char(U'A', 0, junk));
    EXPECT_FALSE(maps.face_covers_char(U'A', 0, {}));
}

class SystemFontsScan : public ::testing::Test {
protected:
    // Works on a copy because one test deletes the folder. The process id keeps test programs
    // running side by side apart. copy_file fails on an existing target, so TearDown has to empty
    // the place for the next test.
    void SetUp() override {
        dir_ = fs::path(testing::TempDir()) / ("kwz-fonts-" + std::to_string(::getpid()));
        fs::create_directories(dir_);
        for (const auto& entry : fs::directory_iterator(fs::path(KWZ_TEST_DATA) / "fonts")) {
            if (entry.path().extension() != ".sh") fs::copy_file(entry.path(), dir_ / entry.path().filename());
        }
    }
    void TearDown() override { fs::remove_all(dir_); }

    // The second folder does not exist, so every scan also has to get past a missing one.
    SystemFonts fonts(std::map<std::string, std::string> vars) {
        return SystemFonts(Sources{false, {dir_.string(), (dir_ / "missing").string()}, env(std::move(vars))});
    }
    // Finds the source file by content; "" means no match. It reads dir_, so call it before the
    // folder is removed.
    std::string file_of(const ui::FontFile& f) {
        for (const auto& entry : fs::directory_iterator(dir_)) {
            std::ifstream in(entry.path(), std::ios::binary);
            const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
            if (bytes == f.bytes) return entry.path().filename().string();
        }
        return "";
    }

    fs::path dir_;
};

// The file names run opposite to the listed order, so the second half cannot pass by taking files
// alphabetically.
TEST_F(SystemFontsScan, PreferredFamilyWinsOverEarlierFaces) {
    SystemFonts chinese = fonts({{"LANG", "zh_CN.UTF-8"}});
    const auto sc = chinese.discover(U'中');
    ASSERT_TRUE(sc);
    EXPECT_EQ(file_of(*sc), "a_sc.ttf");
    SystemFonts plain = fonts({{"LANG", "C"}});
    const auto jp = plain.discover(U'中');
    ASSERT_TRUE(jp);
    EXPECT_EQ(file_of(*jp), "b_jp.ttf");  // the listed order puts JP before SC
}

TEST_F(SystemFontsScan, CollectionFacesAnswerWithTheirIndex) {
    SystemFonts sys = fonts({});
    const auto beta = sys.discover(U'\u263A');
    ASSERT_TRUE(beta);
    EXPECT_EQ(file_of(*beta), "e_pair.ttc");
    // Index 1 is the collection's second face; without it a reader of the same bytes would open
    // the first.
    EXPECT_EQ(beta->face_index, 1u);
    // The answer parses in the interface's font set and draws the character.
    ui::FontSet set = ui::FontSet::load();
    // The lambda keeps its own copy of the font and gives it for whatever character is asked.
    set.set_fallback([f = *beta](char32_t) { return std::optional<ui::FontFile>(f); });
    EXPECT_TRUE(set.glyph(ui::face_regular, U'\u263A', 16).covered);
}

TEST_F(SystemFontsScan, BoldAndMonospacedFacesAreNeverCandidates) {
    SystemFonts sys = fonts({{"LANG", "ko_KR"}});
    EXPECT_FALSE(sys.discover(U'\uAC00'));  // only the bold face has it
    EXPECT_FALSE(sys.discover(U'\u2603'));  // only the monospaced face has it
    // The database counts faces before the filter: 6, less the bold and the monospaced one, leaves
    // 4 candidates.
    EXPECT_EQ(sys.database().size(), 6u);
    EXPECT_EQ(sys.candidates().size(), 4u);
    EXPECT_EQ(sys.misses(), 2u);
}

TEST_F(SystemFontsScan, StopsLookingAfterTwentyFourMisses) {
    SystemFonts sys = fonts({});
    // Each step asks for a different character, so the misses add up to exactly miss_limit before
    // the folder goes.
    for (char32_t c = 0x10000; c < 0x10000 + miss_limit; ++c) EXPECT_FALSE(sys.discover(c));
    // From here on no file is touched: even a character a face has gets nothing.
    fs::remove_all(dir_);
    EXPECT_FALSE(sys.discover(U'中'));
    // The refused lookup is not counted as a further miss.
    EXPECT_EQ(sys.misses(), miss_limit);
}

}  // namespace
}  // namespace kwz::host::system_fonts
