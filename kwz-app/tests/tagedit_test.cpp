// The tag editor's save end to end: files made with ffmpeg, rewritten through the
// library step and the host's root writes, read back with mutagen.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

#include "kwz-app/src/library_commands.h"
#include "kwz-ui/src/lib_ui/library_action.h"
#include "kwz-app/tests/app_support.h"
#include "kwz-host-desktop/tests/cut_short.h"
#include "testkit/eventually.h"
#include "testkit/shell.h"
#include "kwz-core/src/hash.h"
#include "kwz-demux/src/lib.h"

namespace kwz::app {
namespace {

namespace fs = std::filesystem;
using F = ui::TagFormField;
using Changes = std::vector<std::pair<F, std::optional<std::string>>>;

std::string run_output(const std::string& command) { return testkit::run_command(command).out; }

// A second of a sine with an album tag, in the container the name says.
void make_song(const fs::path& path, const std::string& album) {
    fs::create_directories(path.parent_path());
    const std::string cmd = "ffmpeg -v error -y -f lavfi -i sine=frequency=440:duration=1 -metadata title=Old -metadata album='" +
                            album + "' -metadata genre=Rock '" + path.string() + "' 2>&1";
    ASSERT_EQ(run_output(cmd), "") << path;
}

// album|date|genre as mutagen reads them.
std::string mutagen_tags(const fs::path& path) {
    const std::string script =
        "import mutagen,sys\n"
        "f=mutagen.File(sys.argv[1],easy=True)\n"
        "print('|'.join((f.get(k) or [''])[0] for k in ('album','date','genre')),end='')\n";
    return run_output("/usr/bin/python3 -c \"" + script + "\" '" + path.string() + "' 2>&1");
}

// The title's length in characters as mutagen reads it.
std::string mutagen_title_length(const fs::path& path) {
    const std::string script = "import mutagen,sys\nprint(len(mutagen.File(sys.argv[1],easy=True)['title'][0]),end='')\n";
    return run_output("/usr/bin/python3 -c \"" + script + "\" '" + path.string() + "' 2>&1");
}

std::string bytes_of(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

int64_t demuxed_duration(const fs::path& path) {
    auto file = host::FileSource::open(path);
    if (!file) return 0;
    auto d = demux::Demuxer::open_for_scan(std::make_unique<host::FileSource>(std::move(*file)));
    if (!d) return 0;
    return d->duration().value_or(d->tracks().front().duration.value_or(0));
}

// An album of five songs over two roots ("b" is not connected) and a second album whose
// id collided with the first one's before the index moved it on.
struct TagEdit : ::testing::Test {
    TagEdit() {
        library::Library& lib = app.library;
        lib.roots = {{"dir:" + f.file("a").string(), "a", true}, {"dir:" + f.file("b").string(), "b", false}};
        const std::pair<uint16_t, std::string> files[] = {{0, "Album/1.mp3"}, {0, "Album/2.flac"}, {0, "Album/3.m4a"},
                                                          {1, "Album/4.mp3"}, {0, "Album/5.mp3"}, {0, "Other/6.mp3"}};
        uint32_t id = 0;
        for (const auto& [root, rel] : files) {
            const bool other = rel.starts_with("Other");
            library::Track t{.id = ++id, .root = root, .rel_path = rel, .title = "Old", .album_artist = "x",
                             .album = other ? "album 339192" : "album 122789", .genre = "Rock"};
            if (root == 0) {
                const fs::path path = f.file("a") / rel;
                make_song(path, t.album);
                t.abs_path = path.string();
                t.duration = demuxed_duration(path);
            }
            lib.tracks.push_back(std::move(t));
        }
        lib.next_id = id + 1;
        lib.rebuild_index();
        app.library_loaded = true;
    }
    uint32_t album(std::string_view name) const {
        for (const library::Album& a : app.library.index.albums)
            if (a.name == name) return a.id;
        return 0;
    }
    // Frames until the edit is done: each file is readied on a thread of its own.
    void finish() {
        EXPECT_TRUE(testkit::eventually([&] {
            f.frame(app);
            return !app.pending_tag_edit;
        }));
    }
    std::vector<std::string> rescans() const {
        std::vector<std::string> roots;
        for (const auto& r : app.host_requests)
            if (const auto* x = std::get_if<host::request::RescanLibraryFolder>(&r)) roots.push_back(x->root);
        return roots;
    }
    fs::path path(const std::string& rel) const { return f.file("a") / rel; }

    Fixture f;
    App app = make_app();
};

TEST_F(TagEdit, AlbumEditOverThreeKindsAndTheFailures) {
    using namespace std::string_view_literals;
    ASSERT_EQ(core::fnv1a32("album 122789\0aa:x"sv), core::fnv1a32("album 339192\0aa:x"sv));
    const uint32_t edited = album("album 122789");
    ASSERT_EQ(app.library.index.album(edited)->track_ids.size(), 5u);
    const std::string other_before = bytes_of(path("Other/6.mp3"));
    // Song 5 may not be written: refused, though the rename would replace it.
    ::chmod(path("Album/5.mp3").c_str(), 0444);
    const std::string five_before = bytes_of(path("Album/5.mp3"));

    app.save_tag_edit(1, edited, Changes{{F::Album, "New"}, {F::Year, "1999"}, {F::Genre, std::nullopt}}, 0, f.us());
    EXPECT_EQ(app.ui.status, "Saving tags\u2026");
    app.save_tag_edit(0, 1, Changes{{F::Title, "x"}}, 0, f.us());
    EXPECT_EQ(app.ui.status, "Still saving the last edit");
    f.frame(app);
    EXPECT_EQ(app.library.track(3)->album, "album 122789");  // nothing applied before its file is written
    finish();

    EXPECT_EQ(app.ui.status, "Saved 3 songs; 2 songs were not saved (4.mp3: its folder is not connected right now)");
    for (const char* rel : {"Album/1.mp3", "Album/2.flac", "Album/3.m4a"}) EXPECT_EQ(mutagen_tags(path(rel)), "New|1999|") << rel;
    EXPECT_EQ(app.library.track(1)->album, "New");
    EXPECT_EQ(app.library.track(2)->year, 1999);
    EXPECT_EQ(app.library.track(3)->genre, "");
    EXPECT_EQ(app.library.track(4)->album, "album 122789");
    EXPECT_EQ(app.library.track(5)->album, "album 122789");
    EXPECT_EQ(bytes_of(path("Album/5.mp3")), five_before);
    EXPECT_EQ(bytes_of(path("Other/6.mp3")), other_before);  // the album whose id collided
    EXPECT_EQ(rescans(), std::vector<std::string>{app.library.roots[0].path});
    app.finish_library_writes(*f.host);  // the index is written on a thread of its own
    EXPECT_NE(f.stored("library/index"), "<none>");
}

// Songs with several names are rewritten in place, each beside its copy: another song's
// live writer in the folder, its copy beside it, holds up none of them.
TEST_F(TagEdit, AnAlbumOfSongsWithSeveralNamesBesideAnotherSongsLiveWriter) {
    const char* const songs[] = {"Album/1.mp3", "Album/2.flac", "Album/3.m4a", "Album/5.mp3"};
    for (const char* rel : songs) {
        fs::create_directories(path("Second/Album"));
        fs::create_hard_link(path(rel), path(std::string("Second/") + rel));
    }
    const std::string other(3 * host::storage::kBlockSize, 'o');
    const auto live = host::test::rewriting(path("Album/7.flac"), other, other + "grown", 0);

    app.save_tag_edit(1, album("album 122789"), Changes{{F::Album, "New"}}, 0, f.us());
    finish();
    EXPECT_EQ(app.ui.status, "Saved 4 songs; 1 song was not saved (4.mp3: its folder is not connected right now)");
    for (const char* rel : songs) EXPECT_EQ(mutagen_tags(path(std::string("Second/") + rel)), "New||Rock") << rel;
    EXPECT_TRUE(fs::exists(live.path()));
}

TEST_F(TagEdit, OneSongThatFailsLeavesItsFileAlone) {
    // A stored length the new file does not have: refused by the read-back check.
    library::Track& one = app.library.tracks[0];
    one.duration += 2'000'000;
    const std::string before = bytes_of(path("Album/1.mp3"));
    app.save_tag_edit(0, 1, Changes{{F::Title, "New"}}, 0, f.us());
    finish();
    EXPECT_EQ(app.ui.status, "Couldn't save the tags of 1.mp3 (the edited file reads as a different length, so nothing "
                             "was written). Check that the file isn't read-only or open in another app, then try again.");
    EXPECT_EQ(bytes_of(path("Album/1.mp3")), before);
    EXPECT_EQ(app.library.track(1)->title, "Old");
    EXPECT_TRUE(rescans().empty());

    fs::remove(path("Album/2.flac"));
    app.save_tag_edit(0, 2, Changes{{F::Title, "New"}}, 0, f.us());
    finish();
    // Deleted since the library read it: neither read-only nor open anywhere.
    EXPECT_EQ(app.ui.status, "Couldn't save the tags of 2.flac (the file is gone: it was moved or deleted since the "
                             "library read it). Scan its folder again to bring the library up to date.");

    // Past the read limit: refused before the writer sees it.
    fs::resize_file(path("Album/3.m4a"), tag_edit_read_limit + 1);
    app.save_tag_edit(0, 3, Changes{{F::Title, "New"}}, 0, f.us());
    finish();
    EXPECT_EQ(app.ui.status, "Couldn't save the tags of 3.m4a (it could not be read, or it is bigger than the 256 MB "
                             "that can be edited here (invalid data: file is too big)). Check that the file isn't "
                             "read-only or open in another app, then try again.");
}

// A pipe in a song's place is refused without waiting for a writer. A song whose earlier
// in-place edit was cut short is put back before the next edit reads it, and before the
// next walk of its folder lists it; the user is told either way.
TEST_F(TagEdit, PipesAndEditsCutShort) {
    fs::remove(path("Album/2.flac"));
    ASSERT_EQ(::mkfifo(path("Album/2.flac").c_str(), 0644), 0);
    app.save_tag_edit(0, 2, Changes{{F::Title, "New"}}, 0, f.us());
    finish();
    EXPECT_EQ(app.ui.status, "Couldn't save the tags of 2.flac (it is a named pipe, not a file). Check that the file isn't "
                             "read-only or open in another app, then try again.");

    const fs::path song = path("Album/1.mp3");
    const std::string before = bytes_of(song);
    const std::string mixed_with = before.substr(0, 20) + std::string(5000, 'x') + before.substr(20);
    host::test::cut_short(song, before, mixed_with, 2 * host::storage::kBlockSize);
    app.save_tag_edit(0, 1, Changes{{F::Album, "New"}}, 0, f.us());
    finish();
    EXPECT_EQ(app.ui.status, "A tag edit of 1.mp3 had been cut short: the file was put back as it was before it. "
                             "Saved the tags of 1 song");
    EXPECT_EQ(mutagen_tags(song), "New||Rock");

    const std::string edited = bytes_of(song);
    host::test::cut_short(song, edited, mixed_with, 2 * host::storage::kBlockSize);
    f.run(app, std::chrono::seconds(13));  // past the last notice
    f.host->roots.add(f.file("a"));
    const std::string told = "A tag edit of 1.mp3 had been cut short: the file was put back as it was before it";
    EXPECT_TRUE(testkit::eventually([&] {
        f.frame_beside_walks(app);
        return app.ui.status == told;
    }));
    EXPECT_TRUE(bytes_of(song) == edited);  // put back, without printing the file when it is not
    for (const auto& entry : fs::directory_iterator(path("Album"))) EXPECT_FALSE(entry.path().string().ends_with(".orig"));
}

// The form stays open while its save runs. A save that failed is said on it, over what the
// user typed, until the user acts (here for a minute); saved again, it closes.
TEST_F(TagEdit, TheFormKeepsAFailedSaveUntilTheUserActs) {
    const auto enter = [&] {
        f.host->input.push(core::input::KeyDown{false, {}, core::UiKey::named(core::NamedKey::Enter)});
        f.frame(app);
    };
    const int64_t duration = app.library.track(1)->duration;
    app.library.tracks[0].duration += 2'000'000;  // refused by the read-back check
    app.ui.set_library_open(true);
    app.run_library_command(*f.host, ui::library_action::edit_tags({0, 1, 0}), f.us());
    f.host->input.push(core::input::Paste{" live"});
    enter();
    ASSERT_TRUE(app.ui.tag_form);
    EXPECT_TRUE(app.ui.tag_form->saving);
    finish();
    for (int i = 0; i < 60; ++i) f.frame(app, std::chrono::seconds(1));
    ASSERT_TRUE(app.ui.tag_form);
    EXPECT_EQ(app.ui.tag_form->failure, "Couldn't save the tags of 1.mp3 (the edited file reads as a different length, "
                                        "so nothing was written). Check that the file isn't read-only or open in "
                                        "another app, then try again.");
    EXPECT_TRUE(app.ui.tag_form->editable());
    EXPECT_EQ(app.ui.tag_form->values[0], "Old live");

    app.library.tracks[0].duration = duration;
    enter();
    finish();
    EXPECT_FALSE(app.ui.tag_form);
    EXPECT_EQ(app.ui.status, "Saved the tags of 1 song");
    EXPECT_EQ(app.library.track(1)->title, "Old live");
}

TEST_F(TagEdit, CoverChoicesAndEmptyEdits) {
    app.ui.status.reset();
    app.save_tag_edit(0, 1, {}, ui::cover_choice::replace, f.us());  // nothing picked: nothing to do
    EXPECT_FALSE(app.pending_tag_edit);
    EXPECT_FALSE(app.ui.status);
    app.save_tag_edit(0, 1, {}, ui::cover_choice::remove, f.us());  // the cover alone counts
    ASSERT_TRUE(app.pending_tag_edit);
    finish();
    EXPECT_EQ(app.ui.status, "Saved the tags of 1 song");
    app.save_tag_edit(0, 999, Changes{{F::Title, "x"}}, 0, f.us());  // no such track
    finish();
    EXPECT_EQ(app.ui.status, "Saved the tags of 0 songs");
}

// A long title pasted into the form is saved whole into every kind of file, and a form that
// opens on such a title takes more typing and saves it.
TEST_F(TagEdit, LongTitlesAreSaved) {
    std::string pasted;
    for (int i = 0; i < 3004; ++i) pasted += char('a' + i % 26);
    pasted += "\u00e9";
    const auto edit = [&](uint32_t id, core::InputEvent typed) {
        app.run_library_command(*f.host, ui::library_action::edit_tags({0, id, 0}), f.us());
        ASSERT_TRUE(app.ui.tag_form);
        f.host->input.push(std::move(typed));
        f.host->input.push(core::input::KeyDown{false, {}, core::UiKey::named(core::NamedKey::Enter)});
        f.frame(app);
        finish();
        EXPECT_EQ(app.ui.status, "Saved the tags of 1 song");
    };
    app.ui.set_library_open(true);
    for (const uint32_t id : {1u, 2u, 3u}) {
        edit(id, core::input::Paste{pasted});
        const library::Track& t = *app.library.track(id);
        EXPECT_TRUE(t.title == "Old" + pasted) << t.title.size() << " bytes in " << t.rel_path;
        EXPECT_EQ(mutagen_title_length(path(t.rel_path)), "3008") << t.rel_path;
    }
    edit(1, core::input::KeyDown{false, {}, core::UiKey::character(U'x')});
    EXPECT_TRUE(app.library.track(1)->title == "Old" + pasted + "x") << app.library.track(1)->title.size() << " bytes";
    EXPECT_EQ(mutagen_title_length(path("Album/1.mp3")), "3009");
}

TEST(TagEditForm, FieldsBecomeAnEditAndTheLibrarysCopy) {
    const FormEdit e = form_edit(Changes{{F::Title, std::nullopt},
                                         {F::TrackNumber, "0000"},
                                         {F::TrackTotal, " +7 "},
                                         {F::DiscNumber, "70000"},
                                         {F::DiscTotal, "-"},
                                         {F::Year, "-5"},
                                         {F::Artist, "A"},
                                         {F::Artist, "B"}});
    using A = tagwrite::EditAction;
    EXPECT_EQ(e.edit.title.action, A::Clear);
    EXPECT_EQ(e.changes.title, "");
    EXPECT_EQ(e.edit.artist.value, "B");
    EXPECT_EQ(e.edit.track_number.action, A::Clear);
    EXPECT_EQ(e.changes.track_no, 0);
    EXPECT_EQ(e.edit.track_total.action, A::Set);
    EXPECT_EQ(e.edit.track_total.value, 7u);
    EXPECT_EQ(e.changes.track_total, 7);
    EXPECT_EQ(e.edit.disc_number.value, 70000u);  // the writer takes it, the library's u16 does not
    EXPECT_EQ(e.changes.disc_no, 0);
    EXPECT_EQ(e.edit.disc_total.action, A::Clear);
    EXPECT_EQ(e.edit.year.action, A::Clear);
    EXPECT_EQ(e.changes.year, -5);
    EXPECT_EQ(e.edit.album.action, A::Unchanged);
    EXPECT_FALSE(e.changes.album);
    EXPECT_EQ(form_edit(Changes{{F::Year, "0"}}).edit.year.action, A::Clear);
}

// A failure says what to do about it: a file another program is saving only needs that
// program to finish, one that is gone a new scan; other failures keep their advice.
TEST(TagEditForm, FailureTexts) {
    const std::string busy = "another program is saving this file right now";
    const struct {
        uint64_t saved;
        std::string reason, says;
    } cases[] = {
        {0, busy,
         "Couldn't save the tags of a.flac (another program is saving this file right now). Try again once the other "
         "program has finished."},
        {0, "it could not be opened",
         "Couldn't save the tags of a.flac (it could not be opened). Check that the file isn't read-only or open in "
         "another app, then try again."},
        {2, busy, "Saved 2 songs; 1 song was not saved (a.flac: another program is saving this file right now)"},
        {0, std::string(kTagFileGoneText),
         "Couldn't save the tags of a.flac (the file is gone: it was moved or deleted since the library read it). Scan "
         "its folder again to bring the library up to date."},
    };
    for (const auto& c : cases) EXPECT_EQ(tag_edit_status(c.saved, {{"a.flac", c.reason}}), c.says);
}

TEST(TagEditForm, LengthCheckBoundary) {
    const int64_t d = 10'000'000, allowed = d / 2 / 25 + 100'000;
    EXPECT_TRUE(same_length(d, d - allowed));
    EXPECT_FALSE(same_length(d, d - allowed - 1));
    EXPECT_FALSE(same_length(d, d + allowed + 1));
    EXPECT_TRUE(same_length(0, 5));
    EXPECT_TRUE(same_length(d, 0));
}

TEST(TagEditForm, PickedCovers) {
    Fixture f;
    App app = make_app();
    const int64_t now = f.us();
    const std::vector<uint8_t> jpeg = {0xFF, 0xD8, 0xFF};
    app.take_cover_picture("a.jpg", jpeg, now);  // no form open: dropped silently
    EXPECT_FALSE(app.picked_cover);
    EXPECT_FALSE(app.ui.status);
    app.ui.open_tag_form({});
    std::vector<uint8_t> png(cover_size_limit + 1, 0);
    const uint8_t signature[] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
    std::ranges::copy(signature, png.begin());
    const std::pair<std::vector<uint8_t>, std::string> refused[] = {
        {{0xFF, 0xD8}, "That isn't a JPEG or a PNG picture. Pick a cover in one of those formats."},
        {std::vector<uint8_t>(cover_size_limit * 2, 'x'), "That isn't a JPEG or a PNG picture. Pick a cover in one of those formats."},
        {png, "That picture is bigger than 8 MB. Pick a smaller one, or shrink it first."},
    };
    for (const auto& [bytes, text] : refused) {
        app.take_cover_picture("x", bytes, now);
        EXPECT_EQ(app.ui.status, text);
        EXPECT_FALSE(app.picked_cover);
        EXPECT_EQ(app.ui.tag_form->cover_choice, ui::cover_choice::keep);
    }
    // A picture the library can make a thumbnail of is what the form's cover box shows.
    ASSERT_EQ(run_output("ffmpeg -v error -y -f lavfi -i color=c=0x20c040:s=32x32 -frames:v 1 '" +
                         (f.dir / "front.png").string() + "' 2>&1"), "");
    const std::string front = bytes_of(f.dir / "front.png");
    app.take_cover_picture("front.png", std::vector<uint8_t>(front.begin(), front.end()), now);
    const uint64_t shown = app.ui.tag_form->cover_preview;
    EXPECT_EQ(shown, core::fnv1a64(front));
    EXPECT_TRUE(app.library.image_cache.pictures.contains(shown));
    app.take_cover_picture("a.jpg", jpeg, now);
    EXPECT_EQ(app.ui.tag_form->cover_preview, 0u) << "a picture without a thumbnail shows the replace mark";
    png.pop_back();
    app.take_cover_picture("b.png", png, now);
    ASSERT_TRUE(app.picked_cover);
    EXPECT_EQ(app.picked_cover->mime, "image/png");
    EXPECT_EQ(app.ui.tag_form->cover_name, "b.png");
    EXPECT_EQ(app.ui.tag_form->cover_choice, ui::cover_choice::replace);
    // A save while another edit is saved keeps the picture; any other save takes it.
    app.pending_tag_edit.emplace();
    app.save_tag_edit(0, 1, {}, ui::cover_choice::replace, now);
    EXPECT_TRUE(app.picked_cover);
    app.pending_tag_edit.reset();
    app.save_tag_edit(0, 1, {}, ui::cover_choice::keep, now);
    EXPECT_FALSE(app.picked_cover);
}

}  // namespace
}  // namespace kwz::app
