// The library commands on a small library: their status texts, the host requests they
// leave and the storage keys they write.
#include <gtest/gtest.h>

#include "kwz-app/src/library_commands.h"
#include "kwz-app/tests/library_support.h"
#include "kwz-library/src/persist/persist.h"
#include "kwz-ui/src/lib_ui/library_action.h"
#include "testkit/shell.h"

namespace kwz::app {
namespace {

namespace act = ui::library_action;

// An app over a small library of 16 tracks in two folders. Tracks 13 to 15 form the album Three,
// track 16 is the album One and another twelve form Twelve; the ids and counts expected in the
// tests rest on this.
struct CommandsFixture : ::testing::Test {
    CommandsFixture() { fill_library(f, app); }
    // Runs the command directly, without input or a frame, so status texts and host requests can
    // be read as soon as it returns. What the command leaves to a later frame or to a writing
    // thread has to be waited for separately.
    void run(const UiCommand& c) { app.run_library_command(*f.host, c, f.us()); }
    std::string status() const { return app.ui.status.value_or("<none>"); }
    // Copies the requests of one type in the order they were made. They stay in the app, so counts
    // add up over a test until host_requests is cleared.
    template <typename R>
    std::vector<R> requests() const {
        std::vector<R> out;
        for (const auto& r : app.host_requests)
            if (const R* x = std::get_if<R>(&r)) out.push_back(*x);
        return out;
    }
    // Makes the playlist without a command and clears the dirty mark this leaves, so that a later
    // save has to come from the command being tested.
    uint32_t playlist(std::string_view name) {
        const uint32_t id = app.library.create_playlist(name);
        app.library.playlists_dirty = false;
        return id;
    }
    Fixture f;
    App app = make_app();
};

TEST_F(CommandsFixture, PlaylistCommandsWriteTheirKey) {
    const uint32_t mix = playlist("Mix");
    // In these items a first value of 2 names an album and 0 a single track; the second value is
    // its id.
    run(act::add_to_playlist(mix, {2, album_id(app, "One"), 0}));
    EXPECT_EQ(status(), "Added 1 track to Mix");
    EXPECT_NE(f.stored(app, "library/playlists"), "<none>");
    run(act::add_to_playlist(mix, {2, album_id(app, "Three"), 0}));
    EXPECT_EQ(status(), "Added 3 tracks to Mix");
    run(act::add_to_playlist(999, {7, 0, 0}));  // no favourites, no playlist
    // No playlist has the id 999, so the name is empty and the text ends after the blank.
    EXPECT_EQ(status(), "Added 0 tracks to ");

    // The list is 16, 13, 14, 15 here; moving position 1 by -1 puts 13 before 16.
    run(act::move_playlist_entry(-1, mix, 1));
    EXPECT_EQ(app.library.playlists.front().track_ids(), (std::vector<uint32_t>{13, 16, 14, 15}));
    // Entries are removed by position, not by track id: position 0 holds track 13.
    run(act::remove_playlist_entry(mix, 0));
    EXPECT_EQ(app.library.playlists.front().track_ids(), (std::vector<uint32_t>{16, 14, 15}));
    library::Library stored;
    // The playlists may still be on their way to storage from another thread, so the writes must
    // be finished before the key is read. Decoding the bytes into a fresh library then shows what
    // a next start would load.
    app.finish_library_writes(*f.host);
    const auto bytes = host::storage::read_key(f.host->storage, "library/playlists");
    ASSERT_TRUE(bytes && library::load_playlists(stored, *bytes));
    EXPECT_EQ(stored.playlists.front().entries.size(), 3u);

    // The playlist's own page is opened first to show that deleting it closes the page, which
    // would otherwise point at an id that no longer exists.
    app.ui.open_detail(uint32_t(ui::DetailKind::Playlist), mix);
    run(act::delete_playlist(mix));
    EXPECT_EQ(status(), "Deleted Mix");
    EXPECT_TRUE(app.library.playlists.empty());
    EXPECT_FALSE(app.ui.detail.open());
    f.store("library/playlists", "");
    run(act::delete_playlist(mix));  // nothing left, still saved
    EXPECT_EQ(status(), "Deleted ");
    EXPECT_NE(f.stored(app, "library/playlists"), "<none>");
}

// Answers wait in prompt_answers until a frame applies them in order. Each one carries its own
// copy of the prompt, so the second prompt, opened before the first answer is applied, does not
// change which tracks the first playlist gets.
TEST_F(CommandsFixture, PromptsAndTheirAnswers) {
    run(act::new_playlist_from({2, album_id(app, "Three"), 0}));
    ASSERT_TRUE(app.ui.playlist_prompt);
    EXPECT_FALSE(app.ui.playlist_prompt->rename);
    app.ui.prompt_answers.push_back({*app.ui.playlist_prompt});
    app.ui.prompt_answers.back().prompt.text = "Trio";
    run(act::new_empty_playlist());
    // The empty playlist's prompt must not inherit the album left pending by the prompt before it.
    EXPECT_EQ(app.ui.playlist_prompt->pending.kind, ui::no_item_kind);
    app.ui.prompt_answers.push_back({*app.ui.playlist_prompt});
    app.ui.prompt_answers.back().prompt.text = "Empty";
    f.frame(app);
    ASSERT_EQ(app.library.playlists.size(), 2u);
    EXPECT_EQ(app.library.playlists[0].track_ids(), (std::vector<uint32_t>{13, 14, 15}));
    EXPECT_TRUE(app.library.playlists[1].entries.empty());
    run(act::rename_playlist(app.library.playlists[0].id));
    EXPECT_TRUE(app.ui.playlist_prompt->rename);
    // A rename starts from the present name.
    EXPECT_EQ(app.ui.playlist_prompt->text, "Trio");
}

TEST_F(CommandsFixture, FoldersAndDialogs) {
    // The roots have the indices 0 and 1, so 2 names none: the status text is still set, but the
    // host is asked for nothing.
    run(act::rescan_folders(2));
    EXPECT_EQ(status(), "Scanning\u2026");
    EXPECT_TRUE(app.host_requests.empty());
    run(act::rescan_folders(ui::every_root));
    const auto rescans = requests<host::request::RescanLibraryFolder>();
    // One request for each folder, in the order of the roots.
    ASSERT_EQ(rescans.size(), 2u);
    EXPECT_EQ(rescans[1].root, app.library.roots[1].path);
    run(act::add_folder());
    run(act::import_playlist_file());
    EXPECT_EQ(requests<host::request::AddLibraryFolder>().size(), 1u);
    EXPECT_EQ(requests<host::request::ImportPlaylist>().size(), 1u);

    const std::string b = app.library.roots[1].path;
    // An index past the last root removes nothing.
    run(act::remove_folder(5));
    EXPECT_EQ(app.library.roots.size(), 2u);
    run(act::remove_folder(1));
    EXPECT_EQ(status(), "Removed b from the library");
    EXPECT_EQ(app.library.roots.size(), 1u);
    // The second folder held three of the 16 tracks, so 13 remain.
    EXPECT_EQ(app.library.tracks.size(), 13u);
    app.finish_library_writes(*f.host);  // the index is written on a thread of its own
    EXPECT_NE(f.stored(app, "library/index"), "<none>");
}

// Builds the list as the host would once a place is chosen. The content depends on the chosen path
// because entries are written relative to the list's own folder where that is possible.
std::string text_of(const host::request::ExportPlaylist& save, const std::filesystem::path& chosen) {
    const std::vector<uint8_t> bytes = save.content(chosen);
    return std::string(bytes.begin(), bytes.end());
}

// An exported list saved in a folder of its own, beside the music or away from it: each
// entry, resolved from the list's folder, is a file ffprobe reads.
TEST_F(CommandsFixture, ExportedListsNameFilesFromTheirOwnFolder) {
    const uint32_t id = playlist("Mix");
    app.library.add_to_playlist(id, {1, 16});
    // Format 0 is the M3U form and 1 the PLS form; both have to name their files correctly.
    for (const uint8_t format : {0, 1}) {
        run(act::export_playlist_file(format, id));
        const auto save = requests<host::request::ExportPlaylist>().back();
        // The last folder shares nothing with the music below the root.
        const std::filesystem::path away = "/sonderquay-no-such-folder/lists";
        // The same request is asked for its content once per folder, so nothing of one folder's
        // paths may carry over to the next. A list in elsewhere/deep has to climb two folders
        // before it reaches the music, while one in away gets absolute paths. That folder need not
        // exist, since only text is made for it.
        for (const std::filesystem::path& folder : {f.file("a/Lists"), f.file("elsewhere/deep"), f.file("a"), away}) {
            if (folder != away) std::filesystem::create_directories(folder);  // the list is saved there
            const std::string text = text_of(save, folder / save.file_name);
            const auto items = player::listfile::parse(text);
            ASSERT_EQ(items.size(), 2u) << text;
            for (const player::ListEntry& item : items) {
                const std::filesystem::path entry(item.path);
                EXPECT_EQ(entry.is_absolute(), folder == away) << item.path;
                const std::filesystem::path file = entry.is_absolute() ? entry : folder / entry;
                // Needs ffprobe on the search path. Its error output is joined to the result, so a
                // file it cannot open shows its message in the failed comparison.
                const std::string probed = testkit::run("ffprobe -v error -show_entries format=format_name -of csv=p=0 '" +
                                                        file.string() + "' 2>&1");
                EXPECT_EQ(probed, "wav\n") << item.path << " from " << folder;
            }
        }
    }
}

TEST_F(CommandsFixture, ExportAndAboutLinksAskToSave) {
    const uint32_t id = playlist("Road/trip: mix ");
    app.library.add_to_playlist(id, {16});
    const std::string before = status();
    run(act::export_playlist_file(1, id));
    auto saves = requests<host::request::ExportPlaylist>();
    ASSERT_EQ(saves.size(), 1u);
    // The slash and the colon each become an underscore and the trailing blank is dropped before
    // the extension of the format is added.
    EXPECT_EQ(saves[0].file_name, "Road_trip_ mix.pls");
    EXPECT_EQ(saves[0].mime_type, "audio/x-scpls");
    EXPECT_TRUE(text_of(saves[0], f.file("list.pls")).starts_with("[playlist]"));
    EXPECT_EQ(status(), before) << "nothing is saved before the save dialog is answered";
    run(act::export_playlist_file(0, id));
    EXPECT_EQ(requests<host::request::ExportPlaylist>().back().mime_type, "audio/x-mpegurl");
    // An unknown playlist leaves no request, so the count stays at the two made above.
    run(act::export_playlist_file(0, 4242));
    EXPECT_EQ(requests<host::request::ExportPlaylist>().size(), 2u);

    app.host_requests.clear();
    for (uint8_t link : {0, 1, 4, 5}) run(act::about_link(link));
    const auto links = requests<host::request::OpenLink>();
    ASSERT_EQ(links.size(), 4u);
    // The links 1 and 4 open the same address; they are the second and third of the four run.
    EXPECT_EQ(links[1].url, links[2].url);
    // The other numbers tried, 255 included, offer the licence text for saving. It travels in the
    // same request type as an exported playlist, with its own name and MIME type.
    for (uint8_t link : {2, 3, 6, 255}) run(act::about_link(link));
    saves = requests<host::request::ExportPlaylist>();
    ASSERT_EQ(saves.size(), 4u);
    EXPECT_EQ(saves[0].file_name, "sonderquay-licenses.md");
    EXPECT_EQ(saves[0].mime_type, "text/markdown");
    EXPECT_TRUE(text_of(saves[0], f.file("licenses.md")).starts_with("# "));
}

TEST(SanitizeFileName, KeepsLettersAndDigitsOfEveryScript) {
    // Spaces, hyphens and underscores stay as well; each other character becomes one underscore,
    // so the final "*?" gives two.
    EXPECT_EQ(sanitize_file_name("Été 東京 ٣-_ a/b\\c:d*?"), "Été 東京 ٣-_ a_b_c_d__");
    // A byte that is not valid UTF-8 is replaced like a forbidden character. The literal is split
    // because the hex escape would otherwise take the b as a further digit.
    EXPECT_EQ(sanitize_file_name(std::string("a\xff" "b")), "a_b");
}

TEST_F(CommandsFixture, Favourites) {
    run(act::toggle_favorite(16));
    EXPECT_EQ(status(), "Added Song 16 to favorites");
    EXPECT_NE(f.stored(app, "library/favorites"), "<none>");
    run(act::toggle_favorite(16));
    EXPECT_EQ(status(), "Removed Song 16 from favorites");
    app.ui.status.reset();
    // The status is cleared first, so that an unknown track setting any text would be noticed.
    run(act::toggle_favorite(999));
    EXPECT_FALSE(app.ui.status);

    const ui::LibraryItem twelve{2, album_id(app, "Twelve"), 0}, three{2, album_id(app, "Three"), 0};
    run(act::favorite_all(twelve));
    EXPECT_EQ(status(), "Added 12 songs to favorites");
    // With all twelve already favourites the same command takes them out again.
    run(act::favorite_all(twelve));
    EXPECT_EQ(status(), "Removed 12 songs from favorites");
    app.library.set_favorite(14, true);
    run(act::favorite_all(three));
    // Track 14 is a favourite already, so the album is completed rather than cleared, and only 13
    // and 15 are counted.
    EXPECT_EQ(status(), "Added 2 songs to favorites");
    app.ui.status.reset();
    run(act::favorite_all({2, 12345, 0}));
    EXPECT_FALSE(app.ui.status);

    // The player's own favourite command goes through the same command.
    app.queue.jump_to(app.queue.push("x", "x", 13));
    app.run_command(*f.host, UiCommand::of(Command::FavoriteCurrent), f.us());
    // Track 13 became a favourite with its album above, so toggling it removes it.
    EXPECT_EQ(status(), "Removed Song 13 from favorites");
}

TEST_F(CommandsFixture, HistorySortAndNothingTags) {
    const auto seq = app.library.record_play(16, 1000, 5000, true);
    ASSERT_TRUE(seq);
    run(act::remove_play(*seq));
    EXPECT_EQ(status(), "Removed from history");
    EXPECT_NE(f.stored(app, "library/history"), "<none>");
    app.ui.status.reset();
    // The play is already gone, so the second removal says nothing.
    run(act::remove_play(*seq));
    EXPECT_FALSE(app.ui.status);

    app.panel_message = "old";
    // This only opens the question; an old panel message is dropped so that it does not appear in
    // the new dialog.
    run(act::ask_clear_history());
    EXPECT_EQ(app.services_dialog, ServicesDialog::ClearHistory);
    EXPECT_FALSE(app.panel_message);

    // A new order makes the old scroll position and the kept layout meaningless, so both are set
    // here to show that sorting discards them.
    app.ui.scroll = 300;
    app.ui.layout.emplace();
    run(act::set_sort(3, false));
    EXPECT_EQ(app.ui.track_sort, 3);
    EXPECT_FALSE(app.ui.track_ascending);
    EXPECT_EQ(app.ui.scroll, 0.0f);
    EXPECT_FALSE(app.ui.layout);

    app.ui.status.reset();
    for (uint8_t tag : {21, 22}) run(UiCommand{tag});
    EXPECT_FALSE(app.ui.status);
    EXPECT_TRUE(app.host_requests.empty());
}

TEST_F(CommandsFixture, VisualizerChoices) {
    app.visualizer.effect = 0;
    // Stepping back from effect 0 must still land on an effect, not on a negative index.
    run(UiCommand::with_step(Command(ui::VisualizerAction::StepEffect), -1));
    EXPECT_EQ(status(), "Sun Ship 3000");
    app.visualizer.scheme = 3;
    run(UiCommand{uint8_t(ui::VisualizerAction::NextColorScheme)});
    EXPECT_EQ(status(), "Shimmer");
    const std::tuple<uint16_t, bool, bool, std::string> cases[] = {
        {90, false, false, "Cycling effects: in turn, every 1 min"},
        {45, true, false, "Cycling effects: random, every 45 s"},
        {45, false, true, "Cycling on, but motion is reduced: effects stay put"},
    };
    // The interval is told in whole minutes from a minute up, so 90 s reads as 1 min and 45 s
    // stays in seconds. Reduced motion changes the text, but the choice is still switched on and
    // saved. Cycling is turned off before each case, as the command toggles it.
    for (const auto& [secs, random, reduced, text] : cases) {
        app.settings.viz_cycle = false;
        app.settings.viz_secs = secs;
        app.settings.viz_random = random;
        app.ui.reduce_motion = reduced;
        run(UiCommand{uint8_t(ui::VisualizerAction::ToggleEffectCycling)});
        EXPECT_EQ(status(), text);
        EXPECT_NE(f.stored(app, "settings/app"), "<none>");
    }
    // The last case left cycling on, so one more toggle ends it.
    run(UiCommand{uint8_t(ui::VisualizerAction::ToggleEffectCycling)});
    EXPECT_EQ(status(), "Cycling off");
}

TEST_F(CommandsFixture, EditTagsOpensTheForm) {
    using F = ui::TagFormField;
    // Only the album's second track is given this picture, and the form still has to find it as
    // the album's cover.
    app.library.tracks[13].art = 77;  // track 14
    run(act::edit_tags({2, album_id(app, "Three"), 0}));
    ASSERT_TRUE(app.ui.tag_form);
    // This refers into the open form, so it must not be read after the next edit_tags replaces
    // that form.
    const ui::TagFormRequest& album = app.ui.tag_form->request;
    EXPECT_EQ(album.heading, "Edit album tags");
    EXPECT_EQ(album.subtitle, "Three \u00b7 3 songs");
    // Genre and DiscTotal are both blank but differ in their flag, which lets the form tell one
    // kind of blank from the other. An album's form leaves out what belongs to a single track,
    // such as its number, and so has six fields to a song's ten.
    EXPECT_EQ(album.fields, (std::vector<ui::TagFormRequest::Field>{{F::Artist, "Band", false},
                                                                    {F::Album, "Three", false},
                                                                    {F::AlbumArtist, "Band", false},
                                                                    {F::Genre, "", true},
                                                                    {F::Year, "2001", false},
                                                                    {F::DiscTotal, "", false}}));
    EXPECT_FALSE(album.root_error);
    EXPECT_TRUE(album.album);
    EXPECT_EQ(album.cover, 77u);

    // A cover picked for an earlier form must not be carried into the next one, so opening a form
    // clears it.
    app.picked_cover = PickedCover{"image/png", {1}};
    run(act::edit_tags({0, 16, 0}));
    const ui::TagFormRequest& song = app.ui.tag_form->request;
    EXPECT_EQ(song.heading, "Edit tags");
    EXPECT_EQ(song.subtitle, "16.wav");
    ASSERT_EQ(song.fields.size(), 10u);
    EXPECT_EQ(song.fields[5], (ui::TagFormRequest::Field{F::TrackNumber, "16", false}));
    EXPECT_EQ(song.fields[6], (ui::TagFormRequest::Field{F::TrackTotal, "", false}));
    EXPECT_FALSE(song.root_error);
    EXPECT_FALSE(song.album);
    EXPECT_EQ(song.target_id, 16u);
    EXPECT_FALSE(app.picked_cover);

    // With the folder gone the form still opens, and carries the reason as its root_error.
    std::filesystem::remove_all(f.file("b"));
    run(act::edit_tags({0, 13, 0}));
    EXPECT_EQ(app.ui.tag_form->request.root_error, "the folder is not there right now");

    app.ui.tag_form.reset();
    // While an edit is still being saved no second form opens; the user is told to wait through
    // the status line.
    app.pending_tag_edit.emplace();
    run(act::edit_tags({0, 16, 0}));
    EXPECT_EQ(status(), "Still saving the last edit");
    EXPECT_FALSE(app.ui.tag_form);
}

}  // namespace
}  // namespace kwz::app
