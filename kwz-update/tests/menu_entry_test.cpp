/*
 * Adds, reads, refreshes and removes Sonderquay's menu entry and icons in a data folder inside a
 * temporary directory, and checks the files, states and error texts that result. Where only the
 * commands matter, a recording runner stands in for the cache tools, which also shows that a
 * refused call ran none. Tests about hanging tools start real processes through the system and
 * background runners. Other tests cover the entry's text alone, or the folders derived from
 * environment variables. Several tests build on an earlier add in the same folder, so the order of
 * calls inside them matters.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <thread>

#include <cstdlib>
#include <fstream>
#include <optional>

#include "kwz-update/src/integration/icons.h"
#include "kwz-update/src/integration/menu_entry.h"
#include "kwz-update/src/integration/mimeapps.h"
#include "kwz-update/src/integration/xdg_folders.h"
#include "testkit/loopback_https.h"
#include "testkit/shell.h"
#include "testkit/env_var.h"
#include "testkit/processes.h"
#include "testkit/unprivileged.h"

namespace kwz::update {
namespace {
namespace fs = std::filesystem;

// Keeps each command instead of running it: one list per call, the program first and its arguments
// after it. Calls pile up until a test clears them.
struct RecordingRunner final : CommandRunner {
    std::vector<std::vector<std::string>> calls;
    void run(std::string_view program, const std::vector<std::string>& arguments) override {
        calls.push_back({std::string(program)});
        calls.back().insert(calls.back().end(), arguments.begin(), arguments.end());
    }
};

// Makes missing parent folders first, since a stream cannot create them, and replaces what the
// file held. Binary mode keeps the bytes as given, even those that are not valid UTF-8.
void write(const fs::path& path, std::string_view bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

class MenuEntry : public ::testing::Test {
protected:
    // Must stay above home, and home above entry: members are initialised in the order of
    // declaration, and each of those two reads the one before it.
    testkit::TempDir dir;
    fs::path home = dir.path() / "data";
    fs::path entry = menu_entry_path(home);
    RecordingRunner runner;

    // The refreshes a successful add or remove makes, in this order. Each tool is given the folder
    // it works on, not the file that changed.
    std::vector<std::vector<std::string>> cache_calls() const {
        return {{"update-desktop-database", "-q", (home / "applications").string()},
                {"gtk-update-icon-cache", "-q", "-f", "-t", (home / "icons/hicolor").string()}};
    }
};

TEST_F(MenuEntry, WritesTheEntryAndIconsThenRefreshesCaches) {
    ASSERT_TRUE(add_menu_entry(home, "/opt/apps/Sonderquay.AppImage", runner));
    // Compared as a whole, so the order of the keys is fixed too. Exec ends in %U, which a
    // launcher replaces with the files or URLs to open, while TryExec names the program alone. The
    // last two lines are the marker and the path by which later calls recognise the entry.
    EXPECT_EQ(testkit::read_file(entry),
              "[Desktop Entry]\n"
              "Type=Application\n"
              "Version=1.0\n"
              "Name=Sonderquay\n"
              "GenericName=Media Player\n"
              "Comment=Play video and music with a library, a queue and a visualizer\n"
              "Exec=/opt/apps/Sonderquay.AppImage %U\n"
              "TryExec=/opt/apps/Sonderquay.AppImage\n"
              "Icon=org.sonderquay.Sonderquay\n"
              "Terminal=false\n"
              "StartupNotify=true\n"
              "StartupWMClass=org.sonderquay.Sonderquay\n"
              "Categories=AudioVideo;Audio;Video;Player;\n"
              "Keywords=video;audio;music;movie;player;media;mp4;mkv;webm;flac;mp3;opus;playlist;visualizer;\n"
              "MimeType=video/mp4;video/x-m4v;video/x-matroska;video/webm;audio/x-matroska;audio/mpeg;audio/flac;"
              "audio/x-flac;audio/ogg;audio/x-vorbis+ogg;audio/x-opus+ogg;audio/vnd.wave;audio/x-wav;audio/wav;"
              "audio/aac;audio/mp4;audio/x-m4b;audio/x-mpegurl;application/vnd.apple.mpegurl;audio/x-scpls;"
              "application/x-subrip;text/vtt;\n"
              "X-Sonderquay-Integrated=true\n"
              "X-Sonderquay-AppImage=/opt/apps/Sonderquay.AppImage\n");
    EXPECT_EQ(entry.filename(), "org.sonderquay.Sonderquay.desktop");
    for (const MenuIcon& icon : menu_icons()) {
        const fs::path path = icon_path(home, icon.size);
        EXPECT_EQ(testkit::read_file(path), icon.png) << path;
        // An RGBA PNG of the row's size: the header's width, height, depth and colour type.
        const std::string png(icon.png);
        // Stops a file with a cut header here, because the checks below index up to byte 25.
        ASSERT_GT(png.size(), 26u);
        EXPECT_EQ(png.substr(0, 8), "\x89PNG\r\n\x1a\n");
        // PNG stores the width in bytes 16 to 19 with the highest first. The low two are enough
        // for these sizes: 256 is 00 00 01 00, so byte 18 gives 1 << 8 and byte 19 gives 0. The
        // casts keep a byte above 127 from turning negative where char is signed.
        EXPECT_EQ(static_cast<uint8_t>(png[19]) | static_cast<uint8_t>(png[18]) << 8, icon.size);
        EXPECT_EQ(static_cast<uint8_t>(png[23]) | static_cast<uint8_t>(png[22]) << 8, icon.size);
        EXPECT_EQ(png[24], 8);
        EXPECT_EQ(png[25], 6);
    }
    EXPECT_EQ(icon_path(home, 48), home / "icons/hicolor/48x48/apps/org.sonderquay.Sonderquay.png");
    EXPECT_EQ(runner.calls, cache_calls());
    EXPECT_EQ(menu_entry_state(home, "/opt/apps/Sonderquay.AppImage").kind, MenuEntryState::Kind::Current);
    // Nothing but the entry is left in its folder.
    EXPECT_EQ(std::distance(fs::directory_iterator(entry.parent_path()), fs::directory_iterator()), 1);
}

TEST(DesktopExec, QuotesAndEscapesReservedCharacters) {
    struct Case {
        std::string path, exec;
    };
    // A path passes two layers. Quoting wraps it in double quotes if it holds a reserved character
    // and puts a backslash before a double quote, backtick, dollar sign or backslash. The rule for
    // string values then doubles each backslash, so $HOME becomes \$HOME and then \\$HOME, and one
    // backslash becomes two and then four. A space or an apostrophe needs the quotes but no
    // backslash. A percent sign is doubled because it starts a field code, and needs no quotes by
    // itself.
    const Case cases[] = {
        {"/opt/Sonderquay.AppImage", "/opt/Sonderquay.AppImage"},
        {"/home/me/My Apps/sq", R"("/home/me/My Apps/sq")"},
        {"/home/me/$HOME/sq", R"("/home/me/\\$HOME/sq")"},
        {"/a\"b", R"("/a\\"b")"},
        {"/a\\b", R"("/a\\\\b")"},
        {"/a`b", R"("/a\\`b")"},
        {"/a'b", R"("/a'b")"},
        {"/100%/sq", "/100%%/sq"},
        {"/100% off/sq", R"("/100%% off/sq")"},
    };
    for (const Case& c : cases) EXPECT_EQ(desktop_exec_argument(c.path), c.exec) << c.path;
    // Each backslash is doubled by itself, without looking for pairs: one becomes two and two
    // become four. Applying it twice therefore changes the text again.
    EXPECT_EQ(escape_backslashes(R"(a\b\\c)"), R"(a\\b\\\\c)");
}

TEST(DesktopExec, EntryLinesCarryTheSanitisedPath) {
    // add_menu_entry refuses a path like this one, but the text has to stay well formed without
    // that check: tab and newline become spaces, the byte 0xff becomes U+FFFD, and the backslash
    // is doubled.
    const std::string text = desktop_entry_text("/a\\b\tc\nd\xff.AppImage");
    EXPECT_NE(text.find("TryExec=/a\\\\b c d\xEF\xBF\xBD.AppImage\n"), std::string::npos);
    EXPECT_NE(text.find("X-Sonderquay-AppImage=/a\\\\b c d\xEF\xBF\xBD.AppImage\n"), std::string::npos);
    // One newline for each of the 17 lines of a normal entry. A newline let through from the path
    // would raise the count and start a line that could pass for another key.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 17);
    // GLib looks for the Exec program before it reads "%%": a path with "%" goes through env.
    EXPECT_NE(desktop_entry_text("/100% off/sq").find("\nExec=env \"/100%% off/sq\" %U\n"), std::string::npos);
}

TEST_F(MenuEntry, EntriesPassTheDesktopValidator) {
    // A missing tool fails the test instead of skipping it, so these checks cannot drop out
    // unnoticed.
    ASSERT_EQ(testkit::shell("command -v desktop-file-validate >/dev/null"), 0) << "desktop-file-validate is missing";
    // Each round replaces the entry of the round before, which add allows because that entry
    // carries our marker. No AppImage is created at these paths, so adding must not depend on the
    // file being there.
    for (const std::string name : {"plain", "with space", "dollar$sign", "quote\"mark", "back\\slash", "per%cent",
                                   "100%s", "all $ \" \\ % ' ` ;"}) {
        const fs::path appimage = dir.path() / name / "Sonderquay.AppImage";
        ASSERT_TRUE(add_menu_entry(home, appimage, runner)) << name;
        // Single quotes are enough for the shell because the command names the entry, and the
        // awkward name appears only inside that file. With 2>&1 warnings are captured too, and the
        // empty-output check catches them even when the status is 0.
        const testkit::CommandOutput out = testkit::run_command("desktop-file-validate '" + entry.string() + "' 2>&1");
        EXPECT_EQ(out.status, 0) << name << "\n" << out.out;
        EXPECT_EQ(out.out, "") << name;
        // Reads the recorded path back, so escaping on writing and unescaping on reading must undo
        // each other for each name.
        EXPECT_EQ(menu_entry_state(home, appimage).kind, MenuEntryState::Kind::Current) << name;
    }
}

TEST(EntryState, ReadsMarkerAndRecordedPath) {
    using K = MenuEntryState::Kind;
    // This path holds one backslash. The entries below spell it as two, since the recorded path is
    // stored with its backslashes doubled.
    const fs::path me = "/apps/a\\b.AppImage";
    struct Case {
        std::string text;
        MenuEntryState state;
    };
    // A text without the marker line is Foreign. The marker must fill the line, so truer does not
    // count, but whitespace around it is allowed. The path line must begin at the first column:
    // the indented one is passed over, which leaves Stale without a path. Of two path lines the
    // first decides. Unescaping turns a pair of backslashes into one and keeps a lone one, so four
    // in the file give two, and three give two as well.
    const Case cases[] = {
        {"[Desktop Entry]\nName=Other\n", {K::Foreign, {}}},
        {"", {K::Foreign, {}}},
        {"X-Sonderquay-Integrated=true\nX-Sonderquay-AppImage=/apps/a\\\\b.AppImage\n", {K::Current, {}}},
        {" \tX-Sonderquay-Integrated=true \r\nX-Sonderquay-AppImage=/apps/a\\\\b.AppImage\r\n", {K::Current, {}}},
        {"X-Sonderquay-Integrated=true\nX-Sonderquay-AppImage=/old/x\\\\\\\\y\\\\\\z\n", {K::Stale, "/old/x\\\\y\\\\z"}},
        {"X-Sonderquay-Integrated=true\n", {K::Stale, {}}},
        {"X-Sonderquay-Integrated=true\n  X-Sonderquay-AppImage=/apps/a\\\\b.AppImage\n", {K::Stale, {}}},
        {"X-Sonderquay-AppImage=/x\nX-Sonderquay-Integrated=true\nX-Sonderquay-AppImage=/apps/a\\\\b.AppImage\n",
         {K::Stale, "/x"}},
        {"X-Sonderquay-Integrated=truer\n", {K::Foreign, {}}},
    };
    for (const Case& c : cases) EXPECT_EQ(entry_state_of_text(c.text, me), c.state) << c.text;
}

TEST_F(MenuEntry, UnreadableOrInvalidEntriesAreAbsent) {
    EXPECT_EQ(menu_entry_state(home, "/a").kind, MenuEntryState::Kind::Absent);
    // 0xff and 0xfe never occur in UTF-8, so this entry counts as Absent and not as Foreign. That
    // is what lets the later add replace it, where a readable entry without the marker would be
    // refused.
    write(entry, "[Desktop Entry]\nName=\xff\xfe\n");
    EXPECT_EQ(menu_entry_state(home, "/a").kind, MenuEntryState::Kind::Absent);
    // Adding overwrites such a file; removing leaves it and deletes only the icons.
    write(icon_path(home, 16), "old");
    ASSERT_TRUE(remove_menu_entry(home, runner));
    EXPECT_TRUE(fs::exists(entry));
    EXPECT_FALSE(fs::exists(icon_path(home, 16)));
    ASSERT_TRUE(add_menu_entry(home, "/a", runner));
    EXPECT_EQ(menu_entry_state(home, "/a").kind, MenuEntryState::Kind::Current);
}

TEST_F(MenuEntry, RefusesForeignEntriesAndControlCharacters) {
    const std::string foreign = "[Desktop Entry]\nName=Someone else\n";
    write(entry, foreign);
    // The entry is readable but has no marker, so both calls refuse, each with its own code:
    // file_exists for adding and permission_denied for removing.
    const auto added = add_menu_entry(home, "/a", runner);
    ASSERT_FALSE(added);
    EXPECT_EQ(added.error().text, "another program already has a menu entry with this name; it was left alone");
    EXPECT_EQ(added.error().code, std::errc::file_exists);
    const auto removed = remove_menu_entry(home, runner);
    ASSERT_FALSE(removed);
    EXPECT_EQ(removed.error().text, "that menu entry was not made by Sonderquay; it was left alone");
    EXPECT_EQ(removed.error().code, std::errc::permission_denied);
    EXPECT_EQ(testkit::read_file(entry), foreign);

    // With the foreign entry gone, the refusals that follow can only come from the path.
    fs::remove(entry);
    // The path with a NUL needs its explicit length of 4, or it would end at /a. The last one ends
    // in U+0085, a control character written as the two bytes c2 85 in UTF-8, so testing single
    // bytes for the ASCII control range would miss it.
    for (const std::string& path : std::vector<std::string>{"/a\tb", "/a\nb", std::string("/a\0b", 4), "/a\x7f", "/a\xc2\x85"}) {
        const auto refused = add_menu_entry(home, path, runner);
        ASSERT_FALSE(refused) << path;
        EXPECT_EQ(refused.error().text, "the AppImage's path has a control character in it");
        EXPECT_EQ(refused.error().code, std::errc::invalid_argument);
    }
    // GLib drops an entry whose Exec line is not UTF-8: refused before anything is written.
    const auto latin1 = add_menu_entry(home, "/apps/caf\xe9/Sonderquay.AppImage", runner);
    ASSERT_FALSE(latin1);
    EXPECT_EQ(latin1.error().text,
              "the AppImage's path is not valid UTF-8, so no menu entry can name it; rename or move the AppImage");
    // No entry or icon folder exists, and no command has run since the test began, so the path is
    // judged before anything is created.
    EXPECT_FALSE(fs::exists(entry));
    EXPECT_FALSE(fs::exists(home / "icons"));
    EXPECT_TRUE(runner.calls.empty());
}

TEST_F(MenuEntry, RemovesOurEntryAndIcons) {
    ASSERT_TRUE(add_menu_entry(home, "/a", runner));
    // Drops the refreshes recorded by the add, so the comparison below sees those of the removal
    // alone.
    runner.calls.clear();
    ASSERT_TRUE(remove_menu_entry(home, runner));
    EXPECT_FALSE(fs::exists(entry));
    for (const MenuIcon& icon : menu_icons()) EXPECT_FALSE(fs::exists(icon_path(home, icon.size)));
    EXPECT_EQ(runner.calls, cache_calls());
    // Nothing to remove is still a success that refreshes the caches.
    runner.calls.clear();
    ASSERT_TRUE(remove_menu_entry(home, runner));
    EXPECT_EQ(runner.calls, cache_calls());
}

// The defaults go first: a list that cannot be changed leaves the entry its defaults name,
// and the error says what stayed. Comments that mention us stay as written.
TEST_F(MenuEntry, RemovingChangesTheDefaultsFirst) {
    const fs::path config = dir.path() / "config", list = config / "mimeapps.list";
    const std::string defaults = "[Default Applications]\n# org.sonderquay.Sonderquay.desktop=was here\n"
                                 "video/mp4=org.sonderquay.Sonderquay.desktop;vlc.desktop;\n";
    // Each pair is the start of the expected error and the step that makes the list unchangeable.
    // The pipe has no writer, so a blocking open to read it would never return.
    const std::pair<std::string, std::function<void()>> unchangeable[] = {
        {list.string() + " is read-only, so it was left as it is", [&] { fs::permissions(list, fs::perms(0444)); }},
        {"cannot read " + list.string() + ": it is a named pipe, not a file",
         [&] {
             fs::remove(list);
             ASSERT_EQ(::mkfifo(list.c_str(), 0600), 0);
         }},
    };
    for (const auto& [error, make] : unchangeable) {
        // Each round needs a plain, writable list to start from; the read-only file or the pipe of
        // the round before would get in the way of write().
        fs::remove_all(config);
        write(list, defaults);
        make();
        ASSERT_TRUE(add_menu_entry(home, "/a", runner));
        runner.calls.clear();
        const auto refused = remove_menu_entry(home, runner, config);
        ASSERT_FALSE(refused) << error;
        // The error joins the cause with what was kept. The entry and an icon still exist and no
        // cache was refreshed, so the removal stopped before its first deletion.
        EXPECT_EQ(refused.error().text, error + "; the menu entry and its icons were left as they were");
        EXPECT_TRUE(fs::exists(entry));
        EXPECT_TRUE(fs::exists(icon_path(home, 256)));
        EXPECT_TRUE(runner.calls.empty());
    }
    fs::remove_all(config);
    write(list, defaults);
    // The entry added in the last round is still there, so no new add is needed. Only our name
    // leaves the value, and vlc.desktop stays as the default; the comment line holds the same name
    // and must survive, so a plain search and replace over the text would not do.
    ASSERT_TRUE(remove_menu_entry(home, runner, config));
    EXPECT_EQ(testkit::read_file(list),
              "[Default Applications]\n# org.sonderquay.Sonderquay.desktop=was here\nvideo/mp4=vlc.desktop;\n");
    EXPECT_FALSE(fs::exists(entry));
}

// Links planted where temporary files once had fixed names: their targets stay as they were,
// and no temporary file is left beside what was written.
TEST_F(MenuEntry, PlantedLinksAtOldTemporaryNamesAreNotFollowed) {
    const fs::path victim = dir.path() / "victim", config = dir.path() / "config";
    write(victim, "precious");
    // Uses this process's own id because the writing happens in this process too; a link under
    // another number would never be met.
    const std::string old_temp = std::string(application_id) + ".tmp" + std::to_string(::getpid());
    std::vector<fs::path> planted = {entry.parent_path() / old_temp, config / ".mimeapps.list.sonderquay.tmp"};
    for (const MenuIcon& icon : menu_icons()) planted.push_back(icon_path(home, icon.size).parent_path() / old_temp);
    for (const fs::path& link : planted) {
        fs::create_directories(link.parent_path());
        fs::create_symlink(victim, link);
    }
    ASSERT_TRUE(add_menu_entry(home, "/a", runner));
    ASSERT_TRUE(write_mimeapps_list(config, "org.sonderquay.Sonderquay.desktop", std::vector<std::string>{"video/mp4"}));
    EXPECT_EQ(testkit::read_file(victim), "precious");
    std::vector<fs::path> written = {entry, config / "mimeapps.list"};
    for (const MenuIcon& icon : menu_icons()) written.push_back(icon_path(home, icon.size));
    for (const fs::path& file : written) {
        // symlink_status looks at the path itself, while status would follow a link and report the
        // regular file behind it.
        EXPECT_EQ(fs::symlink_status(file).type(), fs::file_type::regular) << file;
        size_t beside = 0;
        // The planted links are still in these folders, and is_regular_file follows them to the
        // victim, so links are excluded by name of their type. What remains must be the written
        // file alone.
        for (const auto& e : fs::directory_iterator(file.parent_path())) beside += e.is_regular_file() && !e.is_symlink();
        EXPECT_EQ(beside, 1u) << "a temporary file was left beside " << file;
    }
}

// A named pipe among the entries holds update-desktop-database for ever: adding and removing
// still end within seconds, and the note names the tool that was stopped.
TEST_F(MenuEntry, APipeAmongTheEntriesHoldsNeitherAddNorRemove) {
    ASSERT_EQ(testkit::shell("command -v update-desktop-database >/dev/null"), 0) << "update-desktop-database is missing";
    fs::create_directories(entry.parent_path());
    ASSERT_EQ(::mkfifo((entry.parent_path() / "stuck.desktop").c_str(), 0600), 0);
    // The first tool reaches this limit in both rounds. The bound of 10 s below leaves room for
    // ending it and for running the icon cache tool after it.
    SystemCommands commands(std::chrono::seconds(2));
    for (const bool add : {true, false}) {
        const auto begin = std::chrono::steady_clock::now();
        // Adds in the first round and removes in the second. Both succeed, since a stopped cache
        // tool leaves a note and does not fail the call.
        ASSERT_TRUE(add ? add_menu_entry(home, "/a", commands) : remove_menu_entry(home, commands));
        EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(10));
        // Taking the notes also empties them, or the second round would find two.
        EXPECT_EQ(commands.take_notes(),
                  std::vector<std::string>{"the desktop's update-desktop-database did not finish within 2 s and was "
                                           "stopped, so the app menu may take a while to show the change"});
    }
}

TEST_F(MenuEntry, RemovingLeavesNoEmptyIconFolders) {
    // The other program's icon shares its folder with one of ours, so that folder and its parents
    // must survive while the icon folders left empty go.
    write(home / "icons/hicolor/48x48/apps/other.png", "another program's icon");
    ASSERT_TRUE(add_menu_entry(home, "/a", runner));
    ASSERT_TRUE(remove_menu_entry(home, runner));
    std::vector<std::string> left;
    for (const auto& e : fs::recursive_directory_iterator(home / "icons")) left.push_back(fs::relative(e.path(), home));
    // Directory iteration has no fixed order, so the paths are sorted before they are compared.
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"icons/hicolor", "icons/hicolor/48x48", "icons/hicolor/48x48/apps",
                                              "icons/hicolor/48x48/apps/other.png"}));
}

// A folder, a named pipe or a link to nothing in the entry's place: status answers at once
// (a pipe is never opened for a blocking read), adding refuses with a sentence that names the
// path, and nothing there is replaced.
TEST_F(MenuEntry, OtherKindsOfFileInTheEntrysPlace) {
    struct Case {
        std::string kind;
        std::function<void()> make;
        std::string refusal;
    };
    const std::string place = entry.string();
    const Case cases[] = {
        {"folder", [&] { fs::create_directories(entry); }, place + " is not a regular file; it was left alone"},
        {"pipe", [&] { ASSERT_EQ(::mkfifo(entry.c_str(), 0600), 0); }, place + " is not a regular file; it was left alone"},
        {"dangling link", [&] { fs::create_symlink(dir.path() / "gone.desktop", entry); },
         place + " is a link to nothing; it was left alone"},
    };
    for (const Case& c : cases) {
        // Clears what the previous case put in the entry's place. The parent is made again because
        // a pipe or a link cannot be created without it.
        fs::remove_all(home);
        fs::create_directories(entry.parent_path());
        c.make();
        // Absent means here that no entry can be read, not that the place is free: the add that
        // follows is refused.
        EXPECT_EQ(menu_entry_state(home, "/a").kind, MenuEntryState::Kind::Absent) << c.kind;
        const auto added = add_menu_entry(home, "/a", runner);
        ASSERT_FALSE(added) << c.kind;
        EXPECT_EQ(added.error().text, c.refusal);
        // Refresh finds no entry of ours to rewrite, and removal counts the same state as nothing
        // to remove, so it succeeds and leaves the thing in place.
        EXPECT_EQ(refresh_menu_entry(home, "/a", runner), RefreshOutcome::NothingNeeded) << c.kind;
        EXPECT_TRUE(remove_menu_entry(home, runner)) << c.kind;
        // Does not follow links. For the dangling one, status would report not_found although the
        // link is still there.
        const auto status = fs::symlink_status(entry).type();
        EXPECT_TRUE(status == fs::file_type::directory || status == fs::file_type::fifo ||
                    status == fs::file_type::symlink)
            << c.kind;
    }
}

// As a user the folder's mode binds.
TEST_F(MenuEntry, SystemFailuresNameThePath) {
    // The unprivileged user has to pass through this folder and home to reach the entry's folder,
    // so both are opened with 0755. The entry's folder gets 0555: it can be entered and listed but
    // takes no new file, and the write fails there.
    fs::permissions(dir.path(), fs::perms(0755));
    fs::create_directories(entry.parent_path());
    fs::permissions(home, fs::perms(0755));
    fs::permissions(entry.parent_path(), fs::perms(0555));
    // "added" stands for success, so an unexpected one shows up in the comparison below. Without a
    // result the test is skipped, because root would ignore the folder's mode.
    const auto seen = testkit::as_unprivileged([&] {
        const auto added = add_menu_entry(home, "/a", runner);
        return added ? std::string("added") : added.error().text;
    });
    if (!seen) GTEST_SKIP() << "cannot drop to user " << testkit::unprivileged_uid << " to let the folder's mode bind";
    EXPECT_EQ(*seen, "cannot write " + entry.string() + ": Permission denied");
}

TEST_F(MenuEntry, RefreshRewritesOnlyAMovedEntry) {
    // Follows one entry through its states. Where none exists, refresh creates none; an entry
    // recorded for /old is Stale when asked about /new and is rewritten; once it is Current, a
    // second refresh does nothing.
    EXPECT_EQ(refresh_menu_entry(home, "/new", runner), RefreshOutcome::NothingNeeded);
    EXPECT_FALSE(fs::exists(entry));
    ASSERT_TRUE(add_menu_entry(home, "/old", runner));
    EXPECT_EQ(menu_entry_state(home, "/new"), (MenuEntryState{MenuEntryState::Kind::Stale, "/old"}));
    EXPECT_EQ(refresh_menu_entry(home, "/new", runner), RefreshOutcome::Rewritten);
    EXPECT_EQ(menu_entry_state(home, "/new").kind, MenuEntryState::Kind::Current);
    EXPECT_EQ(refresh_menu_entry(home, "/new", runner), RefreshOutcome::NothingNeeded);
}

TEST_F(MenuEntry, FailedIconWriteKeepsWhatWasWritten) {
    // A plain file stands where the folder of the 48 icon should be, so that icon cannot be
    // written. The entry and the 32 icon come earlier and stay, the 64 icon is never reached, and
    // the caches are not refreshed. A failed add is not rolled back.
    write(icon_path(home, 48).parent_path(), "a file where a folder should be");
    const auto added = add_menu_entry(home, "/a", runner);
    ASSERT_FALSE(added);
    EXPECT_TRUE(fs::exists(entry));
    EXPECT_TRUE(fs::exists(icon_path(home, 32)));
    EXPECT_FALSE(fs::exists(icon_path(home, 64)));
    EXPECT_TRUE(runner.calls.empty());
}

TEST_F(MenuEntry, SystemCommandsRunWithoutAShell) {
    // One argument with a semicolon and spaces. A shell would split it, and no file with the full
    // name would appear.
    const fs::path marker = dir.path() / "ran; touch injected";
    SystemCommands commands;
    commands.run("touch", {marker.string()});
    EXPECT_TRUE(fs::exists(marker));
    EXPECT_FALSE(fs::exists(dir.path() / "injected"));
    // A program that cannot be started and one that exits with an error leave no note either.
    commands.run("kwz-no-such-program", {});  // ignored
    commands.run("false", {});                 // ignored
    EXPECT_TRUE(commands.take_notes().empty());
}

using testkit::still_running;

// A tool that hangs is ended at its limit together with what it started; in the background
// the caller never waits for it, and dropping the runner ends it too. A tool that ends by
// itself takes what it left running with it.
TEST_F(MenuEntry, HungToolsAreEndedWithTheirGroup) {
    using std::chrono::steady_clock;
    SystemCommands commands(std::chrono::seconds(1));
    // The shell exits at once and leaves its sleep running. That is no timeout, so there is no
    // note, yet the sleep must be gone when run returns. The odd durations in this test keep each
    // sleep's command line distinct for still_running.
    commands.run("sh", {"-c", "(sleep 31.2718 &); exit 0"});
    EXPECT_TRUE(commands.take_notes().empty());
    EXPECT_FALSE(still_running("sleep 31.2718"));

    auto begin = steady_clock::now();
    // Here the shell waits for its child, so the limit of 1 s is reached with two processes alive.
    // Stopping the shell alone would leave the sleep behind.
    commands.run("sh", {"-c", "sleep 31.4159 & wait"});
    EXPECT_LT(steady_clock::now() - begin, std::chrono::seconds(5));
    EXPECT_EQ(commands.take_notes().size(), 1u);
    EXPECT_FALSE(still_running("sleep 31.4159"));

    begin = steady_clock::now();
    {
        // The braces matter: the runner is destroyed at the closing one, while its command is
        // still running.
        BackgroundCommands background(std::chrono::seconds(60));
        background.run("sh", {"-c", "sleep 32.7182 & wait"});
        EXPECT_LT(steady_clock::now() - begin, std::chrono::seconds(1));
        EXPECT_TRUE(background.busy());
    }
    // The limit is 60 s and the sleep lasts more than 32 s, so finishing within 5 s shows that the
    // destructor stops the group and does not wait for it.
    EXPECT_LT(steady_clock::now() - begin, std::chrono::seconds(5));
    EXPECT_FALSE(still_running("sleep 32.7182"));
}

using testkit::EnvVar;

TEST(XdgFolders, UseAbsoluteVariablesElseHome) {
    using P = std::optional<fs::path>;
    {
        const EnvVar home("HOME", "/home/me"), data("XDG_DATA_HOME", "/d"), config("XDG_CONFIG_HOME", "/c"),
            host("HOST_XDG_CONFIG_HOME", "/h");
        EXPECT_EQ(data_home(), P("/d"));
        EXPECT_EQ(config_home(), P("/c"));
        // The result is the folder that holds the list, not the list itself. true asks for the
        // host's folder, which HOST_XDG_CONFIG_HOME names.
        EXPECT_EQ(mimeapps_list_path(false), P("/c"));
        EXPECT_EQ(mimeapps_list_path(true), P("/h"));
    }
    {
        const EnvVar home("HOME", "/home/me"), data("XDG_DATA_HOME", "rel"), config("XDG_CONFIG_HOME", "rel"),
            host("HOST_XDG_CONFIG_HOME", "rel");
        // A relative value is passed over as if it were not set, and the usual folder below HOME
        // is used. The host's variable follows the same rule.
        EXPECT_EQ(data_home(), P("/home/me/.local/share"));
        EXPECT_EQ(config_home(), P("/home/me/.config"));
        EXPECT_EQ(mimeapps_list_path(true), P("/home/me/.config"));
    }
    {
        const EnvVar home("HOME", ""), data("XDG_DATA_HOME", nullptr), config("XDG_CONFIG_HOME", ""),
            host("HOST_XDG_CONFIG_HOME", nullptr);
        // An empty HOME leaves nothing to build on, so there is no path at all, rather than a
        // relative one that would depend on the working directory.
        EXPECT_EQ(data_home(), std::nullopt);
        EXPECT_EQ(config_home(), std::nullopt);
        EXPECT_EQ(mimeapps_list_path(true), std::nullopt);
        EXPECT_EQ(mimeapps_list_path(false), std::nullopt);
    }
}

}  // namespace
}  // namespace kwz::update
