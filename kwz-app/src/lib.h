#pragma once
// The application: the one state record on the main thread that joins the interface, the
// play queue and the settings, runs once per frame, carries out commands, builds the view
// model and draws the frame that the host presents.
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "kwz-app/src/command.h"
#include "kwz-app/src/settings.h"
#include "kwz-app/src/ui_state.h"
#include "kwz-app/src/view.h"
#include "kwz-host-desktop/src/host.h"
#include "kwz-player/src/audio/settings.h"
#include "kwz-player/src/playlist.h"
#include "kwz-ui/src/gfx.h"

namespace kwz::app {

// A counter or serial value that no real one takes, so the first comparison finds a change.
inline constexpr uint64_t no_count = std::numeric_limits<uint64_t>::max();

// The background-work indicator of the library step; while present the host wakes sooner.
struct Activity {
    std::string label;
    uint64_t done = 0;
    uint64_t total = 0;
};

// What the frame and the scripted report read of the media library, which is not part of
// the application yet: an empty library that never changes.
struct LibraryStandIn {
    uint64_t change_counter = 0;
    size_t listed_tracks = 0, albums = 0, listed_videos = 0;
    size_t playable_tracks = 0, playable_videos = 0, roots_connected = 0;
    std::vector<std::string> root_names;
};

// The layout as the drawing step last saw it; a change redraws the backdrop.
struct LayoutMarks {
    bool item_present = false;
    bool library_like = false;
    bool detail_open = false;
    uint8_t library_page = 0;
    bool visualizer_shown = false;
    friend bool operator==(const LayoutMarks&, const LayoutMarks&) = default;
};

// The queue rows last built and what they were built for.
struct QueueRowsCache {
    SharedRows rows;
    std::optional<uint32_t> current;
    uint32_t queue_changes = 0;
    uint64_t library_changes = 0;
};

class App {
public:
    explicit App(bool reduce_motion);

    // One frame: first-frame restores, input, the settings read once per run, the view
    // model, and the drawing and presenting of the window when anything visible changed.
    void update(host::DesktopHost& host);
    // Rebuilds the view model whole from the application's state.
    void build_view(int64_t now);
    // Carries out one command; a command never fails, at most it shows a status text.
    void run_command(host::DesktopHost& host, const UiCommand& command, int64_t now);

    Ui ui;
    ViewModel view;
    std::optional<int64_t> loop_start, loop_end;
    player::PlayQueue queue;
    LibraryStandIn library;
    std::vector<host::HostRequest> host_requests;
    AppSettings settings;
    player::AudioSettings audio_settings;
    double speed = 1.0;
    float volume = 1.0f;
    bool muted = false;
    bool fullscreen = false;
    bool view_dirty = false;     // the backdrop must be redrawn
    bool redraw_needed = false;  // the frame must be drawn even when nothing seems changed
    bool can_open_links = false, can_edit_tags = false, can_quit = false;
    int64_t last_update = 0;
    std::optional<Activity> activity;
    std::optional<QueueRowsCache> queue_rows_cache;

    // Drawing.
    std::optional<ViewModel> drawn_view;
    ui::Canvas base_canvas, frame_canvas;
    uint64_t drawn_serial = no_count;
    PictureSize picture_size;
    uint64_t drawn_library_changes = no_count;
    uint64_t drawn_activity = no_count;
    std::optional<LayoutMarks> layout_marks;

    // Records read once per run.
    SetupState setup;
    bool audio_settings_read = false;
    bool settings_read = false;

private:
    void handle_input(host::DesktopHost& host, int64_t now);
    void first_run_record(host::DesktopHost& host);
    void read_audio_settings(const host::DesktopHost& host);
    void read_app_settings(const host::DesktopHost& host);
    void draw(host::DesktopHost& host, int64_t now);
    void rebuild_queue_rows();
};

}  // namespace kwz::app
