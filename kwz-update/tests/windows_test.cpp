#include <gtest/gtest.h>

#include <fstream>

#include "kwz-update/src/defaults/windows.h"
#include "testkit/env_var.h"
#include "testkit/loopback_https.h"

namespace kwz::update {
namespace {

namespace fs = std::filesystem;
using State = RegistrationState::Kind;

// Records every call and answers with a set exit; may make the shortcut file like PowerShell.
class RecordingRunner final : public ProgramRunner {
public:
    // The call is recorded before the start can be refused, so calls also counts attempts that
    // never ran.
    std::expected<ProgramExit, std::error_code> run(const ProgramCall& call) override {
        calls.push_back(call);
        if (!startable) return std::unexpected(std::make_error_code(std::errc::no_such_file_or_directory));
        for (const auto& [name, value] : call.extra_env) {
            // Making the file matters because exit code 0 without a shortcut on disk is reported
            // as a failure. An ofstream creates no folders, so the parent folder has to exist by
            // this point.
            if (name == "SQ_LNK" && make_file) std::ofstream(value) << "lnk";
        }
        return exit;
    }
    std::vector<ProgramCall> calls;
    ProgramExit exit;
    bool startable = true;
    bool make_file = true;
};

// The path holds a space, an apostrophe and a dollar sign, which would need care if it were pasted
// into a command line or a PowerShell script.
const fs::path exe = "C:\\Apps\\It's $x\\sonderquay.exe";

TEST(Windows, RegistrationRowsStatesAndUndo) {
    MemoryRegistry registry;
    const std::string prog_id = windows_prog_id();
    EXPECT_EQ(prog_id, "org.sonderquay.Sonderquay.Media");
    // Another program's value sits in a key that registration also writes to, so that the undo can
    // be shown to leave it alone.
    registry.set_value("Software\\Classes\\.mp3\\OpenWithProgids", "Other.Player", "");
    EXPECT_EQ(file_types_registered(registry, exe).kind, State::Absent);
    ASSERT_TRUE(register_file_types(registry, exe));
    const auto first = registry.values;
    ASSERT_TRUE(register_file_types(registry, exe));
    // Registering again must change nothing, neither adding rows nor altering data.
    EXPECT_EQ(registry.values, first);
    // That is 11 fixed values, three for each of 17 file types and the other program's one, 63 in
    // all. The three are the file association, the OpenWithProgids entry and the supported type.
    EXPECT_EQ(registry.values.size(), 11u + 3 * 17 + 1);
    const std::string command = "\"C:\\Apps\\It's $x\\sonderquay.exe\" \"%1\"";
    // An empty name stands for the key's default value.
    struct Row {
        std::string key, name, data;
    };
    const Row rows[] = {
        {"Software\\Classes\\Applications\\sonderquay.exe", "FriendlyAppName", "Sonderquay"},
        {"Software\\Classes\\Applications\\sonderquay.exe\\shell\\open\\command", "", command},
        {"Software\\Classes\\Applications\\sonderquay.exe\\DefaultIcon", "", exe.string() + ",0"},
        {"Software\\Classes\\" + prog_id, "", "Media file (Sonderquay)"},
        {"Software\\Classes\\" + prog_id + "\\shell\\enqueue", "MUIVerb", "Add to Sonderquay queue"},
        {"Software\\Classes\\" + prog_id + "\\shell\\enqueue\\command", "", command},
        {"Software\\Sonderquay\\Capabilities", "ApplicationDescription",
         "Plays video and music, with a library, a queue and a visualizer."},
        {"Software\\RegisteredApplications", "Sonderquay", "Software\\Sonderquay\\Capabilities"},
        {"Software\\Sonderquay\\Capabilities\\FileAssociations", ".pls", prog_id},
        {"Software\\Classes\\.m3u8\\OpenWithProgids", prog_id, ""},
        {"Software\\Classes\\Applications\\sonderquay.exe\\SupportedTypes", ".webm", ""},
    };
    for (const Row& row : rows) EXPECT_EQ(registry.get_value(row.key, row.name), row.data) << row.key;
    EXPECT_EQ(file_types_registered(registry, exe).kind, State::Current);
    // For a program at another path the state is stale, and it carries the command found in the
    // registry, not the one that would be written.
    EXPECT_EQ(file_types_registered(registry, "D:\\moved\\sonderquay.exe"),
              (RegistrationState{State::Stale, command}));

    ASSERT_TRUE(unregister_file_types(registry));
    EXPECT_EQ(registry.values.size(), 1u) << "only the other program's value stays";
    EXPECT_TRUE(registry.get_value("Software\\Classes\\.mp3\\OpenWithProgids", "Other.Player"));
    EXPECT_TRUE(unregister_file_types(registry)) << "nothing registered still succeeds";

    MemoryRegistry failing;
    // Four writes succeed and the fifth is refused; there is no rollback.
    failing.fail_after = 4;
    EXPECT_EQ(register_file_types(failing, exe).error().text, "Access is denied.");
    EXPECT_EQ(failing.values.size(), 4u) << "the rows already written stay";
}

TEST(Windows, ShortcutAndDefaultAppsCommands) {
    testkit::TempDir dir;
    {
        testkit::EnvVar unset("APPDATA", nullptr);
        EXPECT_FALSE(start_menu_shortcut_path());
    }
    testkit::EnvVar appdata("APPDATA", dir.path().c_str());
    const fs::path lnk = *start_menu_shortcut_path();
    EXPECT_EQ(lnk, dir.path() / "Microsoft/Windows/Start Menu/Programs/Sonderquay.lnk");

    RecordingRunner runner;
    ASSERT_TRUE(make_start_menu_shortcut(runner, lnk, exe));
    ASSERT_EQ(runner.calls.size(), 1u);
    // The reference stays valid because this runner is not called again; another call could make
    // the vector move its elements.
    const ProgramCall& call = runner.calls[0];
    EXPECT_EQ(call.program, "powershell");
    EXPECT_EQ(call.args.size(), 8u);
    EXPECT_EQ(call.args[6], "-Command");
    EXPECT_EQ(call.args[7].find(exe.string()), std::string::npos) << "paths travel in the environment only";
    EXPECT_TRUE(call.args[7].starts_with("$s=(New-Object -ComObject WScript.Shell).CreateShortcut($env:SQ_LNK);"));
    EXPECT_EQ(call.extra_env, (std::vector<std::pair<std::string, std::string>>{{"SQ_LNK", lnk.string()},
                                                                               {"SQ_EXE", exe.string()}}));

    struct Case {
        int code;
        bool make_file;
        bool startable;
        std::string error_output;
        std::string expected;
    };
    const Case cases[] = {
        {0, false, true, "", "PowerShell could not create the Start menu shortcut (exit code: 0)"},
        {1, false, true, "  denied\r\n", "PowerShell could not create the Start menu shortcut (exit code: 1): denied"},
        {0, true, false, "", "could not run PowerShell to make the shortcut: No such file or directory"},
    };
    for (const Case& c : cases) {
        // The successful run above left a shortcut behind, and an old file must not pass for a new
        // one.
        fs::remove(lnk);
        RecordingRunner failing;
        failing.exit = {c.code, c.error_output};
        failing.make_file = c.make_file;
        failing.startable = c.startable;
        EXPECT_EQ(make_start_menu_shortcut(failing, lnk, exe).error(), c.expected);
    }

    RecordingRunner cmd;
    ASSERT_TRUE(open_default_apps_settings(cmd));
    // The empty argument is the window title that start expects; without it, start can take a
    // quoted first argument for the title.
    EXPECT_EQ(cmd.calls[0], (ProgramCall{"cmd", {"/C", "start", "", "ms-settings:defaultapps?registeredAppUser=Sonderquay"}, {}}));
    cmd.exit.code = 1;
    EXPECT_EQ(open_default_apps_settings(cmd).error(), "Windows would not open its settings");
}

}  // namespace
}  // namespace kwz::update
