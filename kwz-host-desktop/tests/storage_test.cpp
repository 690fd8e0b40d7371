#include <gtest/gtest.h>

#include "kwz-host-desktop/src/storage.h"
#include "kwz-host-desktop/tests/test_support.h"

namespace kwz::host {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

std::vector<uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(StorageKeyFileName, EscapesAndHashesLongKeys) {
    const std::string slashes40(40, '/'), slashes41(41, '/');
    const struct {
        std::string key, name;
    } cases[] = {
        {"settings/audio", "settings%2faudio.bin"},
        {"desktop/roots", "desktop%2froots.bin"},
        {"resume:/a b.mp3", "resume%3a%2fa%20b%2emp3.bin"},
        {"A-z_9%\xC3\xA9", "A-z_9%25%c3%a9.bin"},
        {"", ".bin"},
        {slashes40, [&] { std::string s; for (int i = 0; i < 40; ++i) s += "%2f"; return s + ".bin"; }()},
        // The cut may fall inside an escape; the hash covers the raw key.
        {slashes41, [&] { std::string s; for (int i = 0; i < 33; ++i) s += "%2f"; return s + "%-a1b71016712b6416.bin"; }()},
    };
    for (const auto& c : cases) EXPECT_EQ(storage::key_file_name(c.key), c.name) << c.key;
    EXPECT_EQ(storage::key_file_name(slashes40).size(), 124u);
    EXPECT_EQ(storage::key_file_name(slashes41).size(), 121u);

    const std::string long_a = std::string(150, 'k') + "a", long_b = std::string(150, 'k') + "b";
    EXPECT_NE(storage::key_file_name(long_a), storage::key_file_name(long_b));
    EXPECT_EQ(storage::key_file_name(long_a).substr(0, 101), std::string(100, 'k') + "-");
}

TEST(StorageKeys, WriteReadReplaceAndDelete) {
    TempDir dir;
    const Storage storage(dir / "a" / "b" / "data");  // missing parents are created
    EXPECT_EQ(storage::read_key(storage, "settings/audio"), std::nullopt);

    storage::write_key(storage, "settings/audio", "kwz-audio-settings 1\n");
    EXPECT_EQ(test::read_text(storage.dir() / "settings%2faudio.bin"), "kwz-audio-settings 1\n");
    storage::write_key(storage, "settings/audio", bytes_of("v2"));
    EXPECT_EQ(storage::read_key(storage, "settings/audio"), bytes_of("v2"));
    storage::write_key(storage, "library/art/00000000000000ff", bytes_of(std::string("\0\1\2", 3)));
    EXPECT_EQ(storage::read_key(storage, "library/art/00000000000000ff"), bytes_of(std::string("\0\1\2", 3)));
    // No temporary file outlives a write.
    EXPECT_EQ(names_in(storage.dir()),
              (std::vector<std::string>{"library%2fart%2f00000000000000ff.bin", "settings%2faudio.bin"}));

    storage::write_key(storage, "settings/audio", "");
    EXPECT_EQ(storage::read_key(storage, "settings/audio"), std::nullopt);
    EXPECT_FALSE(fs::exists(storage.dir() / "settings%2faudio.bin"));
}

TEST(StorageKeys, DeletingANeverStoredKeyCreatesNothing) {
    TempDir dir;
    const Storage storage(dir / "data");
    storage::write_key(storage, "session/position", bytes_of(""));
    EXPECT_FALSE(fs::exists(storage.dir()));
    EXPECT_EQ(storage::read_key(storage, "session/position"), std::nullopt);
}

TEST(StorageKeys, OddFilesInPlaceOfAKey) {
    TempDir dir;
    const Storage storage(dir.path());
    fs::create_directory(dir / "desktop%2fwindow.bin");
    EXPECT_EQ(storage::read_key(storage, "desktop/window"), std::nullopt);
    storage::write_key(storage, "desktop/window", "1280 720");
    EXPECT_TRUE(fs::is_directory(dir / "desktop%2fwindow.bin"));
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"desktop%2fwindow.bin"});

    test::write_text(dir / "settings%2fapp.bin", "");
    EXPECT_EQ(storage::read_key(storage, "settings/app"), std::vector<uint8_t>{});

    // A pipe must not block the reader.
    ASSERT_EQ(::mkfifo((dir / "settings%2ftheme.bin").c_str(), 0600), 0);
    EXPECT_EQ(storage::read_key(storage, "settings/theme"), std::nullopt);
}

TEST(StorageKeys, FailedWriteKeepsTheOldValue) {
    TempDir dir;
    const Storage storage(dir / "data");
    storage::write_key(storage, "library/queue", "old");
    fs::permissions(storage.dir(), fs::perms(0555));
    const auto seen = test::as_unprivileged([&] {
        storage::write_key(storage, "library/queue", "new");
        storage::write_key(storage, "library/queue", "");
        const auto value = storage::read_key(storage, "library/queue");
        return value ? std::string(value->begin(), value->end()) : "<absent>";
    });
    if (!seen) GTEST_SKIP() << "cannot run as an unprivileged user";
    EXPECT_EQ(*seen, "old");
    EXPECT_EQ(names_in(storage.dir()), std::vector<std::string>{"library%2fqueue.bin"});
}

// Proof against running as root: no permission stops root, but a file cannot hold keys.
TEST(StorageKeys, WritesSayWhetherTheyHappened) {
    TempDir dir;
    test::write_text(dir / "data", "a file where the folder should be");
    const Storage blocked(dir / "data");
    const auto failed = storage::write_key(blocked, "library/index", "KWZL");
    ASSERT_FALSE(failed);
    EXPECT_FALSE(failed.error().empty());
    EXPECT_FALSE(storage::write_key(Storage(dir / "data" / "below"), "library/index", "KWZL"));

    const Storage storage(dir / "ok");
    EXPECT_TRUE(storage::write_key(storage, "library/index", "KWZL"));
    EXPECT_TRUE(storage::write_key(storage, "library/index", ""));
    EXPECT_TRUE(storage::write_key(storage, "library/index", ""));  // already gone: still deleted
    fs::create_directory(storage.dir() / "library%2fvideos.bin");
    EXPECT_FALSE(storage::write_key(storage, "library/videos", "KWZV"));
}

TEST(StorageKeys, RejectedValuesAreKeptBesideTheKey) {
    TempDir dir;
    const Storage storage(dir.path());
    storage::write_key(storage, "library/index", "bad one");
    const auto first = storage::keep_rejected(storage, "library/index", bytes_of("bad one"));
    const auto second = storage::keep_rejected(storage, "library/index", bytes_of("bad two"));
    ASSERT_TRUE(first && second);
    // One copy per key, the latest: restarts on a damaged file do not pile copies up.
    EXPECT_EQ(*first, dir / "library%2findex.bin.bad");
    EXPECT_EQ(*second, *first);
    EXPECT_EQ(test::read_text(*second), "bad two");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 2);
    EXPECT_EQ(storage::read_key(storage, "library/index"), bytes_of("bad one"));  // the key stays
}

TEST(StorageDataDir, OptionThenXdgThenHome) {
    CliOptions options;
    options.data_dir = "rel/dir";
    EXPECT_EQ(storage::data_dir(options), fs::path("rel/dir"));
    options.data_dir = "";
    EXPECT_EQ(storage::data_dir(options), fs::path(""));

    const CliOptions defaults;
    const test::EnvVar home("HOME", "/home/u");
    {
        const test::EnvVar xdg("XDG_DATA_HOME", "/x/share");
        EXPECT_EQ(storage::data_dir(defaults), fs::path("/x/share/sonderquay/data"));
    }
    for (const char* ignored : {"", "relative/share", static_cast<const char*>(nullptr)}) {
        const test::EnvVar xdg("XDG_DATA_HOME", ignored);
        EXPECT_EQ(storage::data_dir(defaults), fs::path("/home/u/.local/share/sonderquay/data"));
    }
}

TEST(StorageDataDir, WithoutAHomeAPrivateTemporaryFolder) {
    TempDir tmp;
    const test::EnvVar tmpdir("TMPDIR", tmp.path().c_str());
    const test::EnvVar xdg("XDG_DATA_HOME", nullptr);
    const test::EnvVar home("HOME", "");
    const fs::path expected = tmp / ("sonderquay-" + std::to_string(::geteuid()));

    auto mode_of = [](const fs::path& p) {
        struct stat st;
        return ::lstat(p.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0xFFFFu;
    };
    EXPECT_EQ(storage::data_dir(CliOptions{}), expected);
    EXPECT_EQ(mode_of(expected), 0700u);

    // A folder of ours left open is closed again.
    fs::permissions(expected, fs::perms(0777));
    EXPECT_EQ(storage::data_dir(CliOptions{}), expected);
    EXPECT_EQ(mode_of(expected), 0700u);

    // A link planted under the name is not followed: a fresh private folder is used.
    fs::remove(expected);
    fs::create_directory(tmp / "elsewhere");
    fs::create_directory_symlink(tmp / "elsewhere", expected);
    const fs::path fresh = storage::data_dir(CliOptions{});
    EXPECT_NE(fresh, expected);
    EXPECT_EQ(fresh.parent_path(), tmp.path());
    EXPECT_EQ(mode_of(fresh), 0700u);
}

TEST(StorageReplaceFile, ReplacesBytesKeepsModeAndLeavesNoTemporary) {
    TempDir dir;
    const fs::path file = dir / "song.mp3";
    test::write_text(file, "old tag and audio");
    fs::permissions(file, fs::perms(0640));
    ASSERT_TRUE(storage::replace_file(file, bytes_of("new")));
    EXPECT_EQ(test::read_text(file), "new");
    EXPECT_EQ(fs::status(file).permissions(), fs::perms(0640));
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"song.mp3"});

    // A link inside the folder to a file inside it replaces the file and keeps the link.
    fs::create_directory(dir / "sub");
    test::write_text(dir / "sub" / "real.flac", "x");
    fs::create_symlink(dir / "sub" / "real.flac", dir / "link.flac");
    ASSERT_TRUE(storage::replace_file(dir / "link.flac", bytes_of("y")));
    EXPECT_TRUE(fs::is_symlink(dir / "link.flac"));
    EXPECT_EQ(test::read_text(dir / "sub" / "real.flac"), "y");
}

TEST(StorageReplaceFile, RefusesWhenTheFileChangedSinceItWasRead) {
    TempDir dir;
    const fs::path file = dir / "song.flac";
    test::write_text(file, "as read");
    const auto seen = storage::file_stamp(file);
    ASSERT_TRUE(seen);

    // Same size, new contents and time (another program saved it): left alone.
    test::write_text(file, "as REAd");
    fs::last_write_time(file, fs::last_write_time(file) + std::chrono::seconds(5));
    EXPECT_EQ(storage::replace_file(file, bytes_of("edited"), seen).error(),
              "the file changed while it was being edited, so it was left alone");
    EXPECT_EQ(test::read_text(file), "as REAd");
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"song.flac"});

    // Replaced by a new file of the same size and time: a new inode.
    const auto stamp = storage::file_stamp(file);
    test::write_text(dir / "other", "as REAd");
    fs::last_write_time(dir / "other", fs::last_write_time(file));
    fs::rename(dir / "other", file);
    EXPECT_FALSE(storage::replace_file(file, bytes_of("edited"), stamp));

    ASSERT_TRUE(storage::replace_file(file, bytes_of("edited"), storage::file_stamp(file)));
    EXPECT_EQ(test::read_text(file), "edited");
}

TEST(StorageReplaceFile, Refusals) {
    TempDir dir;
    fs::create_directory(dir / "lib");
    fs::create_directory(dir / "outside");
    test::write_text(dir / "outside" / "victim", "keep");
    fs::create_symlink(dir / "outside" / "victim", dir / "lib" / "track.mp3");

    EXPECT_EQ(storage::replace_file(dir / "lib", bytes_of("x")).error(), "it is not a file");
    EXPECT_EQ(storage::replace_file(dir / "missing.mp3", bytes_of("x")).error(),
              "the file cannot be found (No such file or directory)");
    EXPECT_EQ(storage::replace_file(dir / "lib" / "track.mp3", bytes_of("x")).error(),
              "the file links to a place outside its folder");
    EXPECT_EQ(test::read_text(dir / "outside" / "victim"), "keep");
}

TEST(StorageReplaceFile, ReadOnlyFolder) {
    TempDir dir;
    fs::create_directory(dir / "ro");
    test::write_text(dir / "ro" / "a.flac", "original");
    fs::permissions(dir / "ro" / "a.flac", fs::perms(0666));
    fs::permissions(dir / "ro", fs::perms(0555));
    const auto message = test::as_unprivileged([&] {
        const auto result = storage::replace_file(dir / "ro" / "a.flac", bytes_of("changed"));
        return result ? std::string("ok") : result.error();
    });
    if (!message) GTEST_SKIP() << "cannot run as an unprivileged user";
    EXPECT_EQ(*message, "the folder or the file is read-only (change its permissions, or copy it somewhere you can write)");
    EXPECT_EQ(test::read_text(dir / "ro" / "a.flac"), "original");
    EXPECT_EQ(names_in(dir / "ro"), std::vector<std::string>{"a.flac"});
}

// The rename would replace a file without any write bit, even as root: it is refused.
TEST(StorageReplaceFile, FileWithoutWriteBits) {
    TempDir dir;
    test::write_text(dir / "a.mp3", "original");
    fs::permissions(dir / "a.mp3", fs::perms(0444));
    EXPECT_EQ(storage::replace_file(dir / "a.mp3", bytes_of("changed")).error(),
              "the folder or the file is read-only (change its permissions, or copy it somewhere you can write)");
    EXPECT_EQ(test::read_text(dir / "a.mp3"), "original");
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"a.mp3"});
}

TEST(StorageCheckWritable, MessagesAndNoTestFileLeft) {
    TempDir dir;
    const test::EnvVar no_flatpak("FLATPAK_ID", nullptr);
    if (fs::exists("/.flatpak-info")) GTEST_SKIP() << "running inside Flatpak";
    EXPECT_TRUE(storage::check_writable(dir.path()));
    EXPECT_TRUE(names_in(dir.path()).empty());
    EXPECT_EQ(storage::check_writable(dir / "missing").error(),
              "this folder cannot be written (No such file or directory).");

    fs::create_directory(dir / "ro");
    fs::permissions(dir / "ro", fs::perms(0555));
    const auto message = test::as_unprivileged([&] {
        const auto plain = storage::check_writable(dir / "ro");
        const test::EnvVar flatpak("FLATPAK_ID", "org.sonderquay.Sonderquay");
        const auto sandboxed = storage::check_writable(dir / "ro");
        return (plain ? "ok" : plain.error()) + "\n" + (sandboxed ? "ok" : sandboxed.error());
    });
    if (!message) GTEST_SKIP() << "cannot run as an unprivileged user";
    EXPECT_EQ(*message, "Sonderquay may only read this folder.\n"
                        "Sonderquay may only read this folder. The Flatpak has read access only here: grant write "
                        "access with flatpak override --user --filesystem=" + (dir / "ro").string() +
                        " org.sonderquay.Sonderquay");
    EXPECT_TRUE(names_in(dir / "ro").empty());
}

}  // namespace
}  // namespace kwz::host
