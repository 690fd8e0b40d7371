#pragma once
// The user's input as the window hands it to the application and the screens: one record
// per window event, in the order the events happened.
#include <cstdint>
#include <string>
#include <variant>

namespace kwz::core {

// The nine keys with codes of their own, in the order of those codes (1 to 9).
enum class NamedKey : uint8_t { Space = 1, Enter, Escape, Left, Right, Up, Down, Home, End };

// A key: one character (a Unicode scalar value), a named key, or a key name such as "Tab"
// or "PageDown" (also any typed text that is not exactly one character).
struct UiKey {
    std::variant<char32_t, NamedKey, std::string> value;

    static UiKey character(char32_t c) { return {c}; }
    static UiKey named(NamedKey key) { return {key}; }
    static UiKey name(std::string text) { return {std::move(text)}; }

    bool is_character(char32_t c) const {
        const auto* got = std::get_if<char32_t>(&value);
        return got && *got == c;
    }
    friend bool operator==(const UiKey&, const UiKey&) = default;
};

struct Modifiers {
    bool shift = false;
    bool ctrl = false;
    bool alt = false;
    bool logo = false;  // the system key
    friend bool operator==(const Modifiers&, const Modifiers&) = default;
};

namespace input {

struct KeyDown {
    bool repeat = false;  // the key is held and the system repeats it
    Modifiers mods;
    UiKey key;
    friend bool operator==(const KeyDown&, const KeyDown&) = default;
};
struct KeyUp {
    Modifiers mods;
    UiKey key;
    friend bool operator==(const KeyUp&, const KeyUp&) = default;
};
// Physical pixels of the window's inner area.
struct PointerMoved {
    float x = 0, y = 0;
    friend bool operator==(const PointerMoved&, const PointerMoved&) = default;
};
enum class Button : uint8_t { Left = 0, Right = 1, Middle = 2, Back = 3, Forward = 4 };
// At the last known pointer position.
struct ButtonDown {
    Button button = Button::Left;
    float x = 0, y = 0;
    friend bool operator==(const ButtonDown&, const ButtonDown&) = default;
};
struct ButtonUp {
    Button button = Button::Left;
    float x = 0, y = 0;
    friend bool operator==(const ButtonUp&, const ButtonUp&) = default;
};
// Pixels; positive dy moves the content up (the wheel turned towards the user).
struct Wheel {
    float dx = 0, dy = 0;
    friend bool operator==(const Wheel&, const Wheel&) = default;
};
// Physical pixels, never 0, and the window's scale factor.
struct Resized {
    uint32_t width = 1, height = 1;
    float scale = 1.0f;
    friend bool operator==(const Resized&, const Resized&) = default;
};
struct OpenPath {
    std::string path;
    friend bool operator==(const OpenPath&, const OpenPath&) = default;
};
// The clipboard's text, never empty.
struct Paste {
    std::string text;
    friend bool operator==(const Paste&, const Paste&) = default;
};
// Files are being dragged over the window (inside), or the drag ended or left.
struct FileHover {
    bool inside = false;
    friend bool operator==(const FileHover&, const FileHover&) = default;
};
struct Focus {
    bool focused = false;
    friend bool operator==(const Focus&, const Focus&) = default;
};

}  // namespace input

// The alternative's index is the event's kind: 0 key down, 1 key up, 2 pointer moved,
// 3 button down, 4 button up, 5 wheel, 6 resized, 7 open a path, 8 paste, 9 file hover,
// 10 focus.
using InputEvent = std::variant<input::KeyDown, input::KeyUp, input::PointerMoved, input::ButtonDown,
                                input::ButtonUp, input::Wheel, input::Resized, input::OpenPath, input::Paste,
                                input::FileHover, input::Focus>;

}  // namespace kwz::core
