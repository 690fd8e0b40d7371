/*
 * Carries six PNG images inside the binary and returns them as a table of pixel size and image
 * bytes. A separate function turns such a size into the path where its image belongs, so a caller
 * can walk the table and write or remove one file per row.
 */
#include "kwz-update/src/integration/icons.h"

#include <string>

#include "kwz-update/src/lib/embed.h"

KWZ_EMBED_FILE(kwz_icon16, KWZ_ICON_DIR "/icon16.png");
KWZ_EMBED_FILE(kwz_icon32, KWZ_ICON_DIR "/icon32.png");
KWZ_EMBED_FILE(kwz_icon48, KWZ_ICON_DIR "/icon48.png");
KWZ_EMBED_FILE(kwz_icon64, KWZ_ICON_DIR "/icon64.png");
KWZ_EMBED_FILE(kwz_icon128, KWZ_ICON_DIR "/icon128.png");
KWZ_EMBED_FILE(kwz_icon256, KWZ_ICON_DIR "/icon256.png");

namespace kwz::update {

namespace {

std::string_view bytes(const char* begin, const char* end) {
    return {begin, static_cast<size_t>(end - begin)};
}

}  // namespace

const std::array<MenuIcon, 6>& menu_icons() {
    // Built on the first call and kept for the rest of the run; the views point into the embedded
    // data, so no image is copied.
    static const std::array<MenuIcon, 6> icons = {{
        {16, bytes(kwz_icon16, kwz_icon16_end)},
        {32, bytes(kwz_icon32, kwz_icon32_end)},
        {48, bytes(kwz_icon48, kwz_icon48_end)},
        {64, bytes(kwz_icon64, kwz_icon64_end)},
        {128, bytes(kwz_icon128, kwz_icon128_end)},
        {256, bytes(kwz_icon256, kwz_icon256_end)},
    }};
    return icons;
}

std::filesystem::path icon_path(const std::filesystem::path& data_home, int size) {
    const std::string side = std::to_string(size);
    return data_home / "icons/hicolor" / (side + "x" + side) / "apps" / (std::string(application_id) + ".png");
}

}  // namespace kwz::update
