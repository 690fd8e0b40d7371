// File kinds told by their extensions, ASCII letters compared in lower case.
#include <algorithm>
#include <array>

#include "kwz-library/src/scan/scan.h"

namespace kwz::library {
namespace {

// Tells audio, video and folder pictures apart by name alone; no file is opened. The text after
// the last dot is put in lower case and looked up in a fixed list, so the lists must hold
// lower-case extensions without the dot. A folder picture must pass a second lookup by the rest of
// its name, whose place in the list becomes its rank.
std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& ch : out)
        if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    return out;
}

// The text after the last ".", none for a name without one or ending in one.
std::optional<std::string> extension(std::string_view name) {
    // Only the last dot counts: "live.01.FLAC" gives "flac", and a name that is just ".mp3" gives
    // "mp3".
    const size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot + 1 == name.size()) return std::nullopt;
    return ascii_lower(name.substr(dot + 1));
}

template <size_t N>
bool has_extension(std::string_view name, const std::array<std::string_view, N>& extensions) {
    const std::optional<std::string> ext = extension(name);
    return ext && std::ranges::find(extensions, *ext) != extensions.end();
}

constexpr std::array<std::string_view, 11> kAudio = {"mp3", "mp2", "ogg", "oga", "wav", "m4a",
                                                     "m4b", "aac", "mka", "flac", "opus"};
constexpr std::array<std::string_view, 4> kVideo = {"mp4", "m4v", "mkv", "webm"};
constexpr std::array<std::string_view, 3> kPicture = {"jpg", "jpeg", "png"};
// Best first.
constexpr std::array<std::string_view, 6> kPictureStems = {"cover", "folder", "front", "albumart", "album", "art"};

}  // namespace

bool is_audio_file_name(std::string_view name) { return has_extension(name, kAudio); }

bool is_video_file_name(std::string_view name) { return has_extension(name, kVideo); }

std::optional<uint8_t> folder_picture_rank(std::string_view name) {
    if (!has_extension(name, kPicture)) return std::nullopt;
    // The extension check has passed, so a dot is there to cut at. The whole stem must match:
    // "Cover.JPG" ranks 0, "front.png" ranks 2 and "my cover.jpg" has no rank.
    const std::string stem = ascii_lower(name.substr(0, name.rfind('.')));
    const auto it = std::ranges::find(kPictureStems, stem);
    if (it == kPictureStems.end()) return std::nullopt;
    return static_cast<uint8_t>(it - kPictureStems.begin());
}

}  // namespace kwz::library
