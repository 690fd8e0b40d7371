/*
 * Holds the constant table of file kinds and picks rows from it by key, handing out pointers into
 * the table rather than copies.
 */
#include "kwz-demux/src/file_kinds.h"

#include <algorithm>

namespace kwz::demux {

namespace {
using sv = std::string_view;
// The rows below keep spans over these arrays, not copies, so the arrays need static storage.
constexpr sv kMp4Ext[] = {"mp4", "m4v"}, kMp4Mime[] = {"video/mp4", "video/x-m4v"};
constexpr sv kMkvExt[] = {"mkv"}, kMkvMime[] = {"video/x-matroska"};
constexpr sv kWebmExt[] = {"webm"}, kWebmMime[] = {"video/webm"};
constexpr sv kMkaExt[] = {"mka"}, kMkaMime[] = {"audio/x-matroska"};
constexpr sv kMp3Ext[] = {"mp3"}, kMp3Mime[] = {"audio/mpeg"};
constexpr sv kFlacExt[] = {"flac"}, kFlacMime[] = {"audio/flac", "audio/x-flac"};
constexpr sv kOggExt[] = {"ogg", "oga", "opus"}, kOggMime[] = {"audio/ogg", "audio/x-vorbis+ogg", "audio/x-opus+ogg"};
constexpr sv kWavExt[] = {"wav"}, kWavMime[] = {"audio/vnd.wave", "audio/x-wav", "audio/wav"};
constexpr sv kAacExt[] = {"m4a", "m4b", "aac"}, kAacMime[] = {"audio/aac", "audio/mp4", "audio/x-m4b"};
constexpr sv kListExt[] = {"m3u", "m3u8", "pls"},
             kListMime[] = {"audio/x-mpegurl", "application/vnd.apple.mpegurl", "audio/x-scpls"};
}  // namespace

// A new row needs the size raised here and in the header; a size larger than the row count would
// leave rows with empty keys.
const std::array<FileKind, 10> FILE_KINDS = {{
    {"mp4", "MP4 and M4V video", kMp4Ext, kMp4Mime, true},
    {"mkv", "Matroska video (MKV)", kMkvExt, kMkvMime, true},
    {"webm", "WebM video", kWebmExt, kWebmMime, true},
    {"mka", "Matroska audio (MKA)", kMkaExt, kMkaMime, false},
    {"mp3", "MP3 audio", kMp3Ext, kMp3Mime, false},
    {"flac", "FLAC audio", kFlacExt, kFlacMime, false},
    {"ogg", "Ogg Vorbis and Opus audio", kOggExt, kOggMime, false},
    {"wav", "WAV audio", kWavExt, kWavMime, false},
    {"aac", "AAC and M4A audio", kAacExt, kAacMime, false},
    {"playlist", "Playlists (M3U, M3U8, PLS)", kListExt, kListMime, false},
}};

// Looping over the table and not over `keys` gives table order and drops repeats: wav, mp4, wav
// returns the mp4 row, then the wav row. An unknown key adds nothing.
std::vector<const FileKind*> file_kinds_for_keys(std::span<const std::string_view> keys) {
    std::vector<const FileKind*> rows;
    for (const FileKind& kind : FILE_KINDS)
        if (std::ranges::find(keys, kind.key) != keys.end()) rows.push_back(&kind);
    return rows;
}

}  // namespace kwz::demux
