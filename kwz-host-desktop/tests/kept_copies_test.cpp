// The copies in-place rewrites keep: what one cut short leaves is settled by what the file is
// now, by the next edit, write or walk that meets it; a live writer's copy and files that are
// not such copies are left alone.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <ctime>

#include "kwz-host-desktop/src/kept_copies.h"
#include "kwz-host-desktop/src/roots.h"
#include "kwz-host-desktop/src/storage.h"
#include "kwz-host-desktop/tests/cut_short.h"
#include "kwz-host-desktop/tests/test_support.h"

namespace kwz::host {
namespace {

namespace fs = std::filesystem;
using storage::Settled;
using test::copy_name;
using test::cut_short;
using test::TempDir;

using test::bytes_of;
using test::names_in;

TEST(KeptCopies, WhatACutShortRewriteLeftIsSettledByWhatTheFileIsNow) {
    const std::string old_text = "TAG-ONE audio audio audio audio";
    const std::string grown = "TAG-ONE-GROWN-WELL-PAST-ITS-ROOM audio audio audio audio";
    const std::string shrunk = "TAG audio audio audio audio";
    const std::string same = "TAG-TWO audio audio audio audio";
    enum class Then { Nothing, Replaced, ChangedADayLater };
    const struct {
        const char* name;
        std::string new_text;
        std::optional<size_t> written;
        Then then;
        Settled outcome;
        std::string file_after;  // empty: as the rewrite left it
    } cases[] = {
        {"grown, cut midway", grown, 5, Then::Nothing, Settled::PutBack, old_text},
        {"grown past the old end", grown, 30, Then::Nothing, Settled::PutBack, old_text},
        {"shrunk, not yet truncated", shrunk, std::nullopt, Then::Nothing, Settled::PutBack, old_text},
        {"same length, cut midway", same, 1, Then::Nothing, Settled::PutBack, old_text},
        {"nothing written yet", grown, 0, Then::Nothing, Settled::Dropped, old_text},
        {"all written", grown, std::nullopt, Then::Nothing, Settled::Dropped, grown},
        {"replaced since", grown, 5, Then::Replaced, Settled::Dropped, "theirs"},
        {"changed a day later", grown, 5, Then::ChangedADayLater, Settled::Dropped, ""},
    };
    for (const auto& c : cases) {
        TempDir dir;
        const fs::path file = dir / "song.mp3";
        cut_short(file, old_text, c.new_text, c.written);
        fs::create_hard_link(file, dir / "other name.mp3");
        if (c.then == Then::Replaced) {
            test::write_text(dir / "theirs", "theirs");
            fs::rename(dir / "theirs", file);
        }
        if (c.then == Then::ChangedADayLater) {
            const timespec later[2] = {{0, UTIME_OMIT}, {::time(nullptr) + 86400, 0}};
            ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), later, 0), 0);
        }
        const std::string before = test::read_text(file);

        const storage::SettledCopy settled = storage::settle_kept_copy(dir.path(), copy_name(file));
        EXPECT_EQ(settled.file_name, "song.mp3") << c.name;
        EXPECT_EQ(settled.outcome, c.outcome) << c.name << ": " << settled.failure;
        EXPECT_EQ(test::read_text(file), c.file_after.empty() ? before : c.file_after) << c.name;
        EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"other name.mp3", "song.mp3"})) << c.name;
    }
}

TEST(KeptCopies, LiveWritersAndOtherFilesAreLeftAlone) {
    TempDir dir;
    const fs::path file = dir / "song.mp3";
    {
        const storage::KeptCopy live = test::rewriting(file, "TAG-ONE audio", "TAG-ONE-LONGER audio", 3);
        EXPECT_EQ(storage::settle_kept_copy(dir.path(), copy_name(file)).outcome, Settled::Busy);
        EXPECT_EQ(storage::ready_for_edit(file).error(), "another program is saving this file right now");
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
    EXPECT_EQ(test::read_text(file), "TAG-ONE-LOdio");
    EXPECT_EQ(names_in(dir.path()).size(), 4u);

    const struct {
        std::string_view name;
        std::optional<std::string_view> of;
    } names_read[] = {
        {".song.mp3.kwz-123.orig", "song.mp3"}, {".a.kwz-1.kwz-9.2.orig", "a.kwz-1"}, {".song.mp3.kwz-12x.orig", {}},
        {".song.mp3.kwz-.orig", {}},            {"song.mp3.kwz-1.orig", {}},          {"..kwz-1.orig", {}},
        {".song.mp3.kwz-1.tmp", {}},
    };
    for (const auto& n : names_read) EXPECT_EQ(storage::kept_copy_of(n.name), n.of) << n.name;
}

// A file the user may not write stays as the rewrite left it, and its copy stays too.
TEST(KeptCopies, AFileThatCannotBePutBackKeepsItsCopy) {
    TempDir dir;
    const fs::path file = dir / "song.mp3";
    cut_short(file, "TAG-ONE audio", "TAG-ONE-LONGER audio", 3);
    fs::permissions(dir.path(), fs::perms(0777));
    fs::permissions(file, fs::perms(0444));
    fs::permissions(dir / copy_name(file), fs::perms(0644));
    const auto refused = test::as_unprivileged([&] {
        const auto ready = storage::ready_for_edit(file);
        return ready ? std::string("ready") : ready.error();
    });
    if (!refused) GTEST_SKIP() << "cannot run as an unprivileged user";
    EXPECT_EQ(*refused, "an earlier edit of it was cut short, and it could not be put back (Permission denied)");
    EXPECT_EQ(test::read_text(file), "TAG-ONE-LOdio");
    EXPECT_TRUE(fs::exists(dir / copy_name(file)));
}

// The next edit puts the file back before it is read, and a write of bytes made from what the
// rewrite left is refused; neither waits on what is not a file.
TEST(KeptCopies, EditsAndWritesMeetingACutShortRewrite) {
    TempDir dir;
    const fs::path file = dir / "song.mp3";
    cut_short(file, "TAG-ONE audio", "TAG-ONE-LONGER audio", 3);
    EXPECT_EQ(storage::replace_file(file, bytes_of("made from the mixed file")).error(),
              "an earlier edit of the file had been cut short: it was put back as it was before, and this edit was not "
              "written");
    EXPECT_EQ(test::read_text(file), "TAG-ONE audio");

    cut_short(file, "TAG-ONE audio", "TAG-ONE-LONGER audio", 3);
    fs::create_symlink(file, dir / "link.mp3");
    EXPECT_EQ(storage::ready_for_edit(dir / "link.mp3"), true);
    EXPECT_EQ(test::read_text(file), "TAG-ONE audio");
    EXPECT_EQ(storage::ready_for_edit(file), false);
    EXPECT_EQ(storage::ready_for_edit(dir / "missing.mp3"), false);
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"link.mp3", "song.mp3"}));

    ASSERT_EQ(::mkfifo((dir / "pipe.mp3").c_str(), 0644), 0);
    fs::create_directory(dir / "folder.mp3");
    EXPECT_EQ(storage::ready_for_edit(dir / "pipe.mp3").error(), "it is a named pipe, not a file");
    EXPECT_EQ(storage::ready_for_edit(dir / "folder.mp3").error(), "it is a folder, not a file");
}

// A walk of the folder puts the file back before it lists it, and says so.
TEST(KeptCopies, AWalkPutsBackWhatItMeets) {
    TempDir dir;
    fs::create_directory(dir / "Album");
    const fs::path file = dir / "Album" / "song.mp3";
    cut_short(file, "TAG-ONE audio", "TAG-ONE-LONGER audio", 3);
    const RootListing listing = roots::scan_root(dir.path());
    ASSERT_EQ(listing.cut_short.size(), 1u);
    EXPECT_EQ(listing.cut_short[0].rel, "Album/song.mp3");
    EXPECT_FALSE(listing.cut_short[0].failure);
    ASSERT_EQ(listing.files.size(), 1u);
    EXPECT_EQ(listing.files[0].size, 13u);
    EXPECT_EQ(test::read_text(file), "TAG-ONE audio");
    EXPECT_EQ(names_in(dir / "Album"), std::vector<std::string>{"song.mp3"});
}

}  // namespace
}  // namespace kwz::host
