// File dialogs through a stand-in dialog program on PATH, and the link rule.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "kwz-host-desktop/src/dialogs.h"
#include "kwz-host-desktop/src/links.h"
#include "kwz-host-desktop/tests/test_support.h"

namespace kwz::host {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(FileDialogArgs, ProgramsAndResults) {
    const DialogSpec open{DialogSpec::Kind::OpenMany, "Open", {{"Playlists", {"m3u", "pls"}}, {"All files", {"*"}}}, {}, {}};
    EXPECT_EQ(dialog::zenity_args(open),
              (std::vector<std::string>{"zenity", "--file-selection", "--title=Open", "--multiple", "--separator=\n",
                                        "--file-filter=Playlists | *.m3u *.pls", "--file-filter=All files | *"}));
    EXPECT_EQ(dialog::kdialog_args(open),
              (std::vector<std::string>{"kdialog", "--title", "Open", "--multiple", "--separate-output",
                                        "--getopenfilename", ".", "*.m3u *.pls|Playlists\n*|All files"}));
    const DialogSpec save{DialogSpec::Kind::Save, "Save", {{"Playlist", {"pls"}}}, "mix.pls", {}};
    EXPECT_EQ(dialog::zenity_args(save),
              (std::vector<std::string>{"zenity", "--file-selection", "--title=Save", "--save", "--confirm-overwrite",
                                        "--filename=mix.pls", "--file-filter=Playlist | *.pls"}));
    // Each kind of dialog told where to start, by each program; folders are arguments of their own.
    const fs::path folder = "/m/a b;$(x)";
    const struct {
        DialogSpec::Kind kind;
        std::vector<std::string> zenity_tail, kdialog_tail;
    } starts[] = {
        {DialogSpec::Kind::OpenMany, {"--multiple", "--separator=\n", "--filename=/m/a b;$(x)/"},
         {"--multiple", "--separate-output", "--getopenfilename", "/m/a b;$(x)"}},
        {DialogSpec::Kind::Folder, {"--directory", "--filename=/m/a b;$(x)/"}, {"--getexistingdirectory", "/m/a b;$(x)"}},
        {DialogSpec::Kind::OpenOne, {"--filename=/m/a b;$(x)/"}, {"--getopenfilename", "/m/a b;$(x)"}},
        {DialogSpec::Kind::Save, {"--save", "--confirm-overwrite", "--filename=/m/a b;$(x)/mix.pls"},
         {"--getsavefilename", "/m/a b;$(x)/mix.pls"}},
    };
    for (const auto& start : starts) {
        const DialogSpec spec{start.kind, "T", {{"Playlists", {"m3u", "pls"}}}, "mix.pls", folder};
        std::vector<std::string> zenity = {"zenity", "--file-selection", "--title=T"};
        zenity.insert(zenity.end(), start.zenity_tail.begin(), start.zenity_tail.end());
        zenity.push_back("--file-filter=Playlists | *.m3u *.pls");
        std::vector<std::string> kdialog = {"kdialog", "--title", "T"};
        kdialog.insert(kdialog.end(), start.kdialog_tail.begin(), start.kdialog_tail.end());
        if (start.kind != DialogSpec::Kind::Folder) kdialog.push_back("*.m3u *.pls|Playlists");
        EXPECT_EQ(dialog::zenity_args(spec), zenity) << int(start.kind);
        EXPECT_EQ(dialog::kdialog_args(spec), kdialog) << int(start.kind);
    }
    // Without a start folder a file name still reads as a path, never as an option.
    const DialogSpec nowhere{DialogSpec::Kind::Save, "Save", {{"Playlist", {"m3u8"}}}, "--help.m3u8", {}};
    EXPECT_EQ(dialog::kdialog_args(nowhere), (std::vector<std::string>{"kdialog", "--title", "Save", "--getsavefilename",
                                                                       "./--help.m3u8", "*.m3u8|Playlist"}));
    EXPECT_EQ(dialog::folder_of("/m/x/one.mp3"), "/m/x");
    EXPECT_EQ(dialog::folder_of("/m/x/"), "/m");
    EXPECT_EQ(dialog::folder_of("/one.mp3"), "/");
    EXPECT_EQ(dialog::chosen_paths("/a b/c.mp3\n\n/d.srt\r\n"), (std::vector<std::string>{"/a b/c.mp3", "/d.srt"}));
    EXPECT_EQ(dialog::save_extension("mix.m3u8"), "m3u8");
    EXPECT_EQ(dialog::save_extension("mix.pls"), "pls");
    EXPECT_EQ(dialog::save_extension("mix"), "m3u8");
    EXPECT_EQ(dialog::save_extension("mix."), "");
}

// A folder with a stand-in zenity first on PATH (kdialog absent), for the life of the test.
struct FakeDialogs {
    explicit FakeDialogs(const std::string& body) {
        test::write_text(bin / "zenity", "#!/bin/sh\n" + body);
        fs::permissions(bin / "zenity", fs::perms(0755));
    }
    DialogResult wait(FileDialogs& dialogs) {
        for (int i = 0; i < 500; ++i) {
            if (auto result = dialogs.poll()) return std::move(*result);
            std::this_thread::sleep_for(10ms);
        }
        ADD_FAILURE() << "no dialog result";
        return dialog::StatusText{};
    }
    void settle(FileDialogs& dialogs) {
        for (int i = 0; i < 500 && dialogs.busy(); ++i) std::this_thread::sleep_for(10ms);
    }
    test::TempDir dir;
    fs::path bin = dir.path();
    test::EnvVar path{"PATH", (bin.string() + ":/usr/bin:/bin").c_str()};
};

// Each kind of dialog starts where one of its kind was last left, else in the home folder; a
// remembered folder that is gone, or is no folder, gives way to the home folder.
TEST(FileDialogs, StartInTheFolderLastUsedForTheirKind) {
    test::TempDir home, music;
    fs::create_directories(music / "Jazz");
    test::write_text(music / "not-a-folder", "");
    test::EnvVar home_var("HOME", home.path().c_str());
    FakeDialogs fake("printf '%s\\n' \"$@\" > '" + (home / "args").string() + "'; cat '" + (home / "answer").string() +
                     "'\n");
    FileDialogs dialogs;
    // One dialog: the folder it was started in ("" for none), and what it answers.
    const auto run = [&](const std::function<void()>& open, const fs::path& answer) {
        test::write_text(home / "answer", answer.empty() ? "" : answer.string() + "\n");
        fs::remove(home / "args");
        open();
        fake.settle(dialogs);
        while (dialogs.poll()) {}
        std::string start;
        for (const auto& arg : dialog::chosen_paths(test::read_text(home / "args")))
            if (arg.starts_with("--filename=")) start = arg.substr(11);
        return start;
    };
    const auto open = [&] { dialogs.open_files(false); };
    const auto add = [&] { dialogs.open_files(true); };
    const auto folder = [&] { dialogs.add_folder(); };
    const auto save = [&] { dialogs.save_file("mix.m3u8", [](const fs::path&) { return std::vector<uint8_t>{'#'}; }); };
    const auto import = [&] { dialogs.import_playlist(); };
    const std::string at_home = home.path().string() + "/";
    EXPECT_EQ(run(open, {}), at_home);  // cancelled: nothing remembered
    EXPECT_EQ(run(open, music / "Jazz" / "one.mp3"), at_home);
    EXPECT_EQ(run(add, {}), (music / "Jazz").string() + "/");  // opening and adding share their folder
    EXPECT_EQ(run(folder, music / "Jazz"), at_home);           // the folder dialog keeps its own
    EXPECT_EQ(run(folder, {}), music.path().string() + "/");   // beside the folder chosen last
    EXPECT_EQ(run(save, music / "mix.m3u8"), at_home + "mix.m3u8");
    EXPECT_EQ(run(import, {}), music.path().string() + "/");  // play lists go out and come in from one place
    EXPECT_EQ(run(open, {}), (music / "Jazz").string() + "/");

    fs::remove_all(music / "Jazz");
    EXPECT_EQ(run(open, music / "not-a-folder" / "x.mp3"), at_home);
    EXPECT_EQ(run(open, {}), at_home);
    test::EnvVar no_home("HOME", "relative");
    EXPECT_EQ(run(open, {}), "");  // no usable folder: the program's own choice
}

TEST(FileDialogs, OneAtATimeAndCancels) {
    FakeDialogs fake("sleep 0.3; echo /m/one.mp3; echo /m/two.mp3\n");
    FileDialogs dialogs;
    dialogs.open_files(true);
    dialogs.add_folder();  // dropped: a dialog is open
    const DialogResult result = fake.wait(dialogs);
    const auto* files = std::get_if<dialog::PickedFiles>(&result);
    ASSERT_TRUE(files);
    EXPECT_EQ(files->paths, (std::vector<fs::path>{"/m/one.mp3", "/m/two.mp3"}));
    EXPECT_TRUE(files->add);
    fake.settle(dialogs);
    EXPECT_FALSE(dialogs.poll());

    // A cancelled dialog sends nothing and frees the next one.
    test::write_text(fake.bin / "zenity", "#!/bin/sh\nexit 1\n");
    dialogs.open_files(false);
    fake.settle(dialogs);
    EXPECT_FALSE(dialogs.poll());
}

// A dialog program whose own child holds its output open, even one deaf to SIGTERM, ends
// with the dialogs within 3 s and leaves no process behind.
TEST(FileDialogs, EndingStopsTheWholeDialogProgram) {
    for (const std::string deaf : {"", "trap '' TERM; "}) {
        const std::string marker = deaf.empty() ? "27.123" : "27.124";
        test::TempDir flags;
        const fs::path started = flags.path() / "started";
        FakeDialogs fake(deaf + "touch '" + started.string() + "'; sleep " + marker + "; echo /m/late.mp3\n");
        const auto begin = std::chrono::steady_clock::now();
        {
            FileDialogs dialogs;
            dialogs.open_files(false);
            for (int i = 0; i < 500 && !fs::exists(started); ++i) std::this_thread::sleep_for(10ms);
            ASSERT_TRUE(fs::exists(started)) << deaf;
            dialogs.end();
        }
        EXPECT_LT(std::chrono::steady_clock::now() - begin, 3s) << deaf;
        EXPECT_FALSE(test::still_running("sleep " + marker)) << deaf;
    }
}

// Without a dialog program the status line says which programs are needed.
TEST(FileDialogs, WithoutADialogProgramTheStatusLineSaysWhich) {
    test::TempDir empty;
    test::EnvVar path("PATH", empty.path().c_str());
    FileDialogs dialogs;
    dialogs.open_files(false);
    for (int i = 0; i < 500 && dialogs.busy(); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_FALSE(dialogs.busy());
    const auto result = dialogs.poll();
    ASSERT_TRUE(result);
    EXPECT_EQ(std::get<dialog::StatusText>(*result).text,
              "Choosing files needs zenity or kdialog. Install one of them, then try again.");
}

// A dialog program that ended but left a process holding its output answers at once, and what
// it left goes with it; one that outlives the limit is ended and the status line says so.
// Either way the next dialog can open.
TEST(FileDialogs, DeadOrHungProgramsDoNotHoldTheDialogs) {
    {
        FakeDialogs fake("(sleep 33.1 &); echo /m/one.mp3\n");
        FileDialogs dialogs;
        dialogs.open_files(false);
        const auto result = fake.wait(dialogs);
        ASSERT_TRUE(std::holds_alternative<dialog::PickedFiles>(result));
        EXPECT_EQ(std::get<dialog::PickedFiles>(result).paths, (std::vector<fs::path>{"/m/one.mp3"}));
        fake.settle(dialogs);
        EXPECT_FALSE(test::still_running("sleep 33.1")) << "what the program left is still running";
    }

    FakeDialogs fake("sleep 33.2\n");
    FileDialogs hung(1s);
    hung.open_files(false);
    const auto result = fake.wait(hung);
    EXPECT_EQ(std::get<dialog::StatusText>(result).text, dialog::timed_out_text(1s));
    fake.settle(hung);
    EXPECT_FALSE(hung.busy());
    EXPECT_FALSE(test::still_running("sleep 33.2")) << "the hung program was left running";
}

TEST(FileDialogs, CoverSizeLimitAndSaving) {
    test::TempDir files;
    for (auto [name, size] : {std::pair{"exact.png", 8'388'608}, std::pair{"over.png", 8'388'609}}) {
        test::write_text(files / name, "");
        fs::resize_file(files / name, size);
    }
    FakeDialogs fake("cat '" + (files / "answer").string() + "'\n");
    FileDialogs dialogs;
    test::write_text(files / "answer", (files / "exact.png").string() + "\n");
    dialogs.choose_cover();
    auto result = fake.wait(dialogs);
    ASSERT_TRUE(std::holds_alternative<dialog::PickedCover>(result));
    EXPECT_EQ(std::get<dialog::PickedCover>(result).name, "exact.png");
    EXPECT_EQ(std::get<dialog::PickedCover>(result).bytes.size(), 8'388'608u);
    fake.settle(dialogs);

    test::write_text(files / "answer", (files / "over.png").string() + "\n");
    dialogs.choose_cover();
    result = fake.wait(dialogs);
    EXPECT_EQ(std::get<dialog::StatusText>(result).text,
              "That picture is bigger than 8 MB. Pick a smaller one, or shrink it first.");
    fake.settle(dialogs);

    test::write_text(files / "answer", (files / "mix.m3u8").string() + "\n");
    std::filesystem::path saved_as;
    dialogs.save_file("mix.m3u8", [&](const std::filesystem::path& chosen) {
        saved_as = chosen;
        return std::vector<uint8_t>{'#', 'E'};
    });
    result = fake.wait(dialogs);
    EXPECT_EQ(std::get<dialog::StatusText>(result).text, "Saved mix.m3u8");
    EXPECT_EQ(test::read_text(files / "mix.m3u8"), "#E");
    EXPECT_EQ(saved_as, files / "mix.m3u8");  // the content is made for where it goes
    fake.settle(dialogs);

    // A named pipe in the chosen place is not written into (that would wait for a reader).
    ASSERT_EQ(::mkfifo((files / "pipe.m3u8").c_str(), 0600), 0);
    test::write_text(files / "answer", (files / "pipe.m3u8").string() + "\n");
    dialogs.save_file("pipe.m3u8", [](const std::filesystem::path&) { return std::vector<uint8_t>{'#'}; });
    result = fake.wait(dialogs);
    EXPECT_EQ(std::get<dialog::StatusText>(result).text,
              "Couldn't save the file (it is not a file). Check that the folder is still there and that you can "
              "write to it, then try again.");
    fake.settle(dialogs);

    test::write_text(files / "answer", (files / "gone" / "mix.m3u8").string() + "\n");
    dialogs.save_file("mix.m3u8", [](const std::filesystem::path&) { return std::vector<uint8_t>{'#'}; });
    result = fake.wait(dialogs);
    EXPECT_EQ(std::get<dialog::StatusText>(result).text,
              "Couldn't save the file (No such file or directory). Check that the folder is still there and that you "
              "can write to it, then try again.");
}

TEST(Links, OnlyPlainHttpsAddresses) {
    EXPECT_TRUE(is_openable_link("https://example.org/path?q=1"));
    for (std::string_view bad : {"http://example.org", "HTTPS://example.org", "https://", "https:///x",
                                 "https://exa mple.org", "https://a\tb", "https://a\u00a0b", "https://a\x7f",
                                 "file:///etc/passwd"})
        EXPECT_FALSE(is_openable_link(bad)) << bad;
}

}  // namespace
}  // namespace kwz::host
