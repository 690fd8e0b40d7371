// The first start's scan as a new user meets it: the built program under Xvfb adds a music
// folder of a few hundred songs and an empty videos folder, and its status line, read from the
// live report as the window runs, says nothing of the library until both folders are in.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <map>
#include <thread>

#include "kwz-host-desktop/tests/program_support.h"
#include "testkit/shell.h"

namespace kwz::host {
namespace {

namespace fs = std::filesystem;

class LibraryScanProgram : public test::ProgramTest {};

TEST_F(LibraryScanProgram, TheFirstScanIsToldOnceBothFoldersAreIn) {
    const fs::path music = file("music"), videos = file("videos");
    fs::create_directories(music);
    fs::create_directories(videos);
    // One short song under three hundred names.
    const std::string song = (music / "0.wav").string();
    ASSERT_EQ(testkit::shell("ffmpeg -nostdin -loglevel error -y -f lavfi -i sine=d=0.2 -ar 8000 -ac 1 '" + song + "'"), 0);
    for (int i = 1; i < 300; ++i) fs::copy_file(song, music / (std::to_string(i) + ".wav"));

    const pid_t pid = spawn({program, "--no-media-keys", "--data-dir=" + data().string(), "--report=" + file("r.json").string(),
                             "--exit-after", "120"},
                            file("err"), {"XDG_MUSIC_DIR=" + music.string(), "XDG_VIDEOS_DIR=" + videos.string()});
    ASSERT_GT(pid, 0);
    const std::string summary = "\"Library updated: 300 tracks (300 new, 0 changed, 0 gone)\"";
    std::vector<std::string> said_before;  // every other status text shown, in turn
    const auto start = std::chrono::steady_clock::now();
    // One read of the report a turn: the summary may land between two.
    for (std::string status; (status = field("last_status")) != summary &&
                             std::chrono::steady_clock::now() - start < std::chrono::seconds(60) &&
                             ::waitpid(pid, nullptr, WNOHANG) == 0;) {
        if (status != "<missing>" && status != "null" && (said_before.empty() || said_before.back() != status))
            said_before.push_back(status);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const std::string seen = report();
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    EXPECT_EQ(said_before, std::vector<std::string>{});
    EXPECT_TRUE(has(seen, "\"last_status\": " + summary + ",")) << seen << test::read_text(file("err"));
    EXPECT_TRUE(has(seen, "\"library_tracks\": 300,")) << seen;
}

// The thumbnail records in the data folder, by file name, and their lengths.
std::map<std::string, uintmax_t> thumbnail_files(const fs::path& data) {
    std::map<std::string, uintmax_t> files;
    for (const auto& entry : fs::directory_iterator(data)) {
        const std::string name = entry.path().filename();
        if (name.starts_with("library%2fart%2f")) files.emplace(name, entry.file_size());
    }
    return files;
}

// Thumbnails the library names but the data folder lacks, or holds damaged, as a data folder
// moved away and partly put back leaves them, are made again by the next start's scan, which
// then says truly that the library is up to date. Before, the albums kept their placeholders.
TEST_F(LibraryScanProgram, ThumbnailsTheDataFolderLacksAreMadeAgainByTheNextStart) {
    const fs::path music = file("music"), videos = file("videos");
    fs::create_directories(videos);
    const std::string song = file("song.wav").string();
    ASSERT_EQ(testkit::shell("ffmpeg -nostdin -loglevel error -y -f lavfi -i sine=d=0.2 -ar 8000 -ac 1 '" + song + "'"), 0);
    for (int i = 0; i < 6; ++i) {
        const fs::path album = music / ("Album " + std::to_string(i));
        fs::create_directories(album);
        fs::copy_file(song, album / "01.wav");
        const std::string colour = "0x" + std::to_string(i + 1) + "0" + std::to_string(i + 1) + "040";
        ASSERT_EQ(testkit::shell("ffmpeg -nostdin -loglevel error -y -f lavfi -i color=c=" + colour + ":s=32x32 -frames:v 1 '" +
                                 (album / "cover.jpg").string() + "'"),
                  0);
    }
    // A run until its status says `summary` and the data folder holds a whole thumbnail of each
    // album, or a minute passed; ended as a quit is.
    const auto run_until_stored = [&](const std::string& summary) {
        const pid_t pid = spawn({program, "--no-media-keys", "--data-dir=" + data().string(),
                                 "--report=" + file("r.json").string(), "--exit-after", "120"},
                                file("err"), {"XDG_MUSIC_DIR=" + music.string(), "XDG_VIDEOS_DIR=" + videos.string()});
        const auto whole = [&] {
            const auto files = thumbnail_files(data());
            return files.size() == 6 && std::ranges::all_of(files, [](const auto& f) { return f.second == 9 + 32 * 32 * 3; });
        };
        const auto start = std::chrono::steady_clock::now();
        while ((field("last_status") != "\"" + summary + "\"" || !whole()) &&
               std::chrono::steady_clock::now() - start < std::chrono::seconds(60) && ::waitpid(pid, nullptr, WNOHANG) == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const std::string seen = report();
        ::kill(pid, SIGTERM);
        ::waitpid(pid, nullptr, 0);
        EXPECT_TRUE(has(seen, "\"last_status\": \"" + summary + "\",")) << seen << test::read_text(file("err"));
        EXPECT_TRUE(whole()) << thumbnail_files(data()).size();
    };
    run_until_stored("Library updated: 6 tracks (6 new, 0 changed, 0 gone)");
    int n = 0;
    for (const auto& [name, size] : thumbnail_files(data())) {
        if (n++ == 0) test::write_text(data() / name, "damaged");
        else if (n <= 4) fs::remove(data() / name);
    }
    run_until_stored("Library is up to date: 6 tracks");
}

}  // namespace
}  // namespace kwz::host
