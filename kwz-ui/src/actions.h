#pragma once
// The player's keyboard shortcuts, one fixed table read both ways (key to command for the
// key dispatch, command to key labels for menus and the shortcut page), and the clock and
// speed texts and speed steps shared by the screens and the application.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "kwz-ui/src/command.h"
#include "kwz-core/src/input.h"

namespace kwz::ui {

// A key code: a character (ASCII letters lowered), or named_key_base + n for
// 0 Space, 1 Left, 2 Right, 3 Up, 4 Down, 5 Home, 6 End, 7 PageUp, 8 PageDown.
inline constexpr uint32_t named_key_base = 0x110000;

struct Shortcut {
    ui::UiCommand command;
    uint32_t key = 0;
    uint8_t shift = 0;  // compared only for Left and Right
    uint8_t ctrl = 0;
};

extern const std::array<Shortcut, 43> shortcuts;

// The eight playback speeds, slowest first.
inline constexpr std::array<float, 8> playback_speeds = {0.25f, 0.5f, 0.75f, 1.0f, 1.25f, 1.5f, 2.0f, 4.0f};

// The key code of a key event's key; none for keys no row can bind.
std::optional<uint32_t> key_code(const core::UiKey& key);
// Whether the key is the named key such as "Tab" or "PageDown".
bool is_key_named(const core::UiKey& key, std::string_view name);
// The command of the first matching row; none with Alt or the system key held.
std::optional<ui::UiCommand> shortcut_for_key(const core::UiKey& key, const core::Modifiers& mods);
// "Space / K", "Shift+Left", "Ctrl+Q"...; empty when no row has the command.
std::string key_label_for_command(const ui::UiCommand& command);
// One row's key: "Ctrl+", then "Shift+", then the key's name or upper-cased letter.
std::string key_text(const Shortcut& row);

// m:ss below an hour, h:mm:ss from an hour on; negative times count as 0.
std::string format_clock(int64_t us);
// "1×", "1.5×", "0.25×".
std::string format_speed(float speed);
// One place up or down the speed list from the nearest listed speed (1.0 when none is near).
float next_speed(float current, int8_t step);

}  // namespace kwz::ui
