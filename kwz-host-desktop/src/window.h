#pragma once
// The window run: the event loop on the main thread, the record it owns for the whole run,
// and its three handlers: window events, the resumed notice (which opens the window) and
// the per-frame tick; also the quit path.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <SDL2/SDL_events.h>

#include "kwz-core/src/input.h"
#include "kwz-host-desktop/src/cli.h"
#include "kwz-host-desktop/src/dialogs.h"
#include "kwz-host-desktop/src/host.h"
#include "kwz-host-desktop/src/instance_lock.h"
#include "kwz-host-desktop/src/links.h"
#include "kwz-ui/src/ui.h"

namespace kwz::host {

enum class Cursor : uint8_t { Arrow = 0, Hand = 1, Grabbing = 2, Hidden = 3 };

// How the program asks for its window; sizes in physical pixels.
struct WindowAttributes {
    std::string title{};
    uint32_t width = 0, height = 0;
    uint32_t min_width = 0, min_height = 0;
    bool maximized = false;
    bool fullscreen = false;  // borderless, on the current monitor
};

// The program's one window as the handlers use it.
class HostWindow {
public:
    virtual ~HostWindow() = default;
    // Inner size in physical pixels.
    virtual std::pair<uint32_t, uint32_t> inner_size() const = 0;
    virtual float scale() const = 0;
    virtual bool is_fullscreen() const = 0;
    virtual bool is_maximized() const = 0;
    virtual void set_title(const std::string& title) = 0;
    virtual void set_cursor(Cursor cursor) = 0;
    virtual void set_fullscreen(bool on) = 0;
    virtual void request_redraw() = 0;
    // Restores the window when it is minimised and asks for the focus.
    virtual void raise() {}
    // The operation that shows frames in the window, or the surface's error text.
    virtual std::expected<Present, std::string> make_present() = 0;
};

// The running event loop as the handlers use it.
class EventLoop {
public:
    virtual ~EventLoop() = default;
    // The scale factor windows get on this display.
    virtual float scale_factor() const = 0;
    virtual std::expected<std::shared_ptr<HostWindow>, std::string> create_window(const WindowAttributes& attributes) = 0;
    // The loop sleeps until the deadline unless an event comes first.
    virtual void wait_until(Instant deadline) = 0;
    // The loop ends after the current handler returns.
    virtual void exit() = 0;
};

// The window record of "desktop/window": inner size in physical pixels and the maximized state.
struct StoredWindow {
    uint32_t width = 0, height = 0;
    bool maximized = false;
    friend bool operator==(const StoredWindow&, const StoredWindow&) = default;
};

namespace window {

// The record, or none when it breaks any rule (UTF-8 text, three or more tokens split by
// white space, sizes within the "--window" ranges).
std::optional<StoredWindow> parse_stored_window(std::span<const uint8_t> bytes);
// The folders of "desktop/roots": one per line, a carriage return before the line feed
// dropped, empty lines skipped.
std::vector<std::filesystem::path> parse_stored_roots(std::span<const uint8_t> bytes);
// "Sonderquay", or the title (and the artist) in front of it.
std::string window_title(std::string_view title, std::string_view artist);
// Xft.dpi / 96 from the X resources text, or 1.0 without a usable value.
float scale_from_resources(std::string_view resources);
// The window asked for, shrunk where it is larger than the screen's usable area (physical
// pixels); the minimum size never exceeds the result.
WindowAttributes fitted(WindowAttributes attributes, uint32_t usable_width, uint32_t usable_height);
// The pointer shape the interface's state asks for.
Cursor wanted_cursor(const ui::Ui& ui, ui::PlaybackState state);


}  // namespace window

// The modifier keys held in SDL's modifier state.
core::Modifiers modifiers_of(uint16_t mod);
// A mouse button of SDL as a button record, or none for buttons the program has no use for.
std::optional<core::input::Button> button_of(uint8_t sdl_button);

// Turns key events of the window into key records. A character key waits for the text the
// window sends with it, so the typed character (shift and layout applied) becomes the key;
// with Ctrl or the system key no text comes and the key's own character is used.
class KeyTranslator {
public:
    // The key record for a key-down, or nothing yet when its text will follow.
    std::optional<core::input::KeyDown> key_down(const SDL_Keysym& key, bool repeat, core::Modifiers mods);
    std::optional<core::input::KeyUp> key_up(const SDL_Keysym& key, core::Modifiers mods);
    // The waiting key with the typed text.
    std::optional<core::input::KeyDown> text(std::string_view typed, core::Modifiers mods);
    // The waiting key by its own character, when no text came for it.
    std::optional<core::input::KeyDown> flush(core::Modifiers mods);

private:
    struct Waiting {
        SDL_Keycode code;
        bool repeat;
    };
    std::optional<Waiting> waiting_;
};

}  // namespace kwz::host
