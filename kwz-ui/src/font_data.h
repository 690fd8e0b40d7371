#pragma once
// The typefaces compiled into the program (generated from kwz-ui/fonts at build time).
#include <cstdint>
#include <span>

namespace kwz::ui {

// In the order the font set loads them: the five addressable faces, then the first extra face.
enum class BuiltinFont : uint8_t {
    SpaceGroteskRegular = 0,
    SpaceGroteskMedium = 1,
    SpaceGroteskBold = 2,
    JetBrainsMonoRegular = 3,
    JetBrainsMonoBold = 4,
    NotoSansRegular = 5,
};
inline constexpr size_t builtin_font_count = 6;

// The whole font file; the bytes live for the whole process.
std::span<const uint8_t> builtin_font_bytes(BuiltinFont font);

}  // namespace kwz::ui
