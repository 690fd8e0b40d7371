#pragma once
// The fixed table of media file kinds the program offers to open by default.
#include <array>
#include <span>
#include <string_view>
#include <vector>

namespace kwz::demux {

struct FileKind {
    std::string_view key;  // lower-case ASCII identifier
    std::string_view description;
    std::span<const std::string_view> extensions;  // without the dot, lower case
    std::span<const std::string_view> mime_types;
    bool is_video = false;
};

// Ten rows in display order: mp4, mkv, webm, mka, mp3, flac, ogg, wav, aac, playlist.
extern const std::array<FileKind, 10> FILE_KINDS;

// The rows whose key equals one of `keys` byte for byte, each once, in table order.
std::vector<const FileKind*> file_kinds_for_keys(std::span<const std::string_view> keys);

}  // namespace kwz::demux
