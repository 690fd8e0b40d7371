/*
 * Follows library folders from one host run to the next through a copied data folder. The first
 * run is given a folder and lists it; the second gets no arguments and must restore it from
 * storage, cope with a missing one and rescan on request. Listings arrive while frames run, so
 * each stage waits on the library's change counter.
 */
#include <gtest/gtest.h>

#include "kwz-app/tests/app_support.h"
#include "kwz-host-desktop/tests/main/fake_window.h"
#include "kwz-host-desktop/tests/roots_support.h"

namespace kwz::host {
namespace {

using namespace std::chrono_literals;
using test::HostRun;
namespace fs = std::filesystem;

// Runs frames until the application has taken `count` listings.
void frames_until_listed(HostRun& run, uint64_t count) {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (run.handler->app.library.change_counter < count && std::chrono::steady_clock::now() < deadline) {
        run.advance(20ms);
        run.handler->tick(run.loop);
        std::this_thread::sleep_for(1ms);
    }
    // Equality also catches a listing too many. A failed ASSERT here leaves only this helper, and
    // the test goes on.
    ASSERT_EQ(run.handler->app.library.change_counter, count);
}

TEST(LibraryRootsInTheProgram, RestoredAcrossRunsAndRescanned) {
    test::TempDir media;
    fs::create_directories(media / "Music" / "b");
    test::write_text(media / "Music" / "b" / "x.flac", "");
    {
        HostRun first({media.path().string() + "/Music"});
        first.handler->resumed(first.loop);
        frames_until_listed(first, 1);
        EXPECT_EQ(first.handler->app.library.root_names, std::vector<std::string>{"Music"});
        EXPECT_EQ(first.handler->app.library.roots_connected, 1u);
        first.handler->quit(first.loop);
        // The next run reads the same data folder.
        fs::copy(first.data / "data", media / "data");
    }

    HostRun second;
    fs::copy(media / "data", second.data / "data");
    // The constructor got no folder, so this value can only come from the copied data.
    EXPECT_EQ(second.stored("desktop/roots"), (media / "Music").string());
    // A root that is gone stays a root without a walk.
    storage::write_key(second.host().storage, "desktop/roots", (media / "Music").string() + "\n" + (media / "Gone").string());
    // The stored list is changed before resumed(), which restores the roots from it.
    second.handler->resumed(second.loop);
    // Gone was stored after Music yet is expected first.
    EXPECT_EQ(second.host().roots.folders(), (std::vector<fs::path>{media / "Gone", media / "Music"}));
    // Restoring must not count as a change to the roots.
    EXPECT_FALSE(second.host().roots.roots_changed);
    frames_until_listed(second, 1);
    EXPECT_EQ(second.handler->app.library.root_names, std::vector<std::string>{"Music"});

    second.handler->app.host_requests.push_back(request::RescanLibraryFolder{root_key(media / "Music")});
    frames_until_listed(second, 2);  // the request is carried out after a frame, the listing taken later
    EXPECT_EQ(second.handler->app.library.root_names, std::vector<std::string>{"Music"});
    EXPECT_FALSE(second.host().roots.poll_walks());
}

}  // namespace
}  // namespace kwz::host
