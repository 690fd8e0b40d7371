// The copies in-place rewrites keep: what one cut short leaves is settled by the file's bytes,
// by the next edit or walk that meets it through any name of the file; a live writer's copy,
// and copies that are not this user's own, are left alone.
#include <gtest/gtest.h>

#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <optional>
#include <thread>

#include "kwz-host-desktop/src/file_edits.h"
#include "kwz-host-desktop/src/kept_copies.h"
#include "kwz-host-desktop/src/roots.h"
#include "kwz-host-desktop/src/storage.h"
#include "kwz-host-desktop/tests/cut_short.h"
#include "kwz-host-desktop/tests/test_support.h"
#include "testkit/eventually.h"
#include "testkit/shell.h"

namespace kwz::host {
namespace {

namespace fs = std::filesystem;
using storage::kBlockSize;
using storage::Settled;
using test::copy_name;
using test::cut_short;
using test::TempDir;

using test::bytes_of;
using test::names_in;

// Audio over several blocks, so that a rewrite can be cut short between them.
std::string audio() {
    std::string out(5 * kBlockSize + 123, '\0');
    for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<char>('a' + (i * 7 + i / 97) % 26);
    return out;
}

const std::string old_text = "TAG-ONE " + audio();
const std::string grown = "TAG-ONE-GROWN-WELL-PAST-ITS-ROOM " + std::string(6000, 'p') + audio();
const std::string shrunk = "TAG " + audio();
// The same length, with bytes changed in the first and the fourth block.
const std::string same = [] {
    std::string out = old_text;
    out.replace(0, 7, "TAG-TWO");
    out[3 * kBlockSize + 5] = '!';
    return out;
}();

void set_mtime(const fs::path& file, time_t when) {
    const timespec times[2] = {{0, UTIME_OMIT}, {when, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
}

// Writes the text over the file from `at` on, in place.
void write_over(const fs::path& file, const std::string& text, size_t at = 0) {
    std::fstream out(file, std::ios::in | std::ios::out | std::ios::binary);
    out.seekp(static_cast<std::streamoff>(at));
    out << text;
}

TEST(KeptCopies, AFileIsPutBackOnlyWhenItsBytesAreARewriteCutShort) {
    const std::string backup = "TAG-FROM-A-BACKUP " + audio();
    enum class Then {
        Nothing,
        PutBackCutShort,
        TouchedADayLater,
        RestoredLikeCpP,
        RestoredInPlaceTouchedBack,
        OtherEditor,
        SameInode,
        CutToABlockBetweenTheLengths,
        OneChangedBlockSetBack
    };
    const struct {
        const char* name;
        std::string new_text;
        std::optional<size_t> written;
        Then then;
        Settled outcome;
        std::string file_after;  // empty: as the rewrite and what came after left it
        bool finished = false;   // the rewrite recorded that it finished, and was killed then
    } cases[] = {
        {"grown, cut after a block", grown, kBlockSize, Then::Nothing, Settled::PutBack, old_text},
        {"grown past the old end", grown, 6 * kBlockSize, Then::Nothing, Settled::PutBack, old_text},
        {"shrunk, not yet truncated", shrunk, std::nullopt, Then::Nothing, Settled::PutBack, old_text},
        {"same length, cut midway", same, 2 * kBlockSize, Then::Nothing, Settled::PutBack, old_text},
        {"nothing written yet", grown, 0, Then::Nothing, Settled::Dropped, old_text},
        {"all written", grown, std::nullopt, Then::Nothing, Settled::Dropped, grown},
        {"a put-back cut short in its turn", grown, 6 * kBlockSize, Then::PutBackCutShort, Settled::PutBack, old_text},
        // Times say nothing: the bytes do.
        {"cut short, touched a day later", grown, kBlockSize, Then::TouchedADayLater, Settled::PutBack, old_text},
        {"a backup copied over it with cp -p", grown, kBlockSize, Then::RestoredLikeCpP, Settled::LeftAsItIs, backup},
        {"a backup written in place, touched back", grown, kBlockSize, Then::RestoredInPlaceTouchedBack,
         Settled::LeftAsItIs, ""},
        {"edited by another program at once", grown, kBlockSize, Then::OtherEditor, Settled::LeftAsItIs, ""},
        {"replaced by a file with the same inode number", grown, kBlockSize, Then::SameInode, Settled::LeftAsItIs, ""},
        // Once a rewrite finished, what the user does to the file is theirs, even when it looks
        // like a rewrite cut short.
        {"finished, then cut to a block between the lengths", grown, std::nullopt, Then::CutToABlockBetweenTheLengths,
         Settled::Dropped, "", true},
        {"finished, then one changed block set back", same, std::nullopt, Then::OneChangedBlockSetBack, Settled::Dropped,
         "", true},
    };
    for (const auto& c : cases) {
        TempDir dir;
        const fs::path file = dir / "song.mp3";
        if (c.finished) ASSERT_TRUE(test::rewriting(file, old_text, c.new_text, c.written).finish()) << c.name;
        else cut_short(file, old_text, c.new_text, c.written);
        fs::create_hard_link(file, dir / "other name.mp3");
        struct stat copy_st;
        ASSERT_EQ(::stat((dir / copy_name(file)).c_str(), &copy_st), 0);
        switch (c.then) {
            case Then::Nothing: break;
            case Then::PutBackCutShort:
                fs::resize_file(file, old_text.size());
                write_over(file, old_text.substr(0, kBlockSize));
                break;
            case Then::TouchedADayLater: set_mtime(file, ::time(nullptr) + 86400); break;
            case Then::RestoredLikeCpP:
                test::write_text(dir / "backup", backup);
                set_mtime(dir / "backup", copy_st.st_mtime - 86400);
                ASSERT_EQ(testkit::run_command("cp -p '" + (dir / "backup").string() + "' '" + file.string() + "'").status, 0);
                fs::remove(dir / "backup");
                break;
            case Then::RestoredInPlaceTouchedBack:
                write_over(file, backup.substr(0, 100));
                set_mtime(file, copy_st.st_mtime);
                break;
            case Then::OtherEditor: write_over(file, "ID3-OF-ANOTHER-EDITOR"); break;
            case Then::SameInode: {
                // A new file under the name, which the copy takes for its own.
                fs::remove(file);
                fs::remove(dir / "other name.mp3");
                test::write_text(file, backup);
                fs::create_hard_link(file, dir / "other name.mp3");
                const auto inode = uint64_t(storage::file_stamp(file)->inode);
                std::fstream copy(dir / copy_name(file), std::ios::in | std::ios::out | std::ios::binary);
                copy.seekp(8);
                for (int i = 0; i < 8; ++i) copy.put(static_cast<char>(inode >> (8 * i)));
                break;
            }
            case Then::CutToABlockBetweenTheLengths:
                ASSERT_LT((old_text.size() / kBlockSize + 1) * kBlockSize, c.new_text.size());
                fs::resize_file(file, (old_text.size() / kBlockSize + 1) * kBlockSize);
                break;
            case Then::OneChangedBlockSetBack:
                write_over(file, old_text.substr(3 * kBlockSize, kBlockSize), 3 * kBlockSize);
                break;
        }
        const std::string before = test::read_text(file);

        const storage::SettledCopy settled = storage::settle_kept_copy(dir.path(), copy_name(file));
        EXPECT_EQ(settled.outcome, c.outcome) << c.name << ": " << settled.failure;
        EXPECT_EQ(settled.file_name, "song.mp3") << c.name;
        EXPECT_TRUE(test::read_text(file) == (c.file_after.empty() ? before : c.file_after)) << c.name;
        EXPECT_EQ(test::read_text(dir / "other name.mp3"), test::read_text(file)) << c.name;
        EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"other name.mp3", "song.mp3"})) << c.name;
        EXPECT_LT(::getxattr(file.c_str(), storage::kMarkAttribute, nullptr, 0), 0) << c.name << ": still marked";
    }
}

// Only this user's own copy of their own file is trusted: one another user owns, one of a
// file another user owns, one others may write or one with a second name is left alone, and
// so is the file.
TEST(KeptCopies, OnlyThisUsersOwnCopiesAreTrusted) {
    enum class Change { CopyOwner, FileOwner, CopyMode, CopyLink };
    const struct {
        const char* name;
        Change change;
        bool needs_root;
    } cases[] = {
        {"copy of another user", Change::CopyOwner, true},
        {"file of another user", Change::FileOwner, true},
        {"copy others may write", Change::CopyMode, false},
        {"copy with a second name", Change::CopyLink, false},
    };
    for (const auto& c : cases) {
        if (c.needs_root && !test::is_root()) {
            std::cout << "skipped without root: " << c.name << "\n";
            continue;
        }
        TempDir dir;
        const fs::path file = dir / "song.mp3";
        cut_short(file, old_text, grown, kBlockSize);
        const fs::path copy = dir / copy_name(file);
        if (c.change == Change::CopyOwner || c.change == Change::FileOwner) {
            ASSERT_EQ(::chown((c.change == Change::CopyOwner ? copy : file).c_str(), 65534, 65534), 0);
        }
        if (c.change == Change::CopyMode) fs::permissions(copy, fs::perms(0622));
        if (c.change == Change::CopyLink) fs::create_hard_link(copy, dir / "copy-link");
        const std::string before = test::read_text(file);

        EXPECT_EQ(storage::settle_kept_copy(dir.path(), copy_name(file)).outcome, Settled::Foreign) << c.name;
        EXPECT_TRUE(test::read_text(file) == before) << c.name;
        EXPECT_TRUE(fs::exists(copy)) << c.name;
        const RootListing listing = roots::scan_root(dir.path());
        EXPECT_TRUE(listing.cut_short.empty()) << c.name;
        EXPECT_TRUE(test::read_text(file) == before) << c.name;
    }
}

TEST(KeptCopies, LiveWritersAndOtherFilesAreLeftAlone) {
    TempDir dir;
    const fs::path file = dir / "song.mp3";
    {
        const storage::KeptCopy live = test::rewriting(file, old_text, grown, kBlockSize);
        EXPECT_EQ(storage::settle_kept_copy(dir.path(), copy_name(file)).outcome, Settled::Busy);
        EXPECT_EQ(storage::ready_for_edit(file, std::chrono::milliseconds(0)).error(),
                  "another program is saving this file right now");
        EXPECT_TRUE(fs::exists(live.path()));
    }
    const auto names = names_in(dir.path());
    ASSERT_EQ(names.size(), 2u);
    // A copy one byte short of what its header says is not whole: never put back.
    fs::resize_file(dir / names[0], fs::file_size(dir / names[0]) - 1);
    test::write_text(dir / ".tune.mp3.kwz-12.orig", "not a copy this program made");
    test::write_text(dir / "tune.mp3", "tune");
    for (const char* name : {names[0].c_str(), ".tune.mp3.kwz-12.orig"})
        EXPECT_EQ(storage::settle_kept_copy(dir.path(), name).outcome, Settled::Foreign) << name;
    EXPECT_EQ(test::read_text(file).substr(0, 20), grown.substr(0, 20));
    EXPECT_EQ(names_in(dir.path()).size(), 4u);
}

// An edit is held up by no copy but its own file's: another song's live writer in the folder
// stops neither an edit of a song with several names nor one of a song with one; a copy of
// its own file that is busy is waited for.
TEST(KeptCopies, OnlyACopyOfItsOwnFileHoldsUpAnEdit) {
    TempDir dir;
    const fs::path song = dir / "a.flac", linked = dir / "b.mp3", single = dir / "c.mp3";
    std::optional<storage::KeptCopy> live = test::rewriting(song, old_text, grown, kBlockSize);
    test::write_text(linked, old_text);
    fs::create_hard_link(linked, dir / "b again.mp3");
    test::write_text(single, old_text);
    {
        const auto ready = storage::ready_for_edit(linked, std::chrono::milliseconds(0));
        ASSERT_TRUE(ready) << ready.error();
        EXPECT_TRUE(storage::replace_file(linked, bytes_of(same), ready->stamp, &*ready->lock));
    }
    EXPECT_TRUE(test::read_text(dir / "b again.mp3") == same);
    EXPECT_TRUE(storage::replace_file(single, bytes_of(shrunk)));
    EXPECT_TRUE(test::read_text(single) == shrunk);
    EXPECT_TRUE(fs::exists(live->path()));

    std::thread writer_ends([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        live.reset();
    });
    const auto own = storage::ready_for_edit(song, std::chrono::seconds(20));
    writer_ends.join();
    ASSERT_TRUE(own) << own.error();
    EXPECT_EQ(own->met, Settled::PutBack);
    EXPECT_TRUE(test::read_text(song) == old_text);
}

// Works in another folder for as long as it lives.
class InFolder {
public:
    explicit InFolder(const fs::path& folder) : was_(fs::current_path()) { fs::current_path(folder); }
    ~InFolder() { fs::current_path(was_); }

private:
    fs::path was_;
};

// A copy and the mark that names it are met by identity, whatever path leads to them: the
// album folder renamed after the kill, the library folder reached through a link or given as
// "../Music", a library file that is a link to a song with several names. Each settles as the
// real path does, by a walk and by an edit, and nothing is said of it afterwards.
TEST(KeptCopies, ACopyIsMetByIdentityWhateverPathLeadsToIt) {
    enum class Path { Real, RenamedAlbum, LinkedLibrary, DotDotLibrary, LinkedSong };
    const struct {
        const char* name;
        Path path;
    } cases[] = {
        {"the real path", Path::Real},
        {"the album folder renamed", Path::RenamedAlbum},
        {"the library folder through a link", Path::LinkedLibrary},
        {"the library folder given as ../Music", Path::DotDotLibrary},
        {"a library file linking to the song", Path::LinkedSong},
    };
    for (const auto& c : cases) {
        for (const bool walk : {true, false}) {
            const std::string name = std::string(c.name) + (walk ? ", walked" : ", edited");
            TempDir dir;
            fs::create_directories(dir / "Music" / "Album");
            fs::create_directory(dir / "Elsewhere");
            const fs::path real = dir / "Music" / "Album" / "song.flac";
            cut_short(real, old_text, grown, kBlockSize);
            fs::create_hard_link(real, dir / "Elsewhere" / "song.flac");
            if (::getxattr(real.c_str(), storage::kMarkAttribute, nullptr, 0) < 0)
                GTEST_SKIP() << "no extended attributes here";
            fs::path root = dir / "Music", album = dir / "Music" / "Album";
            std::string rel = "Album/song.flac";
            std::optional<InFolder> in_folder;
            switch (c.path) {
                case Path::Real: break;
                case Path::RenamedAlbum:
                    album = dir / "Music" / "Renamed";
                    fs::rename(dir / "Music" / "Album", album);
                    rel = "Renamed/song.flac";
                    break;
                case Path::LinkedLibrary:
                    fs::create_directory_symlink(dir / "Music", dir / "Link");
                    root = dir / "Link";
                    break;
                case Path::DotDotLibrary:
                    fs::create_directory(dir / "Other");
                    in_folder.emplace(dir / "Other");
                    root = "../Music";
                    break;
                case Path::LinkedSong:
                    fs::create_directory(dir / "Library");
                    fs::create_symlink(real, dir / "Library" / "song.flac");
                    root = dir / "Library";
                    rel = "song.flac";
                    break;
            }
            if (walk) {
                const RootListing listing = roots::scan_root(root);
                EXPECT_EQ(listing.cut_short.size(), 1u) << name;
                for (const CutShortEdit& told : listing.cut_short) {
                    EXPECT_EQ(told.rel, rel) << name;
                    EXPECT_EQ(told.outcome, CutShortEdit::Outcome::PutBack) << name << ": " << told.failure;
                }
            } else {
                const auto ready = storage::ready_for_edit(root / rel);
                EXPECT_TRUE(ready && ready->met == Settled::PutBack) << name << ": " << (ready ? "" : ready.error());
            }
            EXPECT_TRUE(test::read_text(dir / "Elsewhere" / "song.flac") == old_text) << name;
            EXPECT_EQ(names_in(album), std::vector<std::string>{"song.flac"}) << name;
            EXPECT_LT(::getxattr(real.c_str(), storage::kMarkAttribute, nullptr, 0), 0) << name << ": still marked";
            EXPECT_TRUE(roots::scan_root(root).cut_short.empty()) << name;
            const auto next = storage::ready_for_edit(root / rel);
            EXPECT_TRUE(next && next->met == Settled::Dropped) << name << ": " << (next ? "" : next.error());
        }
    }
}

// A file the user may not write stays as the rewrite left it, and its copy stays too.
TEST(KeptCopies, AFileThatCannotBePutBackKeepsItsCopy) {
    if (!test::is_root()) GTEST_SKIP() << "needs root to give the files to another user";
    TempDir dir;
    const fs::path file = dir / "song.mp3";
    cut_short(file, old_text, grown, kBlockSize);
    const std::string left = test::read_text(file);
    for (const fs::path& path : {file, dir / copy_name(file)}) ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
    fs::permissions(file, fs::perms(0444));
    const auto refused = test::as_unprivileged([&] {
        const auto ready = storage::ready_for_edit(file);
        return ready ? std::string("ready") : ready.error();
    });
    ASSERT_TRUE(refused) << "cannot run as an unprivileged user";
    EXPECT_EQ(*refused, "an earlier edit of it was cut short, and it could not be put back (Permission denied)");
    EXPECT_TRUE(test::read_text(file) == left);
    EXPECT_TRUE(fs::exists(dir / copy_name(file)));
}

// The next edit puts the file back before it is read, and a write of bytes made from what the
// rewrite left is refused; neither waits on what is not a file.
TEST(KeptCopies, EditsAndWritesMeetingACutShortRewrite) {
    TempDir dir;
    const fs::path file = dir / "song.mp3";
    cut_short(file, old_text, grown, kBlockSize);
    EXPECT_EQ(storage::replace_file(file, bytes_of("made from the mixed file")).error(),
              "an earlier edit of the file had been cut short: it was put back as it was before, and this edit was not "
              "written");
    EXPECT_TRUE(test::read_text(file) == old_text);

    cut_short(file, old_text, grown, kBlockSize);
    fs::create_symlink(file, dir / "link.mp3");
    const auto ready = storage::ready_for_edit(dir / "link.mp3");
    ASSERT_TRUE(ready);
    EXPECT_EQ(ready->met, Settled::PutBack);
    EXPECT_TRUE(test::read_text(file) == old_text);
    EXPECT_EQ(storage::ready_for_edit(dir / "missing.mp3")->lock.has_value(), false);
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"link.mp3", "song.mp3"}));

    ASSERT_EQ(::mkfifo((dir / "pipe.mp3").c_str(), 0644), 0);
    fs::create_directory(dir / "folder.mp3");
    EXPECT_EQ(storage::ready_for_edit(dir / "pipe.mp3").error(), "it is a named pipe, not a file");
    EXPECT_EQ(storage::ready_for_edit(dir / "folder.mp3").error(), "it is a folder, not a file");
}

// A walk of the folder puts the file back before it lists it, says so, and removes what
// killed one-name writes left; a live writer's temporary stays.
TEST(KeptCopies, AWalkPutsBackWhatItMeetsAndRemovesLeftovers) {
    TempDir dir;
    fs::create_directory(dir / "Album");
    const fs::path file = dir / "Album" / "song.mp3";
    cut_short(file, old_text, grown, kBlockSize);
    test::write_text(dir / "Album" / ".big.flac.kwz-4194303.tmp", "what a killed write left");
    test::write_text(dir / "Album" / ".live.flac.kwz-13.tmp", "a live writer's");
    const Fd live(::open((dir / "Album" / ".live.flac.kwz-13.tmp").c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_EQ(::flock(live.get(), LOCK_EX), 0);

    const RootListing listing = roots::scan_root(dir.path());
    ASSERT_EQ(listing.cut_short.size(), 1u);
    EXPECT_EQ(listing.cut_short[0].rel, "Album/song.mp3");
    EXPECT_EQ(listing.cut_short[0].outcome, CutShortEdit::Outcome::PutBack);
    ASSERT_EQ(listing.files.size(), 1u);
    EXPECT_EQ(listing.files[0].size, old_text.size());
    EXPECT_TRUE(test::read_text(file) == old_text);
    EXPECT_EQ(names_in(dir / "Album"), (std::vector<std::string>{".live.flac.kwz-13.tmp", "song.mp3"}));
}

// A copy is found by the file's identity: through another name in its folder, and through
// the mark on the file from a name in another folder, by an edit or by a walk of that folder
// alone. A mark whose copy is gone is said once.
TEST(KeptCopies, ACopyIsFoundThroughAnyNameOfTheFile) {
    TempDir dir;
    fs::create_directory(dir / "d1");
    fs::create_directory(dir / "d2");
    const fs::path file = dir / "d1" / "t.flac", same_folder = dir / "d1" / "u.flac", other = dir / "d2" / "o.flac";
    const auto linked = [&] {
        cut_short(file, old_text, grown, kBlockSize);
        fs::remove(same_folder);
        fs::remove(other);
        fs::create_hard_link(file, same_folder);
        fs::create_hard_link(file, other);
    };
    if (linked(); ::getxattr(file.c_str(), storage::kMarkAttribute, nullptr, 0) < 0)
        GTEST_SKIP() << "no extended attributes here";

    for (const fs::path& name : {same_folder, other}) {
        linked();
        const auto ready = storage::ready_for_edit(name);
        ASSERT_TRUE(ready) << name;
        EXPECT_EQ(ready->met, Settled::PutBack) << name;
        EXPECT_TRUE(test::read_text(other) == old_text) << name;
        EXPECT_EQ(names_in(dir / "d1"), (std::vector<std::string>{"t.flac", "u.flac"})) << name;
    }

    linked();
    RootListing listing = roots::scan_root(dir / "d2");
    ASSERT_EQ(listing.cut_short.size(), 1u);
    EXPECT_EQ(listing.cut_short[0].rel, "o.flac");
    EXPECT_EQ(listing.cut_short[0].outcome, CutShortEdit::Outcome::PutBack);
    EXPECT_EQ(listing.files.at(0).size, old_text.size());
    EXPECT_EQ(names_in(dir / "d1"), (std::vector<std::string>{"t.flac", "u.flac"}));

    // An edit finished through the other name leaves nothing for the walk of the first.
    linked();
    ASSERT_TRUE(storage::ready_for_edit(other));
    ASSERT_TRUE(storage::replace_file(other, bytes_of(shrunk)));
    EXPECT_TRUE(roots::scan_root(dir / "d1").cut_short.empty());
    EXPECT_TRUE(test::read_text(file) == shrunk);

    linked();
    fs::remove(dir / "d1" / copy_name(file));
    listing = roots::scan_root(dir / "d2");
    ASSERT_EQ(listing.cut_short.size(), 1u);
    EXPECT_EQ(listing.cut_short[0].outcome, CutShortEdit::Outcome::Failed);
    EXPECT_EQ(listing.cut_short[0].failure, "the copy of its old bytes is gone");
    EXPECT_TRUE(roots::scan_root(dir / "d2").cut_short.empty());
}

// One writer of a file at a time, whichever name it is reached by: the second waits for the
// first, or is refused once its wait is over.
TEST(KeptCopies, OneWriterOfAFileAtATime) {
    TempDir dir;
    const fs::path file = dir / "a.mp3";
    test::write_text(file, old_text);
    fs::create_hard_link(file, dir / "b.mp3");
    auto first = storage::ready_for_edit(file);
    ASSERT_TRUE(first && first->lock);
    const std::string busy = "another program is saving this file right now";
    EXPECT_EQ(storage::ready_for_edit(dir / "b.mp3", std::chrono::milliseconds(50)).error(), busy);
    EXPECT_EQ(storage::replace_file(dir / "b.mp3", bytes_of(same)).error(), busy);
    EXPECT_TRUE(storage::replace_file(file, bytes_of(same), first->stamp, &*first->lock));
    EXPECT_TRUE(test::read_text(dir / "b.mp3") == same);
    first->lock.reset();

    // An edit stamped before another wrote finds the file changed.
    auto second = storage::ready_for_edit(dir / "b.mp3");
    ASSERT_TRUE(second && second->lock);
    const auto stale = second->stamp;
    second->lock.reset();
    ASSERT_TRUE(storage::replace_file(file, bytes_of(grown)));
    second = storage::ready_for_edit(dir / "b.mp3");
    ASSERT_TRUE(second && second->lock);
    EXPECT_EQ(storage::replace_file(dir / "b.mp3", bytes_of(shrunk), stale, &*second->lock).error(),
              "the file changed while it was being edited, so it was left alone");
    EXPECT_TRUE(test::read_text(file) == grown);
}

// The tag editor readies a file on a thread of its own: the outcome comes once, when it is there.
TEST(KeptCopies, ReadyingOnAThreadOfItsOwn) {
    TempDir dir;
    const fs::path file = dir / "song.mp3";
    cut_short(file, old_text, grown, kBlockSize);
    storage::ReadyingFile readying(file);
    std::optional<storage::ReadyingFile::Outcome> outcome;
    ASSERT_TRUE(testkit::eventually([&] { return (outcome = readying.take()).has_value(); }));
    ASSERT_TRUE(*outcome);
    EXPECT_EQ((*outcome)->met, Settled::PutBack);
    EXPECT_TRUE((*outcome)->lock);
    EXPECT_FALSE(readying.take());
    EXPECT_TRUE(test::read_text(file) == old_text);
}

TEST(KeptCopies, HeaderAndMarkFormats) {
    const storage::CopyHeader grown_header{7, 10000, 4096, 20000, 20000};
    EXPECT_EQ(grown_header.block_count(), 6u);  // five blocks, the one across the old end split
    const uint64_t size = grown_header.old_bytes_at() + 10000 - 4096;
    const auto bytes = storage::header_bytes(grown_header);
    EXPECT_EQ(storage::parse_copy_header(bytes, size), grown_header);
    EXPECT_EQ(storage::parse_copy_header(bytes, size - 1), std::nullopt);
    // The finished flag is one byte in the header, 0 in the copies of older builds.
    storage::CopyHeader finished = grown_header;
    finished.finished = true;
    auto flagged = storage::header_bytes(finished);
    EXPECT_EQ(flagged[storage::kFinishedAt], 1);
    EXPECT_EQ(storage::parse_copy_header(flagged, size), finished);
    flagged[storage::kFinishedAt] = 2;
    EXPECT_EQ(storage::parse_copy_header(flagged, size), std::nullopt);
    for (const storage::CopyHeader& bad : {storage::CopyHeader{7, 10000, 100, 20000, 20000},  // not on a block
                                           storage::CopyHeader{7, 10000, 4096, 9000, 20000},   // end short of the size
                                           storage::CopyHeader{7, 9000, 4096, 5000, 9000}})    // same size, mid-block
        EXPECT_EQ(storage::parse_copy_header(storage::header_bytes(bad), size), std::nullopt);

    const struct {
        std::string_view name;
        std::optional<std::string_view> of;
    } names_read[] = {
        {".song.mp3.kwz-123.orig", "song.mp3"}, {".a.kwz-1.kwz-9.2.orig", "a.kwz-1"}, {".song.mp3.kwz-12x.orig", {}},
        {".song.mp3.kwz-.orig", {}},            {"song.mp3.kwz-1.orig", {}},          {"..kwz-1.orig", {}},
        {".song.mp3.kwz-1.tmp", {}},
    };
    for (const auto& n : names_read) EXPECT_EQ(storage::kept_copy_of(n.name), n.of) << n.name;
    const storage::FileMark mark{42, "/music/.a b.flac.kwz-7.orig", storage::FileId{2049, 77}};
    EXPECT_EQ(storage::mark_text(mark), "42 2049 77 /music/.a b.flac.kwz-7.orig");
    EXPECT_EQ(storage::parse_mark(storage::mark_text(mark)), mark);
    // An older build's mark names the copy by its path alone.
    EXPECT_EQ(storage::parse_mark("42 /music/.a b.flac.kwz-7.orig"), (storage::FileMark{42, mark.copy, std::nullopt}));
    for (const char* bad : {"42 music/.a.flac.kwz-7.orig", "42 /music/a.flac", "x /music/.a.flac.kwz-7.orig", "42",
                            "42 2049 /music/.a.flac.kwz-7.orig", "42 2049 x /music/.a.flac.kwz-7.orig"})
        EXPECT_EQ(storage::parse_mark(bad), std::nullopt) << bad;
}

}  // namespace
}  // namespace kwz::host
