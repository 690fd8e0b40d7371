// Window events reaching the handler: keys through the translator, pointer, wheel, drops and
// window changes as input records for the application.
#include <SDL2/SDL.h>

#include "kwz-core/src/text.h"
#include "sonderquay/src/handler.h"

namespace kwz::sonderquay {

using core::UiKey;
namespace input = core::input;

// Setting `redraw` lets the next tick run a frame before `next_wake`, though still at least 2 ms
// after the last one.
void HostHandler::push_input(core::InputEvent event) {
    host->input.push(std::move(event));
    redraw = true;
}

void HostHandler::push_key(input::KeyDown down) {
    // A held Ctrl+V pastes once, as repeats are left out. Both cases are checked because Shift or
    // Caps Lock may change the character. The paste is queued ahead of the key itself, which is
    // still pushed.
    if (!down.repeat && (down.mods.ctrl || down.mods.logo) &&
        (down.key.is_character(U'v') || down.key.is_character(U'V')))
        if (auto text = clipboard_text()) push_input(input::Paste{std::move(*text)});
    push_input(std::move(down));
}

// The translator may hold a key down back until its text arrives. Both tick and `window_event`
// call this, so a key that brings no text still goes out, and ahead of whatever comes after it.
void HostHandler::flush_key() {
    if (auto down = keys_.flush(mods)) push_key(std::move(*down));
}

void HostHandler::key_event(const SDL_KeyboardEvent& key) {
    // Kept in the member because text events and the flush carry no modifiers of their own.
    mods = host::modifiers_of(key.keysym.mod);
    if (key.type == SDL_KEYDOWN) {
        if (auto down = keys_.key_down(key.keysym, key.repeat != 0, mods)) push_key(std::move(*down));
    } else if (auto up = keys_.key_up(key.keysym, mods)) {
        push_input(std::move(*up));
    }
}

void HostHandler::window_change(const SDL_WindowEvent& change) {
    switch (change.event) {
    case SDL_WINDOWEVENT_SIZE_CHANGED: {
        // The inner max works on the signed value: -1 cast straight to unsigned would become
        // 4294967295. The outer one keeps the size at 1 or more.
        host->width = std::max(static_cast<uint32_t>(std::max(change.data1, 0)), 1u);
        host->height = std::max(static_cast<uint32_t>(std::max(change.data2, 0)), 1u);
        host->scale = window ? window->scale() : 1.0f;
        push_input(input::Resized{host->width, host->height, host->scale});
        break;
    }
    case SDL_WINDOWEVENT_FOCUS_GAINED:
    case SDL_WINDOWEVENT_FOCUS_LOST:
        push_input(input::Focus{change.event == SDL_WINDOWEVENT_FOCUS_GAINED});
        break;
    case SDL_WINDOWEVENT_SHOWN:
    case SDL_WINDOWEVENT_EXPOSED:
    case SDL_WINDOWEVENT_RESTORED:
        // These events bring no input record, so the application is told directly that its picture
        // must be drawn again.
        app.view_dirty = app.redraw_needed = true;
        redraw = true;
        break;
    default:
        break;
    }
}

void HostHandler::window_event(host::EventLoop& loop, const SDL_Event& event) {
    // Text events are let past because they may complete the held key; flushing first would send
    // it without its text.
    if (event.type != SDL_TEXTINPUT && event.type != SDL_TEXTEDITING) flush_key();
    switch (event.type) {
    case SDL_QUIT:
        quit(loop);
        break;
    case SDL_WINDOWEVENT:
        // Closing may be followed by `SDL_QUIT`; the second call to quit returns at once.
        if (event.window.event == SDL_WINDOWEVENT_CLOSE) quit(loop);
        else window_change(event.window);
        break;
    case SDL_KEYDOWN:
    case SDL_KEYUP:
        key_event(event.key);
        break;
    case SDL_TEXTINPUT:
        if (auto down = keys_.text(event.text.text, mods)) push_key(std::move(*down));
        break;
    case SDL_MOUSEMOTION:
        // Button records take their position from here, not from the button event.
        pointer_x = static_cast<float>(event.motion.x);
        pointer_y = static_cast<float>(event.motion.y);
        push_input(input::PointerMoved{pointer_x, pointer_y});
        break;
    case SDL_MOUSEBUTTONDOWN:
        if (auto b = host::button_of(event.button.button)) push_input(input::ButtonDown{*b, pointer_x, pointer_y});
        break;
    case SDL_MOUSEBUTTONUP:
        if (auto b = host::button_of(event.button.button)) push_input(input::ButtonUp{*b, pointer_x, pointer_y});
        break;
    case SDL_MOUSEWHEEL: {
        // Line steps: up (away from the user) is +y, right is +x; a flipped wheel reports
        // both reversed. Forty pixels a line, the content moving against the wheel.
        const float flip = event.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -1.0f : 1.0f;
        // One line up gives 1 * 1 * -40 = -40; on a flipped wheel the same turn reports -1, and -1
        // * -1 * -40 is again -40.
        push_input(input::Wheel{event.wheel.preciseX * flip * 40.0f, event.wheel.preciseY * flip * -40.0f});
        break;
    }
    case SDL_DROPBEGIN:
        if (!hovering) {
            hovering = true;
            push_input(input::FileHover{true});
        }
        break;
    case SDL_DROPFILE:
        if (event.drop.file) {
            // Paths gather here until `run_frame` takes them together and opens them in place of
            // the queue.
            dropped.emplace_back(event.drop.file);
            redraw = true;
        }
        break;
    case SDL_DROPCOMPLETE:
        // A drag that ended without files is a cancelled hover.
        if (dropped.empty()) {
            // When files are waiting, `run_frame` ends the hover instead.
            hovering = false;
            push_input(input::FileHover{false});
        }
        break;
    default:
        break;
    }
}

}  // namespace kwz::sonderquay
