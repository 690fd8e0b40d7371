#pragma once
// English names of stream language codes, for the track menus.
#include <string>
#include <string_view>

namespace kwz::player {

// The name for a two- or three-letter code, looked up by its part before "-" or "_" in any
// letter case; codes not in the table come back as given.
std::string language_name(std::string_view code);

}  // namespace kwz::player
