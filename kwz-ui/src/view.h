#pragma once
// What the screens draw besides their own state, rebuilt whole from the application after
// every change, and compared with the copy last drawn to skip unchanged frames.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kwz-demux/src/reader.h"
#include "kwz-player/src/audio/settings.h"
#include "kwz-subs/src/cue.h"
#include "kwz-ui/src/queue_rows.h"

namespace kwz::ui {

inline constexpr std::string_view build_version = "1.0.0-rc9.1";

enum class PlaybackState : uint8_t { Idle = 0, Opening, Paused, Buffering, Playing, Ended, Failed };

struct TrackChoice {
    std::string label;
    uint32_t id = 0;
    bool refused = false;  // its decoder refused it: it can't be heard
    friend bool operator==(const TrackChoice&, const TrackChoice&) = default;
};

struct SwitchRow {
    std::string label;
    std::string description;
    bool on = false;
    friend bool operator==(const SwitchRow&, const SwitchRow&) = default;
};

struct DialogButton {
    std::string label;
    bool primary = false;
    bool enabled = true;
    friend bool operator==(const DialogButton&, const DialogButton&) = default;
};

struct InputBox {
    std::string label;
    std::string text;
    std::string placeholder;
    friend bool operator==(const InputBox&, const InputBox&) = default;
};

// The open services dialog as the screens draw it.
struct ServicesPanel {
    std::optional<size_t> focus;
    std::string title;
    std::vector<std::string> paragraphs;
    std::vector<SwitchRow> switches;
    std::vector<DialogButton> buttons;
    std::optional<InputBox> input;
    std::optional<std::string> back;
    std::optional<uint16_t> progress;  // tenths of a percent
    bool compact = false;
    friend bool operator==(const ServicesPanel&, const ServicesPanel&) = default;
};

struct PictureSize {
    uint32_t width = 0;
    uint32_t height = 0;
    friend bool operator==(const PictureSize&, const PictureSize&) = default;
};

// App-menu entry of this installation.
enum class MenuEntry : uint8_t { Absent = 0, Present = 1, NotApplicable = 2 };

struct ViewModel {
    std::optional<int64_t> duration;
    std::optional<int64_t> loop_start, loop_end;
    std::optional<ServicesPanel> services_panel;
    std::string title;
    std::vector<TrackChoice> audio_tracks;
    std::vector<TrackChoice> subtitle_tracks;
    std::vector<subs::Cue> cues;
    std::vector<demux::Chapter> chapters;
    std::string artist, album;
    std::string version;
    std::string build_id;
    std::optional<std::string> subtitle_text;
    std::optional<std::string> error;
    // Why the open item's picture can't be shown while its sound plays on; stays for as long as
    // the picture is missing.
    std::optional<std::string> picture_note;
    // Why the open item's sound can't be heard while its picture plays on; stays for as long as
    // the sound is missing.
    std::optional<std::string> sound_note;
    std::optional<uint32_t> current_audio_track;
    std::optional<uint32_t> current_subtitles;
    std::optional<uint32_t> library_item;
    // The playing entry, marked at draw time so a track change remakes no queue row.
    std::optional<uint32_t> current_entry;
    std::optional<float> auto_level_gain;  // dB
    std::shared_ptr<const QueueRows> queue_rows = QueueRows::none();
    int64_t position = 0;  // microseconds
    PictureSize picture_size;
    uint64_t cover = 0;
    uint64_t rows_key = 0;
    float volume = 0;
    float speed = 0;
    bool muted = false, fullscreen = false;
    bool has_video = false;
    bool favorite = false;
    bool viz_cycle = false;
    std::string viz_effect, viz_scheme;  // the visualizer's effect and colour scheme names
    bool shuffle = false;
    bool has_next = false;
    player::AudioSettings audio_settings;
    bool updates_available = false;
    bool can_open_links = false, can_edit_tags = false, can_quit = false;
    MenuEntry menu_entry = MenuEntry::NotApplicable;
    PlaybackState state = PlaybackState::Idle;
    uint8_t repeat = 0;

    static ViewModel empty() { return {}; }
    friend bool operator==(const ViewModel&, const ViewModel&) = default;
};

}  // namespace kwz::ui
