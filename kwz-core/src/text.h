#pragma once
// Text helpers shared by every reader of outside text.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace kwz::core {

// Decodes bytes as UTF-8, putting one U+FFFD in place of each maximal invalid subpart.
std::string utf8_lossy(std::span<const uint8_t> bytes);
std::string utf8_lossy(std::string_view bytes);

// Removes Unicode white space (the White_Space property) from both ends of UTF-8 text.
std::string_view trim_unicode(std::string_view text);

// Appends the UTF-8 form of a code point; surrogates and values past U+10FFFF become U+FFFD.
void append_utf8(std::string& out, uint32_t code_point);

// Lower-cases ASCII letters only.
std::string ascii_lower(std::string_view text);

}  // namespace kwz::core
