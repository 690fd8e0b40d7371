#include "kwz-host-desktop/src/icon.h"

#include <cstdint>
#include <span>

#include "kwz-library/src/art/art.h"

// The PNG file's bytes, placed in the program by the assembler (the file's path comes from
// the build).
asm(".section .rodata\n"
    ".balign 16\n"
    ".global kwz_window_icon_png\n"
    ".hidden kwz_window_icon_png\n"
    "kwz_window_icon_png:\n"
    ".incbin \"" KWZ_ICON_FILE "\"\n"
    ".global kwz_window_icon_png_end\n"
    ".hidden kwz_window_icon_png_end\n"
    "kwz_window_icon_png_end:\n"
    ".previous\n");

extern "C" const uint8_t kwz_window_icon_png[];
extern "C" const uint8_t kwz_window_icon_png_end[];

namespace kwz::host {

namespace {

constexpr uint32_t kIconSide = 256;

}  // namespace

std::optional<core::RgbaImage> window_icon() {
    // The cover decoder: one PNG reader for every built-in and outside picture.
    auto picture = library::decode_cover_image(std::span(kwz_window_icon_png, kwz_window_icon_png_end), kIconSide);
    if (!picture) return std::nullopt;
    return core::RgbaImage{std::move(picture->pixels), 0, 0, picture->width, picture->height, {}};
}

}  // namespace kwz::host
