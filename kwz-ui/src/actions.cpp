/*
 * Turns key events into commands and commands back into key labels, and formats clock and speed
 * texts. For a key event, key_code first folds the different forms of a key into one number, then
 * shortcut_for_key scans the table and takes the first row that fits. Labels come from walking the
 * same table for equal commands and joining the text of each, so row order decides the order of
 * labels as well as which command wins. No function here keeps state between calls.
 */
#include "kwz-ui/src/actions.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "kwz-core/src/num.h"

namespace kwz::ui {
namespace {

using ui::Command;
using ui::UiCommand;

// The base lies one past 0x10FFFF, the last Unicode code point, so a named key cannot collide with
// a character.
constexpr uint32_t named(uint32_t n) { return named_key_base + n; }
constexpr uint32_t space = named(0), left = named(1), right = named(2), up = named(3), down = named(4),
                   home = named(5), end = named(6), page_up = named(7), page_down = named(8);

constexpr Shortcut row(UiCommand command, uint32_t key, uint8_t shift = 0, uint8_t ctrl = 0) {
    return {command, key, shift, ctrl};
}
constexpr UiCommand of(Command c) { return UiCommand::of(c); }
constexpr UiCommand seek(int32_t ms) { return UiCommand::with_ms(Command::SeekBy, ms); }
constexpr UiCommand step(Command c, int8_t n) { return UiCommand::with_step(c, n); }

}  // namespace

// Adding or removing a row means changing the count here and in the header: with too few rows the
// array ends in default ones. The arrows are listed again with Ctrl because ctrl is compared for
// every row; without those rows Ctrl+Left would find no command.
const std::array<Shortcut, 43> shortcuts = {{
    row(of(Command::PlayPause), space),
    row(of(Command::PlayPause), 'k'),
    row(seek(-5000), left),
    row(seek(5000), right),
    row(seek(-30000), left, 1),
    row(seek(30000), right, 1),
    row(seek(-10000), 'j'),
    row(seek(10000), 'l'),
    row(of(Command::SeekToStart), home),
    row(of(Command::SeekToEnd), end),
    row(step(Command::VolumeStep, 5), up),
    row(step(Command::VolumeStep, -5), down),
    row(of(Command::ToggleMute), 'm'),
    row(of(Command::ToggleFullscreen), 'f'),
    row(of(Command::OpenFiles), 'o'),
    row(of(Command::OpenFiles), 'o', 0, 1),
    row(step(Command::SpeedStep, 1), ']'),
    row(step(Command::SpeedStep, -1), '['),
    row(of(Command::ResetSpeed), '\\'),
    row(of(Command::NextAudioTrack), 'a'),
    row(of(Command::NextSubtitles), 's'),
    row(step(Command::FrameStep, 1), '.'),
    row(step(Command::FrameStep, -1), ','),
    row(of(Command::LoopMark), 'i'),
    row(of(Command::Next), 'n'),
    row(of(Command::Previous), 'p'),
    row(of(Command::CycleRepeat), 'r'),
    row(of(Command::ToggleShuffle), 'z'),
    row(of(Command::ShowQueue), 'q'),
    row(step(Command::ChapterStep, 1), page_down),
    row(step(Command::ChapterStep, -1), page_up),
    row(of(Command::ToggleLibrary), 'b'),
    row(of(Command::ToggleVisualizerPage), 'v'),
    row(of(Command::OpenAudioPanel), 'u'),
    row(of(Command::ToggleShortcuts), 'h'),
    row(of(Command::ToggleShortcuts), '?'),
    row(of(Command::FavoriteCurrent), 'f', 0, 1),
    row(of(Command::Quit), 'q', 0, 1),
    row(of(Command::OpenSettings), ',', 0, 1),
    row(seek(-5000), left, 0, 1),
    row(seek(5000), right, 0, 1),
    row(step(Command::VolumeStep, 5), up, 0, 1),
    row(step(Command::VolumeStep, -5), down, 0, 1),
}};

bool is_key_named(const core::UiKey& key, std::string_view name) {
    const auto* text = std::get_if<std::string>(&key.value);
    return text && *text == name;
}

std::optional<uint32_t> key_code(const core::UiKey& key) {
    if (const auto* c = std::get_if<char32_t>(&key.value)) {
        // Lowers ASCII letters so that 'K' from Shift or Caps Lock meets the row bound to 'k'.
        // Other characters pass unchanged.
        if (*c >= U'A' && *c <= U'Z') return uint32_t(*c - U'A' + U'a');
        return uint32_t(*c);
    }
    if (const auto* n = std::get_if<core::NamedKey>(&key.value)) {
        switch (*n) {
        case core::NamedKey::Space: return space;
        case core::NamedKey::Left: return left;
        case core::NamedKey::Right: return right;
        case core::NamedKey::Up: return up;
        case core::NamedKey::Down: return down;
        case core::NamedKey::Home: return home;
        case core::NamedKey::End: return end;
        default: return std::nullopt;
        }
    }
    const auto& name = std::get<std::string>(key.value);
    if (name == "PageUp") return page_up;
    if (name == "PageDown") return page_down;
    return std::nullopt;
}

// Shift is left out of the comparison for characters because it is already part of them: '?'
// usually needs Shift, yet its row has shift 0. For Left and Right it picks the row, so Shift+Left
// seeks by -30000 and Left by -5000. Ctrl+Shift+Left fits no row and gives none.
std::optional<UiCommand> shortcut_for_key(const core::UiKey& key, const core::Modifiers& mods) {
    if (mods.alt || mods.logo) return std::nullopt;
    const auto code = key_code(key);
    if (!code) return std::nullopt;
    const bool arrow = *code == left || *code == right;
    for (const Shortcut& s : shortcuts)
        if (s.key == *code && s.ctrl == mods.ctrl && (!arrow || s.shift == mods.shift)) return s.command;
    return std::nullopt;
}

// Rows with Ctrl are left out when the command also has one without it. A seek of -5000 is bound
// to Left and Ctrl+Left and reads "Left", while Quit has just its Ctrl row and reads "Ctrl+Q".
std::string key_label_for_command(const UiCommand& command) {
    const bool plain_exists = std::ranges::any_of(shortcuts, [&](const Shortcut& s) {
        return s.command == command && s.ctrl == 0;
    });
    std::string out;
    for (const Shortcut& s : shortcuts) {
        if (!(s.command == command) || (plain_exists && s.ctrl != 0)) continue;
        if (!out.empty()) out += " / ";
        out += key_text(s);
    }
    return out;
}

std::string key_text(const Shortcut& s) {
    // Indexed by the key's distance from named_key_base, so the order must match the constants
    // from space to page_down at the top.
    static constexpr std::array<const char*, 9> names = {"Space", "Left", "Right", "Up", "Down",
                                                         "Home", "End", "Page Up", "Page Down"};
    std::string out;
    if (s.ctrl) out += "Ctrl+";
    if (s.shift) out += "Shift+";
    if (s.key >= named_key_base) out += names[s.key - named_key_base];
    else if (s.key >= 'a' && s.key <= 'z') out += char(s.key - 'a' + 'A');
    else out += char(s.key);  // every other bound character is ASCII
    return out;
}

std::string format_clock(int64_t us) {
    const int64_t t = std::max<int64_t>(us, 0);
    // Fractions of a second are cut off, not rounded: 61'900'000 gives "1:01". With hours,
    // 3'725'000'000 gives 1, 2 and 5, printed as "1:02:05".
    const int64_t hours = t / 3'600'000'000, minutes = t / 60'000'000 % 60, seconds = t / 1'000'000 % 60;
    char buffer[48];
    if (t > 3'599'999'999)
        std::snprintf(buffer, sizeof buffer, "%lld:%02lld:%02lld", static_cast<long long>(hours),
                      static_cast<long long>(minutes), static_cast<long long>(seconds));
    else
        std::snprintf(buffer, sizeof buffer, "%lld:%02lld", static_cast<long long>(minutes),
                      static_cast<long long>(seconds));
    return buffer;
}

std::string format_speed(float speed) {
    // Works in whole hundredths, with 0.5 added to round. 1.25 becomes 125 and prints both
    // decimals, 0.5 becomes 50 and drops the trailing zero, and 2.0 becomes 200 and prints no
    // decimals.
    const int32_t a = core::sat_cast<int32_t>(speed * 100.0f + 0.5f);
    const int32_t whole = a / 100, hundredths = a % 100;
    char buffer[32];
    if (hundredths == 0) std::snprintf(buffer, sizeof buffer, "%d\u00d7", whole);
    else if (hundredths % 10 == 0) std::snprintf(buffer, sizeof buffer, "%d.%d\u00d7", whole, hundredths / 10);
    else std::snprintf(buffer, sizeof buffer, "%d.%02d\u00d7", whole, hundredths);
    return buffer;
}

float next_speed(float current, int8_t step) {
    // Index 3 is speed 1.0, the starting point when current is not within 0.001 of a listed speed:
    // from 1.1 a step of 1 gives 1.25. The clamp below holds the ends, so 4.0 stays 4.0 on a step
    // up.
    int index = 3;
    for (size_t i = 0; i < playback_speeds.size(); ++i)
        if (std::fabs(playback_speeds[i] - current) <= 0.001f) {
            index = int(i);
            break;
        }
    return playback_speeds[size_t(std::clamp(index + step, 0, int(playback_speeds.size()) - 1))];
}

}  // namespace kwz::ui
