// Window events of the SDL window shell turned into input records.
#include <SDL2/SDL.h>

#include "kwz-core/src/text.h"
#include "kwz-host-desktop/src/window.h"

namespace kwz::host {
namespace {

using core::NamedKey;
using core::UiKey;
namespace input = core::input;

// What a key code stands for: a named key, a character key whose typed text follows, or
// nothing the program knows.
struct KeyMeaning {
    std::optional<UiKey> key;     // named keys, and F11 as "f"
    bool shell_named = false;     // the window shell reported a named key
    bool typed = false;           // a character key: its text follows
};

KeyMeaning meaning_of(SDL_Keycode code) {
    auto named = [](UiKey key) { return KeyMeaning{std::move(key), true, false}; };
    switch (code) {
    case SDLK_RETURN:
    case SDLK_KP_ENTER: return named(UiKey::named(NamedKey::Enter));
    case SDLK_TAB: return named(UiKey::name("Tab"));
    case SDLK_SPACE: return named(UiKey::named(NamedKey::Space));
    case SDLK_DOWN: return named(UiKey::named(NamedKey::Down));
    case SDLK_LEFT: return named(UiKey::named(NamedKey::Left));
    case SDLK_RIGHT: return named(UiKey::named(NamedKey::Right));
    case SDLK_UP: return named(UiKey::named(NamedKey::Up));
    case SDLK_END: return named(UiKey::named(NamedKey::End));
    case SDLK_HOME: return named(UiKey::named(NamedKey::Home));
    case SDLK_PAGEDOWN: return named(UiKey::name("PageDown"));
    case SDLK_PAGEUP: return named(UiKey::name("PageUp"));
    case SDLK_BACKSPACE: return named(UiKey::name("Backspace"));
    case SDLK_DELETE: return named(UiKey::name("Delete"));
    case SDLK_APPLICATION: return named(UiKey::name("ContextMenu"));
    case SDLK_ESCAPE: return named(UiKey::named(NamedKey::Escape));
    case SDLK_F1: return named(UiKey::name("F1"));
    case SDLK_F10: return named(UiKey::name("F10"));
    case SDLK_F11: return named(UiKey::character(U'f'));
    default: break;
    }
    const bool character = code >= 0x20 && !(code & SDLK_SCANCODE_MASK);
    const bool keypad = code >= SDLK_KP_DIVIDE && code <= SDLK_KP_PERIOD;
    return KeyMeaning{std::nullopt, false, character || keypad};
}

// The key's own character, as typed with shift for ASCII letters; none for keypad keys,
// whose character only their text tells.
std::optional<UiKey> own_character(SDL_Keycode code, bool shift) {
    if (code & SDLK_SCANCODE_MASK) return std::nullopt;
    char32_t c = static_cast<char32_t>(code);
    if (shift && c >= U'a' && c <= U'z') c = c - U'a' + U'A';
    return UiKey::character(c);
}

// One character of typed text is that character; any other text is a key name.
UiKey key_of_text(std::string_view text) {
    if (const auto c = single_character(text)) return UiKey::character(*c);
    return UiKey::name(std::string(text));
}

}  // namespace

core::Modifiers modifiers_of(uint16_t mod) {
    return {(mod & KMOD_SHIFT) != 0, (mod & KMOD_CTRL) != 0, (mod & KMOD_ALT) != 0, (mod & KMOD_GUI) != 0};
}

std::optional<input::Button> button_of(uint8_t sdl_button) {
    switch (sdl_button) {
    case SDL_BUTTON_LEFT: return input::Button::Left;
    case SDL_BUTTON_RIGHT: return input::Button::Right;
    case SDL_BUTTON_MIDDLE: return input::Button::Middle;
    case SDL_BUTTON_X1: return input::Button::Back;
    case SDL_BUTTON_X2: return input::Button::Forward;
    default: return std::nullopt;
    }
}

std::optional<input::KeyDown> KeyTranslator::key_down(const SDL_Keysym& key, bool repeat, core::Modifiers mods) {
    KeyMeaning m = meaning_of(key.sym);
    if (m.typed && !mods.ctrl && !mods.logo) {
        waiting_ = Waiting{key.sym, repeat};
        return std::nullopt;
    }
    if (m.typed) m.key = own_character(key.sym, mods.shift);
    if (!m.key) return std::nullopt;
    // Alt+Enter is the full-screen key, like F11; both come without modifiers.
    if (m.key->value == UiKey::named(NamedKey::Enter).value && mods.alt) m.key = UiKey::character(U'f');
    if (m.shell_named && m.key->is_character(U'f')) mods = {};
    return input::KeyDown{repeat, mods, std::move(*m.key)};
}

std::optional<input::KeyUp> KeyTranslator::key_up(const SDL_Keysym& key, core::Modifiers mods) {
    KeyMeaning m = meaning_of(key.sym);
    if (m.typed) m.key = own_character(key.sym, mods.shift);
    if (!m.key) return std::nullopt;
    if (m.shell_named && m.key->is_character(U'f')) mods = {};
    return input::KeyUp{mods, std::move(*m.key)};
}

std::optional<input::KeyDown> KeyTranslator::text(std::string_view typed, core::Modifiers mods) {
    if (!waiting_) return std::nullopt;  // text of a named key, or committed by an input method
    const bool repeat = waiting_->repeat;
    waiting_.reset();
    return input::KeyDown{repeat, mods, key_of_text(typed)};
}

std::optional<input::KeyDown> KeyTranslator::flush(core::Modifiers mods) {
    if (!waiting_) return std::nullopt;
    const Waiting w = *waiting_;
    waiting_.reset();
    auto key = own_character(w.code, mods.shift);
    if (!key) return std::nullopt;
    return input::KeyDown{w.repeat, mods, std::move(*key)};
}

}  // namespace kwz::host
