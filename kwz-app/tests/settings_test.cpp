/*
 * Pins down the text form of two records, settings and setup state, by comparing written text with
 * exact strings and parsed text with expected values. Each record opens with a header line ending
 * in version 1; empty text or version 2 gives no record at all. Because the strings are spelled
 * out, a changed key, order or default fails here even when writer and parser still agree with
 * each other.
 */
#include <gtest/gtest.h>

#include "kwz-app/src/settings.h"

namespace kwz::app {
namespace {

TEST(AppSettingsRecord, DefaultsWrittenAndReadBack) {
    const std::string text = AppSettings{}.to_text();
    EXPECT_EQ(text,
              "kwz-app-settings 1\nauto_check=0\nlast_check=0\nskipped=\nintegration=ask\ndefault_player=ask\n"
              "tooltips=1\nviz_cycle=0\nviz_random=0\nviz_secs=60\nhistory_paused=0\n");
    EXPECT_EQ(AppSettings::parse(text), AppSettings{});

    AppSettings changed;
    changed.skipped = "1.2\n.3\r";
    changed.last_check = -5;
    changed.integration = OfferState::Done;
    changed.default_player = OfferState::Never;
    changed.viz_secs = 300;
    changed.tooltips = false;
    auto back = AppSettings::parse(changed.to_text());
    ASSERT_TRUE(back);
    EXPECT_EQ(back->skipped, "1.2.3");  // line breaks are dropped on writing
    // Puts the raw text back, since "1.2\n.3\r" returned as "1.2.3"; the comparison below then
    // covers the other fields.
    back->skipped = changed.skipped;
    EXPECT_EQ(*back, changed);
}

TEST(AppSettingsRecord, EachBadValueFallsBackAlone) {
    const struct {
        std::string lines;
        AppSettings expected;
    } cases[] = {
        {"viz_secs=+30", {.viz_secs = 30}},
        {"viz_secs=45", {}},
        {"viz_secs=70000", {}},
        {"viz_secs=-15", {}},
        {"viz_secs=", {}},
        {"tooltips=no", {}},
        {"tooltips=0", {.tooltips = false}},
        {"viz_cycle=true", {}},
        {"  auto_check  =  1  ", {.auto_check = true}},
        {"last_check=+17\r", {.last_check = 17}},
        {"last_check=99999999999999999999", {}},
        {"integration=Done", {}},
        {"viz_random=1\nviz_random=0", {}},  // a later line overrides
        {"history_paused=1\nunknown=3\nno equals sign", {.history_paused = true}},
    };
    // Fields a case leaves out keep their defaults, so viz_secs=45 must give 60, not 45 or the
    // nearest accepted value.
    for (const auto& c : cases) EXPECT_EQ(AppSettings::parse("kwz-app-settings 1\n" + c.lines), c.expected) << c.lines;
    EXPECT_EQ(AppSettings::parse("kwz-app-settings 2\nauto_check=1\n"), std::nullopt);
    EXPECT_EQ(AppSettings::parse(""), std::nullopt);
    EXPECT_TRUE(AppSettings::parse("  kwz-app-settings 1  \r\n"));
}

TEST(SetupRecord, ParseAndWrite) {
    const auto bare = SetupState::parse("kwz-setup 1");
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->face, Face::NotStated);
    EXPECT_FALSE(bare->folders_done);
    EXPECT_TRUE(bare->loaded);
    EXPECT_FALSE(bare->first_run);

    // An unrecognised face reads as Library, whereas a missing face line stays NotStated.
    const auto read = SetupState::parse("kwz-setup 1\r\nface=Player\nfolders=done\nfolders=todo\n");
    ASSERT_TRUE(read);
    EXPECT_EQ(read->face, Face::Library);  // the comparison is exact
    EXPECT_TRUE(read->folders_done);       // "todo" does not undo "done"

    EXPECT_EQ(SetupState::parse("kwz-setup 1\nface=player")->face, Face::Player);
    EXPECT_EQ(SetupState::parse(""), std::nullopt);
    EXPECT_EQ(SetupState::parse("kwz-setup 2\n"), std::nullopt);

    EXPECT_EQ((SetupState{.face = Face::Player, .folders_done = true}).to_text(),
              "kwz-setup 1\nface=player\nfolders=done\n");
    // NotStated does not survive a round trip: it is written as library and would be read back as
    // Library.
    EXPECT_EQ((SetupState{.face = Face::NotStated}).to_text(), "kwz-setup 1\nface=library\nfolders=todo\n");
}

}  // namespace
}  // namespace kwz::app
