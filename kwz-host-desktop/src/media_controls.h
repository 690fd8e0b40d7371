#pragma once
// The system media controls as the application sees them: the now-playing record and the
// playback status it publishes, and the requests the user makes through the controls
// (media keys, the desktop's now-playing panel). The host's own implementation speaks
// MPRIS on the session bus (mpris.h); tests put a recording stand-in in its place.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kwz-demux/src/tags.h"

namespace kwz::host {

enum class MediaKind : uint32_t {
    Play = 0,
    Pause = 1,
    PlayPause = 2,
    Stop = 3,
    Next = 4,
    Previous = 5,
    SetPosition = 6,  // time_us: the position
    SeekBy = 7,       // time_us: the signed step
    SetRate = 8,      // value: the rate
    SetVolume = 9,    // value: the volume, 0 to 1
};

struct MediaRequest {
    MediaKind kind = MediaKind::Play;
    float value = 0;
    int64_t time_us = 0;
    friend bool operator==(const MediaRequest&, const MediaRequest&) = default;
};

// What the controls ask of the window rather than of the player.
enum class WindowRequest : uint8_t { Raise, Quit };

// The open item as the controls show it.
struct MediaMetadata {
    std::string title, artist, album;
    std::optional<int64_t> duration;  // microseconds
    std::optional<demux::CoverArt> cover;
    bool has_video = false;
    friend bool operator==(const MediaMetadata&, const MediaMetadata&) = default;
};

enum class MediaStatusCode : uint8_t { Stopped = 0, Paused = 1, Playing = 2 };

struct MediaStatus {
    int64_t position = 0;  // microseconds, at least 0
    double rate = 1.0;
    float volume = 1.0f;
    MediaStatusCode code = MediaStatusCode::Stopped;
    bool can_go_next = false;
    bool item_present = false;
    bool duration_known = false;
    friend bool operator==(const MediaStatus&, const MediaStatus&) = default;
};

// Everything is called on the main thread; nothing reports failure.
class MediaControls {
public:
    virtual ~MediaControls() = default;
    virtual void update_metadata(const MediaMetadata& metadata) = 0;
    virtual void update_status(const MediaStatus& status) = 0;
    // The requests waiting since the last call, oldest first; never blocks.
    virtual std::vector<MediaRequest> take_requests() = 0;
    virtual std::vector<WindowRequest> take_window_requests() = 0;
};

namespace media_controls {

// The whole picture's FNV-1a 64 as the name of its file in the cover cache:
// "cover-" + 16 lower-case hex digits + ".png" or ".jpg".
std::string cover_file_name(const demux::CoverArt& cover);

// A file URI for an absolute path: every byte outside the unreserved set and "/" escaped.
std::string file_uri(const std::filesystem::path& path);

}  // namespace media_controls
}  // namespace kwz::host
