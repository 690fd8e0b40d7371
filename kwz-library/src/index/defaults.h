#pragma once
// The texts shown for a missing artist or album.
#include <string>
#include <string_view>

namespace kwz::library {

inline constexpr std::string_view kUnknownArtist = "Unknown Artist";
inline constexpr std::string_view kUnknownAlbum = "Unknown Album";

inline std::string_view or_default(const std::string& text, std::string_view fallback) {
    return text.empty() ? fallback : std::string_view(text);
}

}  // namespace kwz::library
