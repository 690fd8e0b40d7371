#pragma once
// Which tag writer a file goes to, from its name and first bytes.
#include <cstdint>
#include <span>
#include <string_view>

namespace kwz::tagwrite {

enum class EditableKind : uint8_t { Mp3 = 0, Flac = 1, Ogg = 2, Mp4 = 3, NotEditable = 255 };

// `head` is the start of the file (16 bytes are plenty). Never fails.
EditableKind editable_kind(std::string_view path, std::span<const uint8_t> head);

}  // namespace kwz::tagwrite
