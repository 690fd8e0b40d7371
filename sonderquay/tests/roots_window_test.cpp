#include <gtest/gtest.h>

#include "kwz-app/tests/app_support.h"
#include "sonderquay/tests/fake_window.h"
#include "kwz-host-desktop/tests/roots_support.h"

namespace kwz::sonderquay {
namespace {

using namespace std::chrono_literals;
using test::HostRun;
namespace fs = std::filesystem;

// Runs frames until the application has finished a scan of a listing, which shows its
// outcome on the status line. The clock stands still while a folder's walk runs on its thread,
// so that a walk a loaded machine holds up is not taken for a folder that does not answer.
void frames_until_scanned(HostRun& run) {
    app::App& app = run.handler->app;
    app.ui.status.reset();
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!app.ui.status && std::chrono::steady_clock::now() < deadline) {
        if (run.host().roots.walks_running().empty()) run.advance(20ms);
        run.handler->tick(run.loop);
        std::this_thread::sleep_for(1ms);
    }
    ASSERT_TRUE(app.ui.status);
}

std::vector<std::string> root_labels(const HostRun& run) {
    std::vector<std::string> labels;
    for (const auto& root : run.handler->app.library.roots) labels.push_back(root.label);
    return labels;
}

TEST(LibraryRootsInTheProgram, RestoredAcrossRunsAndRescanned) {
    host::test::TempDir media;
    fs::create_directories(media / "Music" / "b");
    host::test::write_text(media / "Music" / "b" / "x.flac", "");
    {
        HostRun first({media.path().string() + "/Music"});
        first.handler->resumed(first.loop);
        frames_until_scanned(first);
        EXPECT_EQ(root_labels(first), std::vector<std::string>{"Music"});
        EXPECT_TRUE(first.handler->app.library.roots.at(0).present);
        first.handler->quit(first.loop);
        // The next run reads the same data folder.
        fs::copy(first.data / "data", media / "data");
    }

    HostRun second;
    fs::copy(media / "data", second.data / "data");
    EXPECT_EQ(second.stored("desktop/roots"), (media / "Music").string());
    // A root that is gone stays a root without a walk.
    host::storage::write_key(second.host().storage, "desktop/roots", (media / "Music").string() + "\n" + (media / "Gone").string());
    second.handler->resumed(second.loop);
    EXPECT_EQ(second.host().roots.folders(), (std::vector<fs::path>{media / "Gone", media / "Music"}));
    EXPECT_FALSE(second.host().roots.roots_changed);
    frames_until_scanned(second);
    EXPECT_EQ(root_labels(second), std::vector<std::string>{"Music"});

    second.handler->app.host_requests.push_back(host::request::RescanLibraryFolder{host::root_key(media / "Music")});
    frames_until_scanned(second);  // the request is carried out after a frame, the listing taken later
    EXPECT_EQ(root_labels(second), std::vector<std::string>{"Music"});
    EXPECT_FALSE(second.host().roots.poll_walks());
}

}  // namespace
}  // namespace kwz::sonderquay
