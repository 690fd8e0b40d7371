#pragma once
// The host state the application works with next to its own, the requests the application
// leaves for the host, and the queue of input between the window and the application.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "kwz-core/src/input.h"
#include "kwz-core/src/picture.h"
#include "kwz-host-desktop/src/audio/output.h"
#include "kwz-host-desktop/src/dialogs.h"
#include "kwz-host-desktop/src/fetches.h"
#include "kwz-host-desktop/src/media_controls.h"
#include "kwz-host-desktop/src/roots.h"
#include "kwz-host-desktop/src/services.h"
#include "kwz-host-desktop/src/storage.h"
#include "kwz-ui/src/gfx.h"

namespace kwz::host {

using Instant = std::chrono::steady_clock::time_point;
using Clock = std::function<Instant()>;
using WallClock = std::function<std::chrono::system_clock::time_point()>;

// Whole microseconds from start to now; 0 when now is not after start.
int64_t micros_since(Instant start, Instant now);

// The one Unicode scalar value that the UTF-8 text holds, or none.
std::optional<char32_t> single_character(std::string_view text);

// First in, first out, without a bound: a full ring doubles its storage, so no event is
// ever dropped, and it never shrinks, so a steady stream allocates nothing.
class InputQueue {
public:
    void push(core::InputEvent event);
    std::optional<core::InputEvent> pop();
    size_t size() const { return count_; }
    bool empty() const { return count_ == 0; }

private:
    std::vector<core::InputEvent> slots_;
    size_t head_ = 0;  // the oldest event, when count_ > 0
    size_t count_ = 0;
};

namespace request {
struct OpenFiles {};
struct AddToQueue {};
struct AddLibraryFolder {};
struct RescanLibraryFolder {
    std::string root;  // a root key
};
struct RemoveLibraryFolder {
    std::string root;  // a root key
};
struct ImportPlaylist {};
struct ChooseCoverPicture {};
struct Quit {};
struct OpenLink {
    std::string url;
};
struct ExportPlaylist {
    std::string file_name;
    std::string mime_type;
    SaveContent content;
};
}  // namespace request

// What the application asks of the host; carried out once per frame, in order.
using HostRequest = std::variant<request::OpenFiles, request::AddToQueue, request::AddLibraryFolder,
                                 request::RescanLibraryFolder, request::RemoveLibraryFolder, request::ImportPlaylist,
                                 request::ChooseCoverPicture, request::Quit, request::OpenLink,
                                 request::ExportPlaylist>;

// Shows a frame: RGBA bytes (red first), rows packed from the top, width x height pixels, of
// which only the pixels in `changed` differ from the frame shown before.
using Present = std::move_only_function<void(std::span<const uint8_t> rgba, uint32_t width, uint32_t height,
                                             const ui::PixelBox& changed)>;

struct DesktopHost {
    DesktopHost(std::filesystem::path data_dir, bool no_audio, Clock clock = std::chrono::steady_clock::now);

    // The host clock: microseconds since `started`. Every time the application keeps is on it.
    int64_t now_us() const { return micros_since(started, clock()); }

    LibraryRoots roots;
    // The folders a first run adds to the library; tests put their own in.
    std::function<roots::DefaultFolders()> default_folders = roots::default_library_folders;
    roots::RootWrites root_writes;
    PageFetcher fetches;  // web pages for the theme import
    AudioOutput audio;
    core::RgbaImage picture;          // the current video picture; width 0 means none
    std::vector<uint8_t> last_frame;  // the last presented frame, while keep_frame is set
    Present present;                  // empty until the window has a surface
    uint64_t frames_presented = 0;
    uint32_t width = 1280, height = 720;  // inner window size in physical pixels, never 0
    float scale = 1.0f;
    bool keep_frame = false;
    std::optional<bool> fullscreen_request;  // enter (true) or leave, applied by the tick
    InputQueue input;
    std::unique_ptr<MediaControls> media_controls;  // none until registered, or when unavailable
    Storage storage;
    Clock clock;
    Instant started;
    std::unique_ptr<services::DesktopServices> services;  // none in a scripted run without "--app-services"
    WallClock wall_clock = std::chrono::system_clock::now;  // dates plays and history days
};

}  // namespace kwz::host
