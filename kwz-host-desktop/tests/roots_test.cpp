/*
 * Runs folder scans, the table of library roots, the choice of default folders and writes below a
 * root against real temporary directories. A direct scan returns its listing at once, while the
 * table starts walks on add and rescan and hands each listing over when polled. Writes return an
 * id, and the outcome is then taken by that id. Checks that depend on permission bits run as an
 * unprivileged user, because the superuser passes those bits. The environment variables that steer
 * the default folders are set for a scope at a time.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>

#include "kwz-host-desktop/src/roots.h"
#include "kwz-host-desktop/tests/roots_support.h"
#include "kwz-host-desktop/tests/test_support.h"

namespace kwz::host {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// Keeps the order of the listing, so a comparison with the result checks the sorting as well as
// the content.
std::vector<std::string> rels(const RootListing& listing) {
    std::vector<std::string> out;
    for (const auto& file : listing.files) out.push_back(file.rel);
    return out;
}

// Makes missing parent folders first, so a test can name a nested file in one call.
void touch(const fs::path& path, const std::string& text = "") {
    fs::create_directories(path.parent_path());
    test::write_text(path, text);
}

TEST(FolderWalk, OrderNamesAndSkippedEntries) {
    TempDir root;
    // Each file holds its own name as text, which gives the size check below differing, nonzero
    // sizes: a.mp3 has 5 bytes, b/x.flac has 8. The extension counts in either case, and a leading
    // dot does not hide a file, but the folders .git and Node_Modules are passed over with their
    // contents.
    for (const char* name : {"c.mp3", "a.mp3", "b/x.flac", "B.mp3", "Song.MP3", ".hidden.mp3", "song.mp3.bak", "README",
                             "song.", "noext", ".git/in-git.mp3", "Node_Modules/in-modules.mp3", "b/d/deep.opus",
                             "cover.JPG", "list.m3u8"})
        touch(root / name, name);
    ASSERT_EQ(::mkfifo((root / "x.mp3").c_str(), 0644), 0);  // opening it would block the walk

    const RootListing listing = roots::scan_root(root.path());
    EXPECT_TRUE(listing.readable);
    EXPECT_EQ(listing.key, "dir:" + root.path().string());
    EXPECT_EQ(listing.name, root.path().filename().string());
    // The order is by byte value: the dot comes before capitals and capitals before small letters,
    // so B.mp3 precedes a.mp3. Below b, the folder d comes before x.flac.
    EXPECT_EQ(rels(listing), (std::vector<std::string>{".hidden.mp3", "B.mp3", "Song.MP3", "a.mp3", "b/d/deep.opus",
                                                       "b/x.flac", "c.mp3", "cover.JPG", "list.m3u8"}));
    for (const auto& file : listing.files) {
        EXPECT_EQ(file.path, (root / file.rel).string());
        struct stat st;
        ASSERT_EQ(::stat(file.path.c_str(), &st), 0);
        EXPECT_EQ(file.size, uint64_t(st.st_size));
        // Nanoseconds are cut to whole milliseconds, not rounded: 1,999,999 ns adds 1.
        EXPECT_EQ(file.mtime_ms, uint64_t(st.st_mtim.tv_sec) * 1000 + uint64_t(st.st_mtim.tv_nsec) / 1'000'000);
    }
}

TEST(FolderWalk, TimesBefore1970AndTrailingSeparator) {
    TempDir root;
    touch(root / "old.mp3");
    // Five seconds before the epoch. The listing's time is unsigned, so a negative time has to
    // come out as 0 and not wrap to a huge value.
    const timespec times[2] = {{-5, 0}, {-5, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (root / "old.mp3").c_str(), times, 0), 0);
    // A path that ends in a separator has an empty last component, yet the listing must still
    // carry the folder's name and join file paths without a doubled slash.
    const RootListing listing = roots::scan_root(root.path().string() + "/");
    ASSERT_EQ(listing.files.size(), 1u);
    EXPECT_EQ(listing.files[0].mtime_ms, 0u);
    EXPECT_EQ(listing.files[0].path, (root / "old.mp3").string());
    EXPECT_EQ(listing.name, root.path().filename().string());
}

TEST(FolderWalk, DepthLimitAndLinks) {
    TempDir root, outside;
    fs::path folder = root.path();
    // Puts one f.mp3 at each depth from 0 to 29, deeper than the walk goes by default.
    for (int depth = 0; depth < 30; ++depth) {
        touch(folder / "f.mp3");
        folder /= "d";
    }
    touch(outside / "linked.mp3");
    // Links to folders and files are followed even when they lead out of the root, and what they
    // reach is listed under the link's own path.
    fs::create_directory_symlink(outside.path(), root / "elsewhere");
    fs::create_symlink(outside / "linked.mp3", root / "song.mp3");
    fs::create_directory_symlink(root.path(), root / "d" / "loop");  // back to an ancestor
    // A link without a target is left out and does not make the walk fail.
    fs::create_symlink(root / "gone", root / "dangling.mp3");

    const auto listing = roots::scan_root(root.path());
    std::vector<std::string> expected;
    std::string prefix;
    // Depth 24 is still read and depth 25 is not, so 25 of the 30 nested files are expected, plus
    // the two reached through links at the top.
    for (int depth = 0; depth <= 24; ++depth) {
        expected.push_back(prefix + "f.mp3");
        if (depth == 0) expected.push_back("elsewhere/linked.mp3");
        if (depth == 0) expected.push_back("song.mp3");
        prefix += "d/";
    }
    // The expected paths were built by depth, so both sides are sorted here; the walk's own order
    // is checked separately by its first entry.
    std::ranges::sort(expected);
    auto got = rels(listing);
    std::ranges::sort(got);
    EXPECT_EQ(got, expected);  // the loop lists nothing twice
    // The deepest file comes first because at each level the folder d sorts before elsewhere and
    // f.mp3.
    EXPECT_EQ(listing.files[0].rel, "d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/f.mp3");
}

TEST(FolderWalk, FolderAndFileCaps) {
    TempDir root;
    for (const char* name : {"a/1.mp3", "a/2.mp3", "b/3.mp3", "b/4.mp3", "c/5.mp3"}) touch(root / name);
    // The limits are depth, folders and files, in that order. All five files lie one level down,
    // so depth 0 reads the root alone and finds none. With two folders allowed, the root uses one
    // and a the other, which leaves b and c unread.
    const struct {
        WalkLimits limits;
        std::vector<std::string> rels;
    } cases[] = {
        {{24, 200'000, 3}, {"a/1.mp3", "a/2.mp3", "b/3.mp3"}},
        {{24, 2, 500'000}, {"a/1.mp3", "a/2.mp3"}},  // the root and a
        {{0, 200'000, 500'000}, {}},
    };
    for (const auto& c : cases) {
        const auto listing = roots::scan_root(root.path(), c.limits);
        EXPECT_EQ(rels(listing), c.rels);
        // Reaching a limit shortens the listing but does not mark the root unreadable, so a caller
        // cannot tell from this flag that files were left out.
        EXPECT_TRUE(listing.readable);
    }
}

TEST(FolderWalk, UnreadableRootIsNotEmpty) {
    TempDir root;
    touch(root / "locked" / "a.mp3");
    touch(root / "open" / "b.mp3");
    // Without the read bit the folder's names cannot be listed, though it can still be entered.
    // The bits change only after a.mp3 has been made inside.
    fs::permissions(root / "locked", fs::perms::owner_write | fs::perms::owner_exec);
    touch(root / "file.mp3");

    EXPECT_FALSE(roots::scan_root(root / "missing").readable);
    // A root that is a plain file counts as unreadable, just like a missing one.
    EXPECT_FALSE(roots::scan_root(root / "file.mp3").readable);
    EXPECT_TRUE(roots::scan_root(root / "open").readable);
    const auto seen = test::as_unprivileged([&] {
        const auto locked = roots::scan_root(root / "locked");
        const auto whole = roots::scan_root(root.path());
        // For the whole root the count is 2, from file.mp3 and open/b.mp3; locked/a.mp3 is not
        // among them.
        return std::string(locked.readable ? "readable" : "unreadable") + " " + std::to_string(locked.files.size()) +
               " " + std::to_string(whole.files.size());
    });
    ASSERT_TRUE(seen);
    // Inside a readable root an unreadable folder is just left out.
    EXPECT_EQ(*seen, "unreadable 0 2");
}

TEST(LibraryRootsTable, AddingTwiceForgettingAndRescans) {
    TempDir root;
    touch(root / "a.mp3");
    LibraryRoots roots;
    roots.add(root.path());
    EXPECT_TRUE(roots.roots_changed);
    // The test clears the flag itself, so a later true can only come from the call being checked.
    roots.roots_changed = false;
    // Adding a known folder neither repeats it in the list nor raises the flag, but it does start
    // another walk, which is why two listings are collected below.
    roots.add(root.path());
    EXPECT_FALSE(roots.roots_changed);
    EXPECT_EQ(roots.folders(), std::vector<fs::path>{root.path()});
    // A walk is pending from its start until its listing is taken.
    auto listings = test::wait_for_listings(roots, 1);
    EXPECT_TRUE(roots.walks_pending());
    for (auto& second : test::wait_for_listings(roots, 1)) listings.push_back(std::move(second));
    EXPECT_FALSE(roots.walks_pending());
    ASSERT_EQ(listings.size(), 2u);
    for (const auto& listing : listings) EXPECT_EQ(rels(listing), std::vector<std::string>{"a.mp3"});

    // A forgotten root's walk still delivers; an unknown key changes nothing.
    roots.rescan(root_key(root.path()));
    roots.forget(root_key(root.path()));
    EXPECT_TRUE(roots.roots_changed);
    roots.roots_changed = false;
    roots.forget("dir:/nowhere");
    EXPECT_FALSE(roots.roots_changed);
    EXPECT_EQ(test::wait_for_listings(roots, 1).size(), 1u);

    // A key that is no longer a root still names its folder; one that is not a folder key
    // walks nothing, so only the first of these delivers.
    roots.rescan("file:" + root.path().string());
    roots.rescan(root_key(root.path()));
    listings = test::wait_for_listings(roots, 1);
    ASSERT_EQ(listings.size(), 1u);
    EXPECT_EQ(listings[0].key, root_key(root.path()));
    // This would stay true if the key that is not a folder key had been counted as a walk.
    EXPECT_FALSE(roots.walks_pending());
    EXPECT_TRUE(roots.folders().empty());

    // A file or a missing path is turned down with false and leaves the table empty; only the
    // existing folder below is accepted and walked.
    EXPECT_FALSE(roots.add_folder(root / "a.mp3"));
    EXPECT_FALSE(roots.add_folder(root / "missing"));
    EXPECT_TRUE(roots.folders().empty());
    EXPECT_TRUE(roots.add_folder(root.path()));
    EXPECT_EQ(test::wait_for_listings(roots, 1).size(), 1u);
    EXPECT_FALSE(roots.poll_walks());
}

TEST(DefaultFolders, UserDirsReader) {
    // The value must be quoted, closed and either absolute or begin with $HOME as a whole word, so
    // $HOMEX gives nothing. Spaces around the name and the equals sign are allowed, escaped quotes
    // are unescaped, and a trailing slash is kept: with home /h, "$HOME/" becomes "/h/". Commented
    // lines and longer names such as XDG_MUSIC_DIRS do not match.
    const struct {
        std::string text;
        std::optional<std::string> music;
    } cases[] = {
        {"XDG_MUSIC_DIR=\"$HOME/Music\"\n", "/h/Music"},
        {"# comment\n  XDG_MUSIC_DIR = \"/srv/tunes\"\r", "/srv/tunes"},
        {"XDG_MUSIC_DIR=\"/srv/tunes\"\nXDG_MUSIC_DIR=\"$HOME\"", "/h"},    // the last entry wins
        {"XDG_MUSIC_DIR=\"$HOME/\"", "/h/"},
        {"XDG_MUSIC_DIR=\"$HOMEX\"", std::nullopt},
        {"XDG_MUSIC_DIR=\"Music\"", std::nullopt},  // relative
        {"XDG_MUSIC_DIR=\"$HOME/My \\\"Songs\\\"\"", "/h/My \"Songs\""},
        {"XDG_MUSIC_DIR=\"$HOME/Music", std::nullopt},
        {"#XDG_MUSIC_DIR=\"/x\"\nXDG_MUSIC_DIRS=\"/y\"\nXDG_VIDEOS_DIR=\"/v\"", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(roots::user_dir(c.text, "MUSIC", "/h"), c.music) << c.text;
}

TEST(DefaultFolders, RefusedFolders) {
    TempDir home;
    fs::create_directory(home / "Music");
    fs::create_directory_symlink(home.path(), home / "self");
    // Refused are the home folder, its parent, the file system root and the folders /usr and /tmp,
    // with or without a trailing slash. /usr/share passes, and so does a missing folder: whether a
    // folder exists is not decided here.
    const struct {
        fs::path candidate;
        bool refused;
    } cases[] = {
        {home.path(), true},          {home / "self", true},  // resolved first
        {home.path().parent_path(), true}, {"/", true},     {"/usr", true},  {"/tmp/", true},
        {"/usr/share", false},        {home / "Music", false}, {home / "missing", false},
    };
    for (const auto& c : cases) EXPECT_EQ(roots::is_refused_folder(c.candidate, home.path()), c.refused) << c.candidate;
}

TEST(DefaultFolders, ProposalsAndNotes) {
    const std::string note_music = "Your Music folder is set to your home folder \u2014 add a folder instead.";
    const std::string note_videos = "Your Videos folder is set to your home folder \u2014 add a folder instead.";
    // A setting that names a refused folder falls back to an existing folder with a usual name,
    // Videos before Movies, and the note appears only if home was set and no such folder exists. A
    // setting that names a missing folder gets no fallback: with Gone set, the existing Music is
    // not proposed. Without a settings file the usual names are tried directly.
    const struct {
        std::optional<std::string> user_dirs;
        std::vector<std::string> folders;  // made in the home folder
        std::vector<std::pair<std::string, uint8_t>> proposed;  // folder below home, is_video
        std::optional<std::string> note;
    } cases[] = {
        {"XDG_MUSIC_DIR=\"$HOME/\"", {"Music"}, {{"Music", 0}}, std::nullopt},
        {"XDG_MUSIC_DIR=\"$HOME/\"", {}, {}, note_music},
        {"XDG_MUSIC_DIR=\"$HOME/Tunes\"\nXDG_VIDEOS_DIR=\"$HOME/Clips\"", {"Tunes", "Clips", "Music"},
         {{"Tunes", 0}, {"Clips", 1}}, std::nullopt},
        {"XDG_MUSIC_DIR=\"$HOME\"\nXDG_VIDEOS_DIR=\"$HOME\"", {}, {}, note_videos},  // the later kind's note wins
        {"XDG_VIDEOS_DIR=\"/tmp\"", {"Movies"}, {{"Movies", 1}}, std::nullopt},
        {"XDG_VIDEOS_DIR=\"$HOME\"", {"Videos", "Movies"}, {{"Videos", 1}}, std::nullopt},
        {"XDG_MUSIC_DIR=\"$HOME/Gone\"", {"Music"}, {}, std::nullopt},  // the set folder is missing
        {std::nullopt, {"Music", "Videos"}, {{"Music", 0}, {"Videos", 1}}, std::nullopt},
        {std::nullopt, {}, {}, std::nullopt},
    };
    for (const auto& c : cases) {
        // A fresh home for each case keeps one case's folders from being found by the next.
        TempDir home;
        fs::create_directory(home / ".config");
        if (c.user_dirs) test::write_text(home / ".config" / "user-dirs.dirs", *c.user_dirs);
        for (const auto& name : c.folders) fs::create_directory(home / name);
        test::EnvVar home_var("HOME", home.path().c_str());
        // With this variable unset, the settings file is looked for in .config below home.
        test::EnvVar config_var("XDG_CONFIG_HOME", nullptr);
        const auto found = roots::default_library_folders();
        std::vector<roots::DefaultFolder> expected;
        for (const auto& [name, is_video] : c.proposed) expected.push_back({name, (home / name).string(), is_video});
        // Compares names, full paths and kinds in order, with music ahead of videos.
        EXPECT_EQ(found.folders, expected) << c.user_dirs.value_or("none");
        EXPECT_EQ(found.note, c.note) << c.user_dirs.value_or("none");
    }
    {
        // A folder set in the environment wins over the file.
        TempDir home, music;
        // This folder would be proposed if the variable were not set; the single result below
        // shows that it is not added beside the variable's folder.
        fs::create_directory(home / "Music");
        test::EnvVar home_var("HOME", home.path().c_str());
        test::EnvVar config_var("XDG_CONFIG_HOME", nullptr);
        test::EnvVar music_var("XDG_MUSIC_DIR", music.path().c_str());
        const auto found = roots::default_library_folders();
        ASSERT_EQ(found.folders.size(), 1u);
        EXPECT_EQ(found.folders[0].path, music.path().string());
    }
    {
        TempDir config;
        // Here the settings file lies directly in the configuration folder. Its absolute path
        // needs no home, so the missing home folder does not matter.
        test::write_text(config / "user-dirs.dirs", "XDG_MUSIC_DIR=\"" + config.path().string() + "\"");
        test::EnvVar home_var("HOME", "/nonexistent-home");
        test::EnvVar config_var("XDG_CONFIG_HOME", config.path().c_str());
        const auto found = roots::default_library_folders();
        ASSERT_EQ(found.folders.size(), 1u);
        EXPECT_EQ(found.folders[0].path, config.path().string());
    }
    // Without a home there is neither a proposal nor a note.
    test::EnvVar no_home("HOME", nullptr);
    EXPECT_TRUE(roots::default_library_folders().folders.empty());
    EXPECT_FALSE(roots::default_library_folders().note);
}

TEST(RootWrites, OutcomesAndIds) {
    TempDir root, outside;
    touch(root / "a.mp3", "old");
    touch(root / "sub" / "b.mp3", "old");
    touch(outside / "secret.mp3", "keep");
    fs::create_symlink(outside / "secret.mp3", root / "link.mp3");
    fs::create_directory_symlink(outside.path(), root / "out");
    const std::string key = root_key(root.path());
    const std::string not_inside = "that path is not inside the folder";
    // An empty path, a leading slash, a leading dot and any ".." shown here are refused, even
    // sub/../a.mp3, which would end inside the root. Doubled slashes, an inner dot and a trailing
    // slash are ignored, so sub//./b.mp3/ reaches sub/b.mp3. No outcome text means that the write
    // succeeded.
    const struct {
        std::string key, rel;
        std::optional<std::string> outcome;  // "~" for a prefix match
    } cases[] = {
        {"file:" + root.path().string(), "a.mp3", "this folder is not one the app can write to"},
        {key, "", not_inside},
        {key, "/a.mp3", not_inside},
        {key, "sub/../a.mp3", not_inside},
        {key, "./a.mp3", not_inside},
        {key, "..", not_inside},
        {key, "link.mp3", not_inside},     // a link leading out of the root
        {key, "out/secret.mp3", not_inside},
        {key, "missing.mp3", "~the file cannot be found ("},
        {key, "a.mp3", std::nullopt},
        {key, "sub//./b.mp3/", std::nullopt},
    };
    roots::RootWrites writes;
    const std::string bytes = "new";
    uint32_t expected_id = 0;
    for (const auto& c : cases) {
        const uint32_t id = roots::write_file_in_root(
            writes, c.key, c.rel, std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
        // Ids count up from 1, and a refused write uses one up too.
        EXPECT_EQ(id, ++expected_id);
        const auto outcome = roots::take_write_result(writes, id);
        // The result is nested: the outer optional says whether this id has an outcome to take,
        // the inner one holds the error text and is empty on success.
        ASSERT_TRUE(outcome) << c.rel;
        if (c.outcome && c.outcome->starts_with('~')) {
            ASSERT_TRUE(*outcome) << c.rel;
            // Only the beginning is compared, because the rest of the message, in parentheses, is
            // not fixed by the test.
            EXPECT_TRUE((*outcome)->starts_with(c.outcome->substr(1))) << **outcome;
        } else {
            EXPECT_EQ(*outcome, c.outcome) << c.rel;
        }
        EXPECT_FALSE(roots::take_write_result(writes, id));  // taken once
    }
    EXPECT_EQ(test::read_text(root / "a.mp3"), "new");
    EXPECT_EQ(test::read_text(root / "sub" / "b.mp3"), "new");
    // The two paths through links reach this file, so its old text shows that neither refused
    // write changed it.
    EXPECT_EQ(test::read_text(outside / "secret.mp3"), "keep");

    // Setting the counter directly reaches the overflow without billions of writes: 4294967295
    // plus 1 is 0 in 32 unsigned bits.
    writes.last_id = UINT32_MAX;
    EXPECT_EQ(roots::write_file_in_root(writes, "x", "a", {}), 0u);  // wraps
}

TEST(RootWrites, WritabilityChecks) {
    TempDir root;
    fs::create_directory(root / "readonly");
    // Mode 0555 lets the folder be listed and entered but not written.
    fs::permissions(root / "readonly", fs::perms(0555));
    touch(root / "file");
    EXPECT_EQ(roots::check_root_writable("file:/x"), "this folder is not one the app can write to");
    EXPECT_EQ(roots::check_root_writable(root_key(root / "missing")), "the folder is not there right now");
    // A root has to be a folder: a plain file gets the same answer as a missing path.
    EXPECT_EQ(roots::check_root_writable(root_key(root / "file")), "the folder is not there right now");
    EXPECT_EQ(roots::check_root_writable(root_key(root.path())), std::nullopt);
    const auto seen = test::as_unprivileged([&] {
        const auto check = roots::check_root_writable(root_key(root / "readonly"));
        // Success is an empty optional, so it is given a word of its own and a wrong result shows
        // up readably in the comparison.
        return check.value_or("writable");
    });
    ASSERT_TRUE(seen);
    EXPECT_EQ(*seen, "Sonderquay may only read this folder.");
}

}  // namespace
}  // namespace kwz::host
