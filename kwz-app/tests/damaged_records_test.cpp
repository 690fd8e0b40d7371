// Records of the data folder that their readers refuse: each is copied aside before anything
// replaces it and named on the status line, all of a start's in one notice.
#include <gtest/gtest.h>

#include "kwz-app/tests/app_support.h"
#include "kwz-host-desktop/tests/test_support.h"

namespace kwz::app {
namespace {

namespace fs = std::filesystem;
namespace test = host::test;

bool says(const App& app, const std::string& part) { return app.ui.status.value_or("").find(part) != std::string::npos; }

struct StoredRecord {
    const char* key;
    std::string bytes;
    std::string told;  // what the status line says of it, up to the name of its copy
};

// Stores the records, starts the program on them and expects each copied aside and told.
App start_on(Fixture& f, std::span<const StoredRecord> records) {
    for (const auto& r : records) test::write_text(f.dir / host::storage::key_file_name(r.key), r.bytes);
    App app = make_app();
    f.run(app, std::chrono::milliseconds(100));
    app.finish_library_writes(*f.host);  // what it wrote whole, on a thread of its own
    for (const auto& r : records) {
        SCOPED_TRACE(r.key);
        const fs::path copy = f.dir / (host::storage::key_file_name(r.key) + ".bad");
        EXPECT_EQ(test::read_text(copy), r.bytes);
        EXPECT_TRUE(says(app, r.told + "; its copy is " + copy.string() + ")")) << app.ui.status.value_or("");
    }
    return app;
}

TEST(DamagedRecords, SettingsRecordsAreKeptAsideAndToldTogether) {
    Fixture f;
    const StoredRecord records[] = {
        {"settings/setup", "kwz-setup 2\nface=player\n", "first-run record (the program started as on a first run"},
        {"settings/app", "kwz-app-settings 1\ntooltips=\xff\n", "settings (the defaults are used"},
        {"settings/audio", "", "audio settings (the defaults are used"},
        {"settings/theme", "kwz-theme 1\n", "theme (the built-in theme is used"},
    };
    const App app = start_on(f, records);
    EXPECT_TRUE(app.setup.first_run);
    EXPECT_TRUE(app.settings.tooltips);
    EXPECT_TRUE(app.ui.status->starts_with("Data files were damaged: ")) << *app.ui.status;
    // Once kept aside, a record reads as absent: the first-run record is written anew at
    // once, the others when they change.
    EXPECT_TRUE(SetupState::parse(f.stored("settings/setup")));
    for (const char* key : {"settings/app", "settings/audio", "settings/theme"}) EXPECT_EQ(f.stored(key), "<none>");

    // Damaged again: a second copy, the first kept; the next start tells only of this one.
    f.store("settings/setup", "kwz-setup 3\n");
    App again = make_app();
    f.run(again, std::chrono::milliseconds(100));
    EXPECT_EQ(test::read_text(f.dir / "settings%2fsetup.bin.bad"), records[0].bytes);
    EXPECT_EQ(test::read_text(f.dir / "settings%2fsetup.bin.bad2"), "kwz-setup 3\n");
    EXPECT_EQ(again.ui.status, "A data file was damaged: first-run record (the program started as on a first run; "
                               "its copy is " + (f.dir / "settings%2fsetup.bin.bad2").string() + ")");
}

// A settings record cut short (its last line without its line feed) keeps what it still holds,
// the lost values at their defaults (a value cut short too: "-1" of "-18" is not read); a copy is kept aside and told, and the record is written
// whole, so the next start finds nothing to tell.
TEST(DamagedRecords, IncompleteSettingsRecordsAreKeptAsideAndWrittenWhole) {
    Fixture f;
    const std::string cut = " (it is incomplete; the values it lacks are at their defaults";
    const StoredRecord records[] = {
        {"settings/audio", "kwz-audio-settings 1\ncrossfade=1\ncrossfade_secs=7\nauto_level=1\ntarget_lufs=-1",
         "audio settings" + cut},
        {"settings/app", "kwz-app-settings 1\nauto_check=1\nlast_check=12\nskipped=2.0\nintegr", "settings" + cut},
        {"settings/setup", "kwz-setup 1\nface=player\nfolders=do", "first-run record" + cut},
    };
    const App app = start_on(f, records);
    EXPECT_EQ(app.audio_settings, (player::AudioSettings{.crossfade = true, .auto_level = true, .crossfade_secs = 7}));
    EXPECT_EQ(app.settings, (AppSettings{.skipped = "2.0", .last_check = 12, .auto_check = true}));
    EXPECT_FALSE(app.setup.first_run);
    EXPECT_EQ(f.stored("settings/audio"), app.audio_settings.text());
    EXPECT_EQ(f.stored("settings/app"), app.settings.to_text());

    // Whole records, in the writer's form or with carriage returns and an unknown key.
    f.store("settings/audio", "kwz-audio-settings 1\r\nlevel_mode=album\r\ncrossfade=on\r\ncrossfade_secs=7\r\n"
                              "auto_level=0\r\ntarget_lufs=-14\r\nnew_key=1\r\n");
    App again = make_app();
    f.run(again, std::chrono::milliseconds(100));
    EXPECT_EQ(again.audio_settings.crossfade_secs, 7);
    EXPECT_FALSE(says(again, "damaged")) << *again.ui.status;
    for (const auto& r : records) EXPECT_FALSE(fs::exists(f.dir / (host::storage::key_file_name(r.key) + ".bad2")));
}

// A value its reader does not take ("7x" for a number, "maybe" for a switch) is damage the
// record can tell: the record is kept aside and told, naming the keys, those values at their
// defaults, and written whole. A number out of its range, a switch read its own way and an
// unknown key are no damage.
TEST(DamagedRecords, ValuesThatDoNotReadAreKeptAsideAndTold) {
    Fixture f;
    const StoredRecord records[] = {
        {"settings/audio",
         "kwz-audio-settings 1\ncrossfade=1\ncrossfade_secs=7x\nauto_level=maybe\ntarget_lufs=-20\nlevel_mode=album\n",
         "audio settings (the values of crossfade_secs and auto_level do not read, so they are at their defaults"},
        {"settings/app", "kwz-app-settings 1\nlast_check=soon\nviz_secs=30\ntooltips=0\n",
         "settings (the value of last_check does not read, so it is at its default"},
    };
    const App app = start_on(f, records);
    EXPECT_EQ(app.audio_settings,
              (player::AudioSettings{.crossfade = true, .level_mode = player::LevelMode::Album, .target_lufs = -20}));
    EXPECT_EQ(app.settings, (AppSettings{.viz_secs = 30, .tooltips = false}));
    EXPECT_EQ(f.stored("settings/audio"), app.audio_settings.text());
    EXPECT_EQ(f.stored("settings/app"), app.settings.to_text());

    f.store("settings/audio", "kwz-audio-settings 1\ncrossfade=on\ncrossfade_secs=20\nauto_level=true\nnew_key=x\n");
    f.store("settings/app", "kwz-app-settings 1\nviz_secs=45\ntooltips=no\nlast_check=-3\nnew_key=x\n");
    App again = make_app();
    f.run(again, std::chrono::milliseconds(100));
    EXPECT_EQ(again.audio_settings, (player::AudioSettings{.crossfade = true, .auto_level = true, .crossfade_secs = 10}));
    EXPECT_EQ(again.settings, (AppSettings{.last_check = -3}));
    EXPECT_FALSE(says(again, "damaged")) << again.ui.status.value_or("");
    for (const auto& r : records) EXPECT_FALSE(fs::exists(f.dir / (host::storage::key_file_name(r.key) + ".bad2")));
}

// A record written before its newest key was added reads with that key at its default and is
// no damaged file: nothing is told, kept aside or written.
TEST(DamagedRecords, ARecordWithoutItsNewestKeyIsNoDamage) {
    Fixture f;
    // A record as its writer writes it today, less its last line.
    const auto older = [](std::string text) {
        text.pop_back();
        return text.substr(0, text.rfind('\n') + 1);
    };
    const player::AudioSettings audio{.crossfade = true, .level_mode = player::LevelMode::Album, .crossfade_secs = 7};
    const AppSettings settings{.last_check = 12, .viz_secs = 30, .auto_check = true, .history_paused = true};
    const std::pair<const char*, std::string> records[] = {
        {"settings/audio", older(audio.text())},
        {"settings/app", older(settings.to_text())},
        {"settings/setup", "kwz-setup 1\nface=player\n"},
    };
    for (const auto& [key, text] : records) f.store(key, text);
    App app = make_app();
    f.run(app, std::chrono::milliseconds(100));
    EXPECT_EQ(app.audio_settings, (player::AudioSettings{.crossfade = true, .crossfade_secs = 7}));
    EXPECT_EQ(app.settings, (AppSettings{.last_check = 12, .viz_secs = 30, .auto_check = true}));
    EXPECT_FALSE(app.setup.first_run);
    EXPECT_FALSE(says(app, "damaged")) << *app.ui.status;
    for (const auto& [key, text] : records) {
        EXPECT_FALSE(fs::exists(f.dir / (host::storage::key_file_name(key) + ".bad"))) << key;
        if (std::string_view(key) != "settings/setup") {
            EXPECT_EQ(f.stored(key), text) << key;
        }
    }
}

// A damaged record with no place left for a copy is never written over, the settings saved
// by a change included.
TEST(DamagedRecords, ARecordThatCannotBeKeptAsideIsLeftAlone) {
    Fixture f;
    f.store("settings/app", "not settings");
    for (int n = 1; n <= host::storage::max_kept_copies; ++n)
        fs::create_directory(f.dir / ("settings%2fapp.bin.bad" + (n == 1 ? std::string() : std::to_string(n))));
    App app = make_app();
    f.run(app, std::chrono::milliseconds(100));
    EXPECT_TRUE(says(app, "settings (the defaults are used; it could not be copied aside")) << *app.ui.status;
    app.settings.tooltips = false;
    app.save_app_settings(*f.host);
    EXPECT_EQ(f.stored("settings/app"), "not settings");
}

// The playing position and an item's resume position, refused, are kept before the next save
// replaces them.
TEST(DamagedRecords, PositionsAreKeptAsideBeforeTheyAreReplaced) {
    Fixture f;
    write_sine_wav(f.file("a.wav"), 20);
    write_sine_wav(f.file("b.wav"), 20);
    const auto queue = SavedQueue{{{"a", f.file("a.wav").string(), std::nullopt}}, 0}.encode();
    f.store("library/queue", std::string(queue.begin(), queue.end()));
    f.store("session/position", "short");
    f.store("resume:b.wav", "bad");
    App app = make_app();
    ASSERT_TRUE(f.run_until(app, PlaybackState::Paused));
    EXPECT_EQ(test::read_text(f.dir / "session%2fposition.bin.bad"), "short");
    EXPECT_TRUE(says(app, "playing position (the item starts at its beginning; its copy is ")) << *app.ui.status;
    app.finish_queue_save(*f.host);
    EXPECT_TRUE(SavedPosition::decode(host::storage::read_key(f.host->storage, "session/position").value()));

    f.play(app, f.file("b.wav"));
    ASSERT_TRUE(f.run_until(app, PlaybackState::Playing));
    f.run(app, std::chrono::milliseconds(100));
    EXPECT_EQ(test::read_text(f.dir / "resume%3ab%2ewav.bin.bad"), "bad");
    EXPECT_TRUE(says(app, "resume position (the item starts at its beginning; its copy is ")) << *app.ui.status;
}

}  // namespace
}  // namespace kwz::app
