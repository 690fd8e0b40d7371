#pragma once
// The executable's own part: the handler that joins the window, the host and the
// application for the whole run, and the entry that decides what the process does.
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kwz-app/src/lib.h"
#include "kwz-host-desktop/src/instance.h"
#include "sonderquay/src/smoke.h"
#include "kwz-host-desktop/src/window.h"

namespace kwz::sonderquay {

// What the event loop owns for the whole run. Main thread only.
class HostHandler {
public:
    HostHandler(app::App&& app, host::CliOptions options, std::unique_ptr<host::DesktopHost> host,
                std::optional<SmokeState> scripted, std::ostream& err = std::cerr);

    // One window event (translated into at most one input record).
    void window_event(host::EventLoop& loop, const SDL_Event& event);
    // Opens the window on the first resumed notice; later ones do nothing.
    void resumed(host::EventLoop& loop);
    // Runs a frame when one is due and sets the next wake-up.
    void tick(host::EventLoop& loop);
    // Saves what is kept across runs, writes a scripted run's report and ends the loop.
    // Only the first call does anything.
    void quit(host::EventLoop& loop);

    void push_input(core::InputEvent event);
    // How opened media files meet the queue: they replace it and the first plays; they join
    // it, playing only when nothing is open or the open item failed; or they join it and the
    // first plays (files a later start handed over, so that two starts at once keep both).
    enum class OpenMode : uint8_t { Replace, Add, AddAndPlay };
    // Folders become library roots, and media files meet the queue as `mode` says; what is
    // neither a file nor a folder (a pipe, a socket, a device) is refused before it is opened.
    void open_paths(const std::vector<std::filesystem::path>& paths, OpenMode mode);
    void save_roots();
    void save_window_size();

    app::App app;
    host::FileDialogs dialogs;
    host::LinkOpener links;
    host::CliOptions options;
    std::unique_ptr<host::DesktopHost> host;
    std::optional<SmokeState> scripted;
    std::vector<std::filesystem::path> dropped;
    std::string title;
    host::Instant next_wake;
    host::Instant last_frame_at;
    std::shared_ptr<host::HostWindow> window;
    host::instance::Claim instance;  // this instance's standing in the data folder
    uint32_t folder_write_backs = 0;  // the application's count when the window size was saved
    float pointer_x = 0, pointer_y = 0;
    core::Modifiers mods;
    int exit_code = 0;
    bool hovering = false;
    bool redraw = true;
    bool exiting = false;
    bool quit_requested = false;
    host::Cursor cursor = host::Cursor::Arrow;
    // The clipboard's text, or none when it has none; replaced in tests.
    std::function<std::optional<std::string>()> clipboard_text;

private:
    void run_frame(host::EventLoop& loop, host::Instant now);
    void register_media_controls();
    void take_window_requests(host::EventLoop& loop);
    void take_handed_files();
    void carry_out(host::HostRequest request);
    void take_dialog_result(host::DialogResult result);
    void follow_window();
    void key_event(const SDL_KeyboardEvent& key);
    void window_change(const SDL_WindowEvent& change);
    void flush_key();
    void push_key(core::input::KeyDown down);
    std::chrono::nanoseconds wake_interval() const;

    host::KeyTranslator keys_;
    std::ostream* err_;
};

namespace window {

// The windowed program: builds the host and the application, runs the event loop until the
// quit path ends it, starts an installed update when the user asked to restart into it, and
// gives the exit code. `args` are the program's arguments, handed to that new version.
int run(host::CliOptions options, const std::filesystem::path& data_dir, std::vector<std::string> args);

}  // namespace window

// Decides what the process does with its arguments and gives the exit code: 2 for a bad
// command line, 0 after help or version, else the console action's or the window run's.
int run(std::vector<std::string> args, std::ostream& out, std::ostream& err);
int run(std::vector<std::string> args);

}  // namespace kwz::sonderquay
