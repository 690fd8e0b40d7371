#pragma once
// Real desktop services for the application's tests: the updater reads a signed release on
// a loopback HTTPS server, the integration writes into the test's XDG folders.
#include <gtest/gtest.h>

#include "kwz-app/tests/app_support.h"
#include "kwz-update/tests/release_files.h"
#include "testkit/eventually.h"

namespace kwz::app {

// The desktop's helper programs (update-desktop-database and the like) are not run; what
// they would have had to report is given by the test.
struct NoCommands final : update::CommandRunner {
    void run(std::string_view, const std::vector<std::string>&) override {}
    std::vector<std::string> take_notes() override { return std::exchange(notes, {}); }
    std::vector<std::string> notes;
};

// Desktop services of the install kind in the fixture's host; an AppImage kind gets an old
// AppImage in the fixture's folder.
inline void install_services(Fixture& f, const update::release_files::Release& release, update::InstallKind::Kind kind,
                             const std::string& manifest,
                             std::shared_ptr<NoCommands> commands = std::make_shared<NoCommands>()) {
    std::filesystem::path path;
    if (kind == update::InstallKind::Kind::AppImage) {
        path = f.file("sq.AppImage");
        update::release_files::write_file(path, update::release_files::appimage_bytes("v1"), 0755);
    }
    update::UpdaterConfig config = release.config({kind, path}, f.file("dl"));
    config.manifest_url = manifest;
    auto system = host::services::ServicesSystem::of_this_system(false);
    system.commands = std::move(commands);
    f.host->services = std::make_unique<host::services::DesktopServices>(std::move(config), std::move(system));
}

using testkit::eventually;

}  // namespace kwz::app
