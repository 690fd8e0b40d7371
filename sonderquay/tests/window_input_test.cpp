/*
 * Feeds hand-built SDL events to the window handler and checks which input records come out,
 * without needing real keyboard or mouse input. Small builders fill in the SDL fields that a case
 * needs, and short helpers spell the expected records. Each sequence goes through the handler of a
 * test::HostRun in order, and the records are then popped from the host's input queue. Order
 * matters, because one record may depend on several events: a key press takes its character from
 * the text event after it, and a button takes its position from an earlier motion.
 */
#include <gtest/gtest.h>

#include <cstring>

#include <SDL2/SDL.h>

#include "sonderquay/tests/fake_window.h"

namespace kwz::sonderquay {
namespace {

using core::InputEvent;
using core::Modifiers;
using core::NamedKey;
using core::UiKey;
namespace in = core::input;

SDL_Event key(uint32_t type, SDL_Keycode sym, uint16_t mod = 0, bool repeat = false) {
    SDL_Event e{};
    e.type = type;
    e.key.keysym.sym = sym;
    e.key.keysym.mod = mod;
    e.key.repeat = repeat;
    return e;
}
SDL_Event down(SDL_Keycode sym, uint16_t mod = 0, bool repeat = false) { return key(SDL_KEYDOWN, sym, mod, repeat); }
SDL_Event up(SDL_Keycode sym, uint16_t mod = 0) { return key(SDL_KEYUP, sym, mod); }
// At most one byte less than SDL's fixed buffer is copied, and strncpy fills the rest of that span
// with zeros, so a shorter string ends properly.
SDL_Event text(const char* typed) {
    SDL_Event e{};
    e.type = SDL_TEXTINPUT;
    std::strncpy(e.text.text, typed, sizeof e.text.text - 1);
    return e;
}
SDL_Event window_event(uint8_t what, int32_t d1 = 0, int32_t d2 = 0) {
    SDL_Event e{};
    e.type = SDL_WINDOWEVENT;
    e.window.event = what;
    e.window.data1 = d1;
    e.window.data2 = d2;
    return e;
}
SDL_Event motion(int32_t x, int32_t y) {
    SDL_Event e{};
    e.type = SDL_MOUSEMOTION;
    e.motion.x = x;
    e.motion.y = y;
    return e;
}
// No position is set here, so the coordinates expected in button records can only come from the
// last motion event.
SDL_Event button(uint32_t type, uint8_t which) {
    SDL_Event e{};
    e.type = type;
    e.button.button = which;
    return e;
}
// Only the precise fields carry the scroll amount; the integer x and y are not set, so a handler
// reading those would fail the wheel case.
SDL_Event wheel(float x, float y, bool flipped = false) {
    SDL_Event e{};
    e.type = SDL_MOUSEWHEEL;
    e.wheel.preciseX = x;
    e.wheel.preciseY = y;
    e.wheel.direction = flipped ? SDL_MOUSEWHEEL_FLIPPED : SDL_MOUSEWHEEL_NORMAL;
    return e;
}
// Only the pointer is stored, so the array must outlive the handler call. The tests pass local
// arrays, which must never reach SDL_free.
SDL_Event drop(uint32_t type, char* file = nullptr) {
    SDL_Event e{};
    e.type = type;
    e.drop.file = file;
    return e;
}

const Modifiers none{};
const Modifiers shift{.shift = true};
const Modifiers ctrl{.ctrl = true};

in::KeyDown kd(UiKey k, Modifiers m = {}, bool repeat = false) { return {repeat, m, std::move(k)}; }
in::KeyUp ku(UiKey k, Modifiers m = {}) { return {m, std::move(k)}; }
UiKey ch(char32_t c) { return UiKey::character(c); }

// Keys follow the typed text where there is any: SDLK_1 with Shift and then "!" gives one press of
// '!', not '1'. Without text, or with Ctrl held, the key's own character is used, raised by Shift,
// so Ctrl+Shift+S gives 'S'. Alt+B followed by a motion must still put 'b' ahead of the pointer
// record. A held Ctrl+V pastes once: the repeat gives a key record but no second Paste.
TEST(WindowInput, EventsBecomeInputRecords) {
    char path[] = "/music/a.mp3";
    // A wheel step of 1 becomes 40 units with the vertical sign turned round: y = -1 gives 40, and
    // the same step flipped gives -40. A 0 by 0 resize is raised to 1 by 1. A second drop begin
    // adds no hover record, and a completed drop ends the hover with a record only when no file
    // came.
    const struct {
        const char* what;
        std::vector<SDL_Event> events;
        std::vector<InputEvent> expected;
    } cases[] = {
        {"typed character", {down(SDLK_a), text("a"), up(SDLK_a)}, {kd(ch(U'a')), ku(ch(U'a'))}},
        {"shift gives the typed capital", {down(SDLK_f, KMOD_LSHIFT), text("F"), up(SDLK_f, KMOD_LSHIFT)},
         {kd(ch(U'F'), shift), ku(ch(U'F'), shift)}},
        {"layout text wins", {down(SDLK_1, KMOD_LSHIFT), text("!")}, {kd(ch(U'!'), shift)}},
        {"non-ASCII character", {down(SDLK_e), text("\xc3\xa9")}, {kd(ch(U'\u00e9'))}},
        {"repeat flag kept", {down(SDLK_x, 0, true), text("x")}, {kd(ch(U'x'), none, true)}},
        {"no text follows", {down(SDLK_b, KMOD_LALT), motion(1, 2)},
         {kd(ch(U'b'), {.alt = true}), in::PointerMoved{1, 2}}},
        {"ctrl takes the key's own character", {down(SDLK_s, KMOD_LCTRL | KMOD_LSHIFT)},
         {kd(ch(U'S'), {.shift = true, .ctrl = true})}},
        {"named keys", {down(SDLK_SPACE), text(" "), down(SDLK_RETURN), down(SDLK_ESCAPE), down(SDLK_LEFT), down(SDLK_END)},
         {kd(UiKey::named(NamedKey::Space)), kd(UiKey::named(NamedKey::Enter)), kd(UiKey::named(NamedKey::Escape)),
          kd(UiKey::named(NamedKey::Left)), kd(UiKey::named(NamedKey::End))}},
        {"key names", {down(SDLK_TAB), down(SDLK_PAGEDOWN), down(SDLK_BACKSPACE), down(SDLK_APPLICATION), down(SDLK_F1)},
         {kd(UiKey::name("Tab")), kd(UiKey::name("PageDown")), kd(UiKey::name("Backspace")),
          kd(UiKey::name("ContextMenu")), kd(UiKey::name("F1"))}},
        {"unknown keys give nothing", {down(SDLK_LSHIFT, KMOD_LSHIFT), down(SDLK_F2), down(SDLK_INSERT)}, {}},
        {"full-screen keys lose their modifiers",
         {down(SDLK_RETURN, KMOD_LALT), down(SDLK_F11, KMOD_LCTRL), up(SDLK_F11, KMOD_LCTRL)},
         {kd(ch(U'f')), kd(ch(U'f')), ku(ch(U'f'))}},
        {"paste before the key", {down(SDLK_v, KMOD_LCTRL), down(SDLK_v, KMOD_LCTRL, true), up(SDLK_v, KMOD_LCTRL)},
         {in::Paste{"clip"}, kd(ch(U'v'), ctrl), kd(ch(U'v'), ctrl, true), ku(ch(U'v'), ctrl)}},
        {"resize", {window_event(SDL_WINDOWEVENT_SIZE_CHANGED, 800, 600), window_event(SDL_WINDOWEVENT_SIZE_CHANGED, 0, 0)},
         {in::Resized{800, 600, 1.0f}, in::Resized{1, 1, 1.0f}}},
        {"focus", {window_event(SDL_WINDOWEVENT_FOCUS_LOST), window_event(SDL_WINDOWEVENT_FOCUS_GAINED)},
         {in::Focus{false}, in::Focus{true}}},
        {"buttons at the pointer",
         {motion(10, 20), button(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_RIGHT), button(SDL_MOUSEBUTTONUP, SDL_BUTTON_X2),
          button(SDL_MOUSEBUTTONDOWN, 6)},
         {in::PointerMoved{10, 20}, in::ButtonDown{in::Button::Right, 10, 20},
          in::ButtonUp{in::Button::Forward, 10, 20}}},
        {"wheel", {wheel(0, -1), wheel(1, 0), wheel(0, -1, true)},
         {in::Wheel{0, 40}, in::Wheel{40, 0}, in::Wheel{0, -40}}},
        {"drag and drop", {drop(SDL_DROPBEGIN), drop(SDL_DROPBEGIN), drop(SDL_DROPFILE, path), drop(SDL_DROPCOMPLETE)},
         {in::FileHover{true}}},
        {"cancelled drag", {drop(SDL_DROPBEGIN), drop(SDL_DROPCOMPLETE), drop(SDL_DROPCOMPLETE)},
         {in::FileHover{true}, in::FileHover{false}, in::FileHover{false}}},
        {"hidden and moved windows", {window_event(SDL_WINDOWEVENT_HIDDEN), window_event(SDL_WINDOWEVENT_MOVED, 5, 5)},
         {}},
    };
    for (const auto& c : cases) {
        // A new run per case keeps the pointer position, hover state and queued records of one
        // case out of the next.
        test::HostRun run;
        run.handler->clipboard_text = [] { return std::optional<std::string>("clip"); };
        for (const auto& e : c.events) run.handler->window_event(run.loop, e);
        std::vector<InputEvent> got;
        while (auto event = run.host().input.pop()) got.push_back(std::move(*event));
        EXPECT_EQ(got.size(), c.expected.size()) << c.what;
        // The size check above does not stop the test, so the loop is bounded by the shorter list;
        // records that do exist are still compared.
        for (size_t i = 0; i < std::min(got.size(), c.expected.size()); ++i)
            EXPECT_EQ(got[i], c.expected[i]) << c.what << " #" << i;
    }
}

// No clipboard source is installed here, so Ctrl+V must yield its key record alone.
TEST(WindowInput, EmptyClipboardPastesNothingAndDropsAreKept) {
    test::HostRun run;
    run.handler->window_event(run.loop, down(SDLK_v, KMOD_LCTRL));
    char a[] = "/m/a.mp3", b[] = "/m/b.mp3";
    run.handler->window_event(run.loop, drop(SDL_DROPBEGIN));
    run.handler->window_event(run.loop, drop(SDL_DROPFILE, a));
    run.handler->window_event(run.loop, drop(SDL_DROPFILE, b));
    // This must be an ASSERT, since the pops below are dereferenced unchecked. Two records are due
    // from four events: the key and one hover, as the files go to the handler's own list.
    ASSERT_EQ(run.host().input.size(), 2u);
    EXPECT_EQ(*run.host().input.pop(), InputEvent(kd(ch(U'v'), ctrl)));
    EXPECT_EQ(*run.host().input.pop(), InputEvent(in::FileHover{true}));
    EXPECT_EQ(run.handler->dropped, (std::vector<std::filesystem::path>{"/m/a.mp3", "/m/b.mp3"}));
    // No drop complete event was sent, so receiving files alone must not end the hover.
    EXPECT_TRUE(run.handler->hovering);
}

}  // namespace
}  // namespace kwz::sonderquay
