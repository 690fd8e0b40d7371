#pragma once
// The program's menu icons and where they go under the data home.
#include <array>
#include <filesystem>
#include <string_view>

namespace kwz::update {

// The reverse-domain identifier that names the menu entry, its icons and the desktop id.
inline constexpr std::string_view application_id = "org.sonderquay.Sonderquay";

struct MenuIcon {
    int size;               // pixels square
    std::string_view png;   // 8-bit RGBA
};

// 16, 32, 48, 64, 128 and 256 pixels, in that order.
const std::array<MenuIcon, 6>& menu_icons();

// data home/icons/hicolor/<size>x<size>/apps/<application id>.png
std::filesystem::path icon_path(const std::filesystem::path& data_home, int size);

}  // namespace kwz::update
