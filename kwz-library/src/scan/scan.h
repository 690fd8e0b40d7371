#pragma once
// Merging one walk of a library root into the library, and the file kinds a walk can list.
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "kwz-library/src/index/model.h"

namespace kwz::library {

// Folder pictures larger than this are never shown.
inline constexpr uint64_t kMaxFolderPictureBytes = 16u << 20;

// Compares the listing, the complete content of the root at `root_path`, with the library:
// refreshes full paths, drops items whose files are gone, chooses each folder's picture and
// gives the new and changed audio files and videos to read. A new root is appended.
ScanPlan merge_scanned_folder(Library& library, std::string_view root_path, std::string_view label,
                              std::span<const ListedFile> files);

// The key of a cover or folder picture, decoding it into the image cache when new; 0 when it
// cannot be decoded.
ArtKey intern_cover_art(Library& library, std::span<const uint8_t> bytes);
// The same for a picture decoded already: the thumbnail goes into the cache when its key is new.
ArtKey intern_thumbnail(Library& library, ArtKey key, std::optional<Thumbnail> thumbnail);

bool is_audio_file_name(std::string_view name);
bool is_video_file_name(std::string_view name);
// The rank of a folder picture name (0 best), or none for a name that is not one.
std::optional<uint8_t> folder_picture_rank(std::string_view name);

}  // namespace kwz::library
