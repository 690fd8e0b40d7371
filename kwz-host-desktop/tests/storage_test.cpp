#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "kwz-host-desktop/src/storage.h"
#include "kwz-host-desktop/src/folder_owner.h"
#include "kwz-host-desktop/tests/test_support.h"
#include "testkit/shell.h"

namespace kwz::host {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

using test::bytes_of;
using test::names_in;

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
    for (const auto& c : cases) {
        EXPECT_EQ(storage::key_file_name(c.key), c.name) << c.key;
        // Read back from the name, but for a name shortened with a hash.
        EXPECT_EQ(storage::file_key(c.name), c.key == slashes41 ? std::nullopt : std::optional(c.key)) << c.key;
    }
    for (const char* none : {"resume%3", "resume%zz.bin", "resume%3A.bin", "a%2f.tmp"}) EXPECT_FALSE(storage::file_key(none)) << none;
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

// Each damage of a key gets a copy of its own, the first kept for good; the same bytes
// refused again (a restart on a file that could not be replaced) make no second copy.
TEST(StorageKeys, RejectedValuesAreKeptBesideTheKey) {
    TempDir dir;
    const Storage storage(dir.path());
    storage::write_key(storage, "library/index", "bad one");
    const auto kept = [&](std::string_view bytes) {
        const auto copy = storage::keep_rejected(storage, "library/index", bytes_of(bytes));
        EXPECT_TRUE(copy) << copy.error();
        return copy ? copy->filename().string() : "<none>";
    };
    // The bytes refused in turn and the copy each lands in; past the bound the newest copy
    // makes room, and the first ones stay.
    const std::pair<const char*, const char*> refusals[] = {
        {"bad one", ".bad"},   {"bad one", ".bad"},   {"bad two", ".bad2"}, {"bad three", ".bad3"},
        {"bad two", ".bad2"},  {"bad four", ".bad4"}, {"bad five", ".bad5"}, {"bad six", ".bad5"},
    };
    for (const auto& [bytes, copy] : refusals) EXPECT_EQ(kept(bytes), std::string("library%2findex.bin") + copy) << bytes;
    EXPECT_EQ(test::read_text(dir / "library%2findex.bin.bad"), "bad one");
    EXPECT_EQ(test::read_text(dir / "library%2findex.bin.bad4"), "bad four");
    EXPECT_EQ(test::read_text(dir / "library%2findex.bin.bad5"), "bad six");
    EXPECT_EQ(names_in(dir.path()).size(), 1u + storage::max_kept_copies);
    // A copy the user removed leaves its name free for the next one.
    fs::remove(dir / "library%2findex.bin.bad3");
    EXPECT_EQ(kept("bad seven"), "library%2findex.bin.bad3");
    EXPECT_EQ(storage::read_key(storage, "library/index"), bytes_of("bad one"));  // the key stays
}

// What a save cut short left (its temporary, of a key or of a copy) is removed; other files,
// a folder with such a name and the lock are left.
TEST(StorageKeys, LeftTemporariesAreRemoved) {
    TempDir dir;
    const Storage storage(dir.path());
    storage::write_key(storage, "library/favorites", "KWZF");
    for (const char* name : {"library%2ffavorites.Ab3xY9.tmp", "library%2findex.bin.bad2.q1W2e3.tmp"})
        test::write_text(dir / name, "cut short");
    for (const char* name : {"instance.lock", "notes.tmp", "x.ab.tmp", "library%2fqueue.bin.bad"})
        test::write_text(dir / name, "kept");
    fs::create_directory(dir / "cache.AAAAAA.tmp");
    storage::remove_left_temporaries(dir.path());
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"cache.AAAAAA.tmp", "instance.lock",
                                                               "library%2ffavorites.bin", "library%2fqueue.bin.bad",
                                                               "notes.tmp", "x.ab.tmp"}));
}

// Temporaries are made under fresh names: a pipe or a link left under a name a writer could
// have picked is neither opened (which would wait for good) nor written through.
TEST(StorageKeys, ThingsPlantedAtTemporaryNamesAreLeftAlone) {
    TempDir dir;
    const Storage storage(dir.path());
    const std::string pid = std::to_string(::getpid());
    const fs::path pipe = dir / ("library%2fqueue." + pid + ".tmp");
    const fs::path link = dir / ("library%2findex.bin.bad." + pid + ".tmp");
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    test::write_text(dir / "target", "untouched");
    fs::create_symlink(dir / "target", link);
    EXPECT_TRUE(storage::write_key(storage, "library/queue", "queue"));
    EXPECT_TRUE(storage::keep_rejected(storage, "library/index", bytes_of("bad")));
    EXPECT_EQ(storage::read_key(storage, "library/queue"), bytes_of("queue"));
    EXPECT_EQ(test::read_text(dir / "library%2findex.bin.bad"), "bad");
    EXPECT_EQ(test::read_text(dir / "target"), "untouched");
    std::vector<std::string> expected{pipe.filename(), link.filename(), "library%2findex.bin.bad",
                                      "library%2fqueue.bin", "target"};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names_in(dir.path()), expected);
}

// A window that does not own the folder writes nothing there, copies of damaged values
// included: they would land beside the owner's files.
TEST(StorageKeys, AStorageThatDoesNotOwnTheFolderWritesNothing) {
    TempDir dir;
    Storage storage(dir.path());
    storage.set_owner(std::make_shared<FolderOwner>("another window owns it"));
    EXPECT_TRUE(storage::write_key(storage, "library/index", "KWZL"));
    // Written with others, such a key counts as not written, so its writer keeps it.
    std::string why;
    EXPECT_EQ(storage::write_key_files(storage, {{"a.bin", bytes_of("1")}, {"b.bin", {}}}, &why),
              (std::vector<std::string>{"a.bin", "b.bin"}));
    EXPECT_EQ(why, storage::withheld_text);
    const auto copy = storage::keep_rejected(storage, "library/index", bytes_of("bad"));
    ASSERT_FALSE(copy);
    EXPECT_EQ(copy.error(), "another Sonderquay window owns the data folder");
    EXPECT_TRUE(names_in(dir.path()).empty());
    EXPECT_EQ(storage.read_only_notice(), "another window owns it");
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

// What killed writers left is removed by the next write in the folder; a live writer's file,
// and files that only look alike, stay.
TEST(StorageReplaceFile, RemovesStaleTemporariesOnly) {
    TempDir dir;
    test::write_text(dir / "song.mp3", "old");
    const std::string own = ".song.mp3.kwz-" + std::to_string(::getpid()) + ".tmp";
    const struct {
        std::string name;
        bool removed;
    } cases[] = {
        {".song.mp3.kwz-4194303.tmp", true},
        {own, true},  // a dead writer had this process's id: it must not block the write
        {".other.flac.kwz-12.tmp", true},
        {".live.flac.kwz-13.tmp", false},
        {"song.mp3.kwz-12.tmp", false},
        {".song.mp3.kwz-12x.tmp", false},
        {".song.mp3.kwz-.tmp", false},
        {".kwz-12.tmp", false},
        {".linked.kwz-14.tmp", false},
    };
    for (const auto& c : cases) test::write_text(dir / c.name, "partial");
    fs::create_hard_link(dir / ".linked.kwz-14.tmp", dir / "linked-copy");
    const int live = ::open((dir / ".live.flac.kwz-13.tmp").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(::flock(live, LOCK_EX), 0);

    ASSERT_TRUE(storage::replace_file(dir / "song.mp3", bytes_of("new")));
    EXPECT_EQ(test::read_text(dir / "song.mp3"), "new");
    for (const auto& c : cases) EXPECT_EQ(fs::exists(dir / c.name), !c.removed) << c.name;
    ::close(live);

    // A live writer with this process's id (another pid namespace) holds the name: said so.
    test::write_text(dir / own, "partial");
    const int other = ::open((dir / own).c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(::flock(other, LOCK_EX), 0);
    EXPECT_EQ(storage::replace_file(dir / "song.mp3", bytes_of("newer")).error(),
              "another program is saving this file right now");
    EXPECT_EQ(test::read_text(dir / "song.mp3"), "new");
    ::close(other);
}

bool is_root() { return ::geteuid() == 0; }

std::string file_acl(const fs::path& file) {
    return testkit::run_command("getfacl -cp '" + file.string() + "' 2>/dev/null").out;
}

// The replacement is the same file to its users: owner, group, mode, ACL and attributes.
TEST(StorageReplaceFile, KeepsOwnerModeAclAndAttributes) {
    TempDir dir;
    const fs::path file = dir / "song.flac";
    test::write_text(file, "old");
    fs::permissions(file, fs::perms(0640));
    if (is_root()) {
        ASSERT_EQ(::chown(file.c_str(), 65534, 65534), 0);
    }
    const std::string value = "kept";
    if (::setxattr(file.c_str(), "user.comment", value.data(), value.size(), 0) != 0)
        GTEST_SKIP() << "no extended attributes here";
    const bool acls = testkit::run_command("setfacl -m u:65533:rw '" + file.string() + "' 2>/dev/null").status == 0;
    // A folder default ACL that the new file would inherit and the old one lacks.
    if (acls) testkit::run_command("setfacl -d -m u:65532:r '" + dir.path().string() + "'");
    const std::string acl = file_acl(file);
    struct stat before;
    ASSERT_EQ(::stat(file.c_str(), &before), 0);

    ASSERT_TRUE(storage::replace_file(file, bytes_of("new")));
    EXPECT_EQ(test::read_text(file), "new");
    struct stat after;
    ASSERT_EQ(::stat(file.c_str(), &after), 0);
    EXPECT_NE(after.st_ino, before.st_ino);  // replaced, not rewritten in place
    EXPECT_EQ(after.st_uid, before.st_uid);
    EXPECT_EQ(after.st_gid, before.st_gid);
    EXPECT_EQ(after.st_mode, before.st_mode);
    char got[16] = {};
    EXPECT_EQ(::getxattr(file.c_str(), "user.comment", got, sizeof got), ssize_t(value.size()));
    EXPECT_EQ(std::string(got), value);
    if (acls) {
        EXPECT_NE(acl.find("user:65533:rw-"), std::string::npos) << acl;
        EXPECT_EQ(file_acl(file), acl);
    }
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"song.flac"});
}

// A file with other names is rewritten in place, so every name sees the edit; only the bytes
// that differ are written.
TEST(StorageReplaceFile, HardLinkedFileRewrittenInPlace) {
    const struct {
        const char* name;
        std::string old_text, new_text;
    } cases[] = {
        {"same size", "TAG1 audio audio", "TAG2 audio audio"},
        {"shorter", "TAG-LONG audio", "TAG audio"},
        {"longer", "TAG audio", "TAG-LONGER audio"},
        {"unchanged", "same", "same"},
    };
    for (const auto& c : cases) {
        TempDir dir;
        test::write_text(dir / "a.mp3", c.old_text);
        fs::create_hard_link(dir / "a.mp3", dir / "b.mp3");
        const auto inode = storage::file_stamp(dir / "a.mp3")->inode;
        ASSERT_TRUE(storage::replace_file(dir / "a.mp3", bytes_of(c.new_text))) << c.name;
        EXPECT_EQ(test::read_text(dir / "b.mp3"), c.new_text) << c.name;
        EXPECT_EQ(storage::file_stamp(dir / "a.mp3")->inode, inode) << c.name;
        EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"a.mp3", "b.mp3"})) << c.name;
    }
}

// Run as a user who may write the folder: a file they may not write is refused, and so is one
// they may write but whose owner they cannot give a new file: it could only be rewritten in
// place, and the copy such a rewrite keeps could never be trusted to put another's file back.
TEST(StorageReplaceFile, UnprivilegedWriterInAnOpenFolder) {
    if (!is_root()) GTEST_SKIP() << "needs root to make files of another user";
    TempDir dir;
    fs::permissions(dir.path(), fs::perms(0777));
    test::write_text(dir / "theirs.mp3", "original");
    fs::permissions(dir / "theirs.mp3", fs::perms(0644));
    test::write_text(dir / "shared.mp3", "original");
    fs::permissions(dir / "shared.mp3", fs::perms(0666));
    const auto outcome = [&](const char* name) {
        return test::as_unprivileged([&] {
            const auto result = storage::replace_file(dir / name, bytes_of("changed"));
            return result ? std::string("ok") : result.error();
        });
    };
    const auto refused = outcome("theirs.mp3");
    ASSERT_TRUE(refused) << "cannot run as an unprivileged user";
    EXPECT_EQ(*refused, "the folder or the file is read-only (change its permissions, or copy it somewhere you can write)");
    EXPECT_EQ(test::read_text(dir / "theirs.mp3"), "original");

    EXPECT_EQ(outcome("shared.mp3"), "the file belongs to another user: it could only be rewritten in place, and an "
                                     "edit of it cut short there could not be put back");
    EXPECT_EQ(test::read_text(dir / "shared.mp3"), "original");
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"shared.mp3", "theirs.mp3"}));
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
