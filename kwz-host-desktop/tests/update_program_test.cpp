// The built program as an AppImage under Xvfb takes the daily update offer from a signed
// release on a loopback HTTPS server, installs it and restarts into it after its window closed.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "kwz-host-desktop/tests/program_support.h"
#include "kwz-update/tests/release_files.h"

namespace kwz::host {
namespace {

namespace fs = std::filesystem;
using update::release_files::appimage_bytes;
using update::release_files::write_file;

// The probe program made to look like an AppImage: ELF with the type-2 mark at offset 8,
// which the system's loader ignores.
std::string probe_appimage() {
    std::string bytes = test::read_text(RESTART_PROBE_EXE);
    EXPECT_GT(bytes.size(), 16u);
    if (bytes.size() > 16) bytes.replace(8, 3, std::string("AI\x02", 3));
    return bytes;
}

std::string quoted(const fs::path& path) { return "'" + path.string() + "'"; }

class UpdateProgram : public test::ProgramTest {
protected:
    static void SetUpTestSuite() {
        ProgramTest::SetUpTestSuite();
        release_ = new update::release_files::Release;
        new_version_ = new std::string(probe_appimage());
        const auto entry = release_->publish("Sonderquay-2.0.0.AppImage", *new_version_);
        manifest_ = new std::string(release_->manifest("2.0.0", {{"linux-appimage", entry}}));
    }
    static void TearDownTestSuite() {
        delete manifest_;
        delete new_version_;
        delete release_;
        ProgramTest::TearDownTestSuite();
    }
    void SetUp() override {
        ProgramTest::SetUp();
        if (IsSkipped()) return;
        fs::create_directories(appimage().parent_path());
        program = SONDERQUAY_TESTKEYS_EXE;
        extra_env = "FLATPAK_ID= KWZ_NO_OFFERS=1 KWZ_TEST_RELEASE_KEY=" +
                    quoted(update::signed_fixtures::fixtures() / "release-key.asc") +
                    " KWZ_TEST_CA=" + quoted(release_->ca().ca) + " XDG_DATA_HOME=" + quoted(dir_ / "xdg-data") +
                    " XDG_CONFIG_HOME=" + quoted(dir_ / "xdg-config") + " APPIMAGE=" + quoted(appimage()) +
                    " APPDIR=" + quoted(fs::path(program).parent_path()) + " ARGV0=sq OWD=/tmp RESTART_PROBE_OUT=" + quoted(probe_out());
        before_each_run = [this] {
            write_file(appimage(), appimage_bytes("1.0.0-rc9.1"), 0755);
            fs::remove(probe_out());
        };
        // The daily check is due; the app-menu and default-player offers were answered.
        fs::create_directories(data());
        storage::write_key(Storage(data()), "settings/app",
                           "kwz-app-settings 1\nauto_check=1\nlast_check=0\nintegration=never\ndefault_player=never\n");
    }

    fs::path appimage() const { return dir_ / "apps/Sonderquay.AppImage"; }
    fs::path probe_out() const { return dir_ / "restarted.txt"; }
    std::vector<std::string> scripted(std::vector<std::string> more) const {
        std::vector<std::string> args = {"--app-services", "--update-manifest", *manifest_, "--report",
                                         file("r.json").string()};
        args.insert(args.end(), more.begin(), more.end());
        return args;
    }
    // What the new version recorded, once it has (generously) had time to start.
    std::string await_restart() const {
        for (int i = 0; i < 300 && !fs::exists(probe_out()); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return test::read_text(probe_out());
    }

    static inline update::release_files::Release* release_ = nullptr;
    static inline std::string* new_version_ = nullptr;
    static inline std::string* manifest_ = nullptr;
};

TEST_F(UpdateProgram, TheDailyCheckOffersTheUpdate) {
    const auto got = run_until(scripted({"--exit-after", "1.5"}), [&](const test::Outcome&) {
        return field("dialog") == "\"Sonderquay 2.0.0 is available\"";
    });
    EXPECT_EQ(got.code, 0) << got.err;
    EXPECT_EQ(field("dialog"), "\"Sonderquay 2.0.0 is available\"") << report();
    EXPECT_EQ(field("dialog_focus"), "\"Update now\"") << report();
    EXPECT_FALSE(has(stored("settings/app"), "last_check=0\n")) << "the check is stamped";
    EXPECT_EQ(test::read_text(appimage()), appimage_bytes("1.0.0-rc9.1")) << "nothing installed unasked";
}

TEST_F(UpdateProgram, EnterInstallsAndRestartNowStartsTheNewVersion) {
    // "Restart now" ends the program at once, long before its exit time.
    const std::vector<std::string> args = scripted({"--press", "1.5:enter", "--press", "3:enter", "--exit-after", "20"});
    const auto got = run_until(args, [&](const test::Outcome&) {
        return field("dialog") == "\"Restart to finish updating\"" && !await_restart().empty();
    });
    EXPECT_EQ(got.code, 0) << got.err;
    EXPECT_EQ(field("dialog"), "\"Restart to finish updating\"") << report();
    EXPECT_EQ(test::read_text(appimage()), *new_version_);
    EXPECT_EQ(fs::status(appimage()).permissions() & fs::perms::all, fs::perms(0755)) << "it must stay executable";
    for (const auto& entry : fs::directory_iterator(appimage().parent_path())) {
        EXPECT_EQ(entry.path(), appimage()) << "left behind";
    }

    // Our arguments, as one of the stretched runs had them, and none of the AppImage runtime's
    // variables, which would describe the old version's mount.
    const std::string restarted = await_restart();
    bool ours = false;
    for (double stretch = 1; stretch <= 16; stretch *= 2) {
        std::string expected = "arg --no-media-keys\narg --data-dir=" + data().string() + "\n";
        for (const auto& a : stretched(args, stretch)) expected += "arg " + a + "\n";
        ours = ours || restarted == expected;
    }
    EXPECT_TRUE(ours) << restarted;
    const std::string_view exit_arg = "arg --exit-after\narg ";
    const size_t exit_at = restarted.find(exit_arg);
    ASSERT_NE(exit_at, std::string::npos) << restarted;
    EXPECT_LT(got.seconds, 0.9 * std::stod(restarted.substr(exit_at + exit_arg.size()))) << "the restart waited for the exit time";
}

}  // namespace
}  // namespace kwz::host
