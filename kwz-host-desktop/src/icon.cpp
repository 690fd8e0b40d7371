#include "kwz-host-desktop/src/icon.h"

#include <cstdint>
#include <span>

#include <png.h>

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

std::optional<core::RgbaImage> window_icon() {
    const std::span<const uint8_t> file(kwz_window_icon_png, kwz_window_icon_png_end);
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, file.data(), file.size())) return std::nullopt;
    image.format = PNG_FORMAT_RGBA;
    core::RgbaImage icon;
    icon.width = image.width;
    icon.height = image.height;
    icon.pixels.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, icon.pixels.data(), 0, nullptr)) {
        png_image_free(&image);
        return std::nullopt;
    }
    return icon;
}

}  // namespace kwz::host
