#pragma once
// The user's audio settings and their text form under "settings/audio".
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kwz::player {

enum class LevelMode : uint8_t { Track = 0, Album = 1 };

struct AudioSettings {
    static constexpr uint8_t kMinCrossfadeSecs = 2, kMaxCrossfadeSecs = 10;
    static constexpr int8_t kMinTargetLufs = -23, kMaxTargetLufs = -10;

    bool crossfade = false;
    bool auto_level = false;
    LevelMode level_mode = LevelMode::Track;
    uint8_t crossfade_secs = 5;
    int8_t target_lufs = -14;

    // None when the text does not begin with the "kwz-audio-settings" header line.
    static std::optional<AudioSettings> parse(std::string_view text);
    // "kwz-audio-settings 1" and the five key=value lines, each ended by a line feed.
    std::string text() const;
    // The numbers clamped to their ranges.
    AudioSettings clamped() const;

    friend bool operator==(const AudioSettings&, const AudioSettings&) = default;
};

}  // namespace kwz::player
