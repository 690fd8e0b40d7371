#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>

#include "kwz-update/src/integration/menu_entry.h"
#include "kwz-update/src/integration/mimeapps.h"
#include "testkit/loopback_https.h"
#include "testkit/shell.h"
#include "testkit/unprivileged.h"

namespace kwz::update {
namespace {
namespace fs = std::filesystem;

constexpr std::string_view us = "org.sonderquay.Sonderquay.desktop";

TEST(MergeDefaults, Table) {
    struct Case {
        std::string existing;
        std::vector<std::string> types;
        std::string merged;
    };
    const Case cases[] = {
        {"", {"video/mp4", "audio/flac"},
         "[Default Applications]\nvideo/mp4=org.sonderquay.Sonderquay.desktop;\n"
         "audio/flac=org.sonderquay.Sonderquay.desktop;\n"},
        // Other applications stay behind ours; our own id moves to the front once.
        {"[Default Applications]\n  video/mp4= vlc.desktop ;;org.sonderquay.Sonderquay.desktop;mpv.desktop\n",
         {"video/mp4"},
         "[Default Applications]\nvideo/mp4=org.sonderquay.Sonderquay.desktop;vlc.desktop;mpv.desktop;\n"},
        // A section is added after one empty line, and only when there is none.
        {"[Added Associations]\nvideo/mp4=vlc.desktop;", {"video/mp4"},
         "[Added Associations]\nvideo/mp4=vlc.desktop;\n\n[Default Applications]\n"
         "video/mp4=org.sonderquay.Sonderquay.desktop;\n"},
        {"[Added Associations]\n \n", {"video/mp4"},
         "[Added Associations]\n \n[Default Applications]\nvideo/mp4=org.sonderquay.Sonderquay.desktop;\n"},
        // New keys go before the blank lines that end the section; other sections and
        // comments are kept, carriage returns dropped.
        {"# mine\r\n[Default Applications]\r\naudio/ogg=x.desktop;\r\n\r\n\r\n[Other]\r\nvideo/mp4=y;\r\n",
         {"video/mp4", "audio/ogg"},
         "# mine\n[Default Applications]\naudio/ogg=org.sonderquay.Sonderquay.desktop;x.desktop;\n"
         "video/mp4=org.sonderquay.Sonderquay.desktop;\n\n\n[Other]\nvideo/mp4=y;\n"},
        // A section holding only blank lines gets the key directly after its header.
        {" [Default Applications] \n\n  \n[Other]\n", {"video/mp4"},
         " [Default Applications] \nvideo/mp4=org.sonderquay.Sonderquay.desktop;\n\n  \n[Other]\n"},
        // A key is the same with white space around "=": it is rewritten, not joined by another.
        {"[Default Applications]\nvideo/mp4 = vlc.desktop;\n\taudio/flac\t=x.desktop\n", {"video/mp4", "audio/flac"},
         "[Default Applications]\nvideo/mp4=org.sonderquay.Sonderquay.desktop;vlc.desktop;\n"
         "audio/flac=org.sonderquay.Sonderquay.desktop;x.desktop;\n"},
        // Only the first section counts, and a key is matched whole.
        {"[Default Applications]\nvideo/mp4x=a;\n[Default Applications]\nvideo/mp4=b;\n", {"video/mp4"},
         "[Default Applications]\nvideo/mp4x=a;\nvideo/mp4=org.sonderquay.Sonderquay.desktop;\n"
         "[Default Applications]\nvideo/mp4=b;\n"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(merge_default_applications(c.existing, us, c.types), c.merged) << c.existing;
        // Merging again changes nothing.
        EXPECT_EQ(merge_default_applications(c.merged, us, c.types), c.merged) << c.existing;
    }
}

class Mimeapps : public ::testing::Test {
protected:
    testkit::TempDir dir;
    fs::path config = dir.path() / "config";
    const std::vector<std::string> types = {"video/mp4", "audio/flac"};

    void write(const fs::path& path, std::string_view bytes) {
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << bytes;
    }
};

TEST_F(Mimeapps, WritesThroughATemporaryFileAndFollowsLinks) {
    ASSERT_TRUE(write_mimeapps_list(config, us, types));
    EXPECT_EQ(testkit::read_file(config / "mimeapps.list"), merge_default_applications("", us, types));
    EXPECT_EQ(std::distance(fs::directory_iterator(config), fs::directory_iterator()), 1);

    // A linked list is edited where it lives and stays a link.
    const fs::path real = dir.path() / "dotfiles/mimeapps.list";
    write(real, "[Default Applications]\nvideo/mp4=vlc.desktop;\n");
    fs::remove(config / "mimeapps.list");
    fs::create_symlink(real, config / "mimeapps.list");
    ASSERT_TRUE(write_mimeapps_list(config, us, types));
    EXPECT_TRUE(fs::is_symlink(config / "mimeapps.list"));
    EXPECT_EQ(testkit::read_file(real), "[Default Applications]\nvideo/mp4=org.sonderquay.Sonderquay.desktop;"
                                        "vlc.desktop;\naudio/flac=org.sonderquay.Sonderquay.desktop;\n");
}

TEST_F(Mimeapps, UnreadableListIsNeverReplaced) {
    fs::create_directories(config / "mimeapps.list");  // a folder cannot be read as text
    EXPECT_FALSE(write_mimeapps_list(config, us, types));
    EXPECT_TRUE(fs::is_directory(config / "mimeapps.list"));
}

// A read-only list pins its owner's defaults: it stays as it is, with a sentence saying so.
// A writable one keeps its mode through the replacement.
TEST_F(Mimeapps, ReadOnlyListIsLeftAsItIs) {
    const fs::path list = config / "mimeapps.list";
    const std::string pinned = "[Default Applications]\nvideo/mp4=vlc.desktop;\n";
    write(list, pinned);
    fs::permissions(list, fs::perms(0444));
    const auto refused = write_mimeapps_list(config, us, types);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text, list.string() + " is read-only, so it was left as it is");
    EXPECT_EQ(testkit::read_file(list), pinned);
    EXPECT_EQ(fs::status(list).permissions(), fs::perms(0444));
    EXPECT_FALSE(forget_in_mimeapps_list(config, "vlc.desktop"));
    EXPECT_EQ(testkit::read_file(list), pinned);

    fs::permissions(list, fs::perms(0600));
    ASSERT_TRUE(write_mimeapps_list(config, us, types));
    EXPECT_EQ(fs::status(list).permissions(), fs::perms(0600));
}

TEST(ForgetDefaults, TakesOnlyOurIdOut) {
    // Comments and ids that only contain ours stay as they are.
    const std::string kept = "# video/mp4=org.sonderquay.Sonderquay.desktop\n"
                             "audio/ogg=org.sonderquay.Sonderquay.desktop.old\n";
    const std::string text = "# mine\n[Added Associations]\nvideo/mp4=org.sonderquay.Sonderquay.desktop;\n\n"
                             "[Default Applications]\nvideo/mp4=org.sonderquay.Sonderquay.desktop;vlc.desktop;\n" +
                             kept +
                             "audio/flac=org.sonderquay.Sonderquay.desktop;\n  text/plain = gedit.desktop;\n\n"
                             "[Other]\nx=org.sonderquay.Sonderquay.desktop;\n";
    EXPECT_EQ(forget_default_applications(text, us),
              "# mine\n[Added Associations]\nvideo/mp4=org.sonderquay.Sonderquay.desktop;\n\n"
              "[Default Applications]\nvideo/mp4=vlc.desktop;\n" + kept + "  text/plain = gedit.desktop;\n\n"
              "[Other]\nx=org.sonderquay.Sonderquay.desktop;\n");
    const std::vector<std::string> mp4 = {"video/mp4"};
    EXPECT_EQ(forget_default_applications(merge_default_applications("", us, mp4), us),
              "[Default Applications]\n");
    EXPECT_EQ(forget_default_applications("no section\n", us), "no section\n");
}

TEST_F(Mimeapps, ForgettingWritesOnlyAListThatNamesUs) {
    ASSERT_TRUE(forget_in_mimeapps_list(config, us));
    EXPECT_FALSE(fs::exists(config));
    ASSERT_TRUE(write_mimeapps_list(config, us, types));
    ASSERT_TRUE(forget_in_mimeapps_list(config, us));
    EXPECT_EQ(testkit::read_file(config / "mimeapps.list"), "[Default Applications]\n");
}

TEST_F(Mimeapps, FlatpakChangesOnlyAnExistingListInPlace) {
    const auto missing = write_mimeapps_list_direct(config, us, types);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().text,
              "Flatpak can only change a mimeapps.list that already exists, and " + (config / "mimeapps.list").string() +
                  " does not. Choose Sonderquay in your system's Default Applications settings, or run on your "
                  "computer: xdg-mime default org.sonderquay.Sonderquay.desktop video/mp4 audio/flac");
    EXPECT_FALSE(fs::exists(config));

    const fs::path list = config / "mimeapps.list";
    write(list, "[Default Applications]\n");
    struct stat before{};
    ASSERT_EQ(::stat(list.c_str(), &before), 0);
    ASSERT_TRUE(write_mimeapps_list_direct(config, us, types));
    struct stat after{};
    ASSERT_EQ(::stat(list.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(testkit::read_file(list), merge_default_applications("", us, types));

    if (::geteuid() == 0) return;  // root writes read-only files
    fs::permissions(list, fs::perms::owner_read);
    const auto refused = write_mimeapps_list_direct(config, us, types);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().text.starts_with("cannot write " + list.string() + " ("));
    EXPECT_TRUE(refused.error().text.ends_with(
        "). The Flatpak needs --filesystem=xdg-config/mimeapps.list: flatpak override --user "
        "--filesystem=xdg-config/mimeapps.list <app id>"));
}

// In place, the list holds the old text or the new one at every moment, never nothing: a
// disk that takes no more than the old length keeps the old text whole, and a shorter text
// leaves no trace of the old one.
TEST_F(Mimeapps, FlatpakWritesTheListWholeOrNotAtAll) {
    const fs::path list = config / "mimeapps.list";
    const std::string old_text = "[Default Applications]\nvideo/mp4=vlc.desktop;\n";
    write(list, old_text);
    // The file may grow no further than it is (as on a full disk).
    const auto limited = [&] {
        ::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{old_text.size(), old_text.size()};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return std::string("no limit");
        const auto written = write_mimeapps_list_direct(config, us, types);
        return written ? std::string("written") : written.error().text;
    };
    const auto said = testkit::in_child([] { return true; }, limited);
    ASSERT_TRUE(said);
    EXPECT_TRUE(said->starts_with("cannot write " + list.string() + " (File too large). The Flatpak needs")) << *said;
    EXPECT_EQ(testkit::read_file(list), old_text);

    const std::string spaced = "[Default Applications]\nvideo/mp4 = vlc.desktop;" + std::string(200, ' ') + "\n";
    const std::vector<std::string> mp4 = {"video/mp4"};
    const std::string merged = merge_default_applications(spaced, us, mp4);
    ASSERT_LT(merged.size(), spaced.size());
    write(list, spaced);
    ASSERT_TRUE(write_mimeapps_list_direct(config, us, mp4));
    EXPECT_EQ(testkit::read_file(list), merged);
}

TEST_F(Mimeapps, FlatpakReportsAListItCannotRead) {
    fs::create_directories(config / "mimeapps.list");
    const auto refused = write_mimeapps_list_direct(config, us, types);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text, "cannot read " + (config / "mimeapps.list").string() + ": Is a directory");
}

// The desktop's own lookup (GIO) finds our entry and takes us as the default player.
TEST_F(Mimeapps, GioNamesUsTheDefault) {
    if (testkit::shell("command -v gio >/dev/null") != 0) GTEST_FAIL() << "gio is missing";
    // GLib looks for the Exec line's program as written, before it reads "%%".
    for (const std::string folder : {"my apps", "100% sure", "100%"}) {
        const fs::path data = dir.path() / "data", appimage = dir.path() / folder / "Sonderquay.AppImage";
        write(appimage, "#!/bin/sh\n");
        fs::permissions(appimage, fs::perms::owner_all);
        struct NoCommands final : CommandRunner {
            void run(std::string_view, const std::vector<std::string>&) override {}
        } runner;
        ASSERT_TRUE(add_menu_entry(data, appimage, runner));
        write(config / "mimeapps.list", "[Default Applications]\nvideo/mp4=other.desktop;\n");
        ASSERT_TRUE(write_mimeapps_list(config, us, types));
        const std::string out = testkit::run("env XDG_DATA_HOME='" + data.string() + "' XDG_CONFIG_HOME='" +
                                             config.string() + "' XDG_DATA_DIRS=/nonexistent gio mime video/mp4 2>&1");
        EXPECT_NE(out.find("Default application for “video/mp4”: org.sonderquay.Sonderquay.desktop"),
                  std::string::npos)
            << folder << "\n" << out;
    }
}

}  // namespace
}  // namespace kwz::update
