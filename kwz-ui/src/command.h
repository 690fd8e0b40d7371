#pragma once
// The command record the screens produce for every user action and the application carries
// out, one at a time, in the order they were produced.
#include <bit>
#include <cstdint>

namespace kwz::ui {

// Tags of the application commands. Tags below 28 are library actions; 68 is never built.
enum class Command : uint8_t {
    OpenFiles = 28,
    PlayPause,
    SeekBy,
    SeekToFraction,
    SeekToStart,
    SeekToEnd,
    VolumeStep,
    SetVolume,
    ToggleMute,
    ToggleFullscreen,
    SpeedStep,
    SetSpeed,
    ResetSpeed,
    NextAudioTrack,
    NextSubtitles,
    SelectAudioTrack,
    SelectSubtitles,
    FrameStep,
    LoopMark,
    LoopStart,
    LoopEnd,
    LoopClear,
    Next,
    Previous,
    CycleRepeat,
    ToggleShuffle,
    PlayEntry,
    RemoveEntry,
    MoveEntry,
    ClearQueue,
    AddToQueue,
    ShowQueue,
    SeekTo,
    ChapterStep,
    SetLibraryOpen,
    ToggleLibrary,
    ShowLibraryPage,
    ToggleVisualizerPage,
    OpenDetail,
    LibraryBack,
    CheckForUpdates = 69,
    ToggleAppMenuEntry,
    ServicesButton,
    ServicesSwitch,
    DeclineOffer,
    ServicesBack,
    SettingsAtAudio,
    ThemePasteChar,
    ThemePasteBackspace,
    FavoriteCurrent,
    ToggleShortcuts,
    Quit,
    OpenSettings,
    OpenAudioPanel,
    SetCrossfade,
    SetCrossfadeSecs,
    SetAutoLevel,
    SetTargetLufs,
    SetLevelMode,
};

inline constexpr uint8_t first_app_command = 28;

// Library actions of the Visualizer page.
enum class VisualizerAction : uint8_t {
    StepEffect = 23,  // a signed step in the byte
    NextColorScheme,
    ToggleTitle,
    ToggleAnimation,
    ToggleEffectCycling,
};

// A tag and the payload its command reads: one or two small values, a 32-bit value
// (milliseconds, an id, a code point, an f32, or the presence flag of an optional id), and a
// second 32-bit value or, for SeekTo, a time in microseconds.
struct UiCommand {
    uint8_t tag = 0;
    uint8_t byte = 0;    // a step, a flag, a page, a mode or a row index
    uint8_t second = 0;  // the second small value
    uint32_t value = 0;
    int64_t wide = 0;

    static constexpr UiCommand of(Command c) { return {static_cast<uint8_t>(c)}; }
    static constexpr UiCommand with_byte(Command c, uint8_t b) { return {static_cast<uint8_t>(c), b}; }
    static constexpr UiCommand with_step(Command c, int8_t step) { return with_byte(c, static_cast<uint8_t>(step)); }
    static constexpr UiCommand with_value(Command c, uint32_t v) { return {static_cast<uint8_t>(c), 0, 0, v}; }
    static constexpr UiCommand with_ms(Command c, int32_t ms) { return with_value(c, std::bit_cast<uint32_t>(ms)); }
    static constexpr UiCommand with_float(Command c, float f) { return with_value(c, std::bit_cast<uint32_t>(f)); }
    static constexpr UiCommand with_time(Command c, int64_t us) { return {static_cast<uint8_t>(c), 0, 0, 0, us}; }

    bool is_library_action() const { return tag < first_app_command; }
    Command command() const { return static_cast<Command>(tag); }
    // The payload read as the command's own type.
    int8_t step() const { return static_cast<int8_t>(byte); }
    int32_t ms() const { return std::bit_cast<int32_t>(value); }
    float fraction() const { return std::bit_cast<float>(value); }

    friend bool operator==(const UiCommand&, const UiCommand&) = default;
};

}  // namespace kwz::ui
