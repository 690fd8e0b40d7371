#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>

#include "kwz-host-desktop/src/fd.h"
#include "kwz-host-desktop/src/media_controls.h"
#include "kwz-host-desktop/src/mpris.h"

namespace kwz::host {
namespace {

// The picture's key as the library keys its art: FNV-1a 64 of every byte. Keying on a prefix
// would give two pictures with one metadata header a single name, and a desktop that caches
// by address would keep showing the first.
uint64_t picture_key(std::span<const uint8_t> bytes) {
    uint64_t hash = 0xcbf29ce484222325ULL;
    for (uint8_t b : bytes) {
        hash ^= b;
        hash *= 0x100000001b3ULL;
    }
    return hash;
}

bool unreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~' || c == '/';
}

}  // namespace

namespace media_controls {

std::string cover_file_name(const demux::CoverArt& cover) {
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(picture_key(cover.data)));
    const bool png = cover.mime.find("png") != std::string::npos;
    return "cover-" + std::string(hex) + (png ? ".png" : ".jpg");
}

std::string file_uri(const std::filesystem::path& path) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string uri = "file://";
    for (unsigned char c : path.native()) {
        if (unreserved(c)) {
            uri += static_cast<char>(c);
        } else {
            uri += '%';
            uri += digits[c >> 4];
            uri += digits[c & 15];
        }
    }
    return uri;
}

}  // namespace media_controls

std::expected<std::unique_ptr<HostMediaControls>, std::string> HostMediaControls::create(
    const std::string& controls_name, Storage storage) {
    auto bus = MprisBus::open(controls_name);
    if (!bus) return std::unexpected(std::move(bus.error()));
    std::filesystem::path cache_dir = storage.dir() / "cache";
    std::error_code ec;
    if (auto absolute = std::filesystem::absolute(cache_dir, ec); !ec) cache_dir = std::move(absolute);
    return std::unique_ptr<HostMediaControls>(
        new HostMediaControls(std::move(*bus), std::move(storage), std::move(cache_dir)));
}

void HostMediaControls::update_metadata(const MediaMetadata& metadata) {
    MprisMetadata shown{.title = metadata.title, .artist = metadata.artist, .album = metadata.album, .art_url = {}, .length = {}};
    if (metadata.duration && *metadata.duration > 0) shown.length = metadata.duration;
    if (metadata.cover)
        if (auto uri = store_cover(*metadata.cover)) shown.art_url = std::move(*uri);
    bus_->post_metadata(std::move(shown));
}

std::optional<std::string> HostMediaControls::store_cover(const demux::CoverArt& cover) {
    namespace fs = std::filesystem;
    // The folder belongs to the instance that writes the data folder; another may be showing
    // the same cover from it.
    if (!storage_.writable()) return std::nullopt;
    std::error_code ec;
    fs::create_directories(cache_dir_, ec);
    if (ec) return std::nullopt;
    const fs::path path = cache_dir_ / media_controls::cover_file_name(cover);
    // The desktop may be reading the file of the same name: it sees the old one or the new one.
    // The temporary name is unique and made exclusively, so nothing planted there is opened;
    // one left by a kill is removed by the next start that takes the data folder.
    std::string temporary = (cache_dir_ / ".cover.XXXXXX.tmp").string();
    Fd fd(::mkostemps(temporary.data(), 4, O_CLOEXEC));
    if (!fd) return std::nullopt;
    const bool written = ::fchmod(fd.get(), 0644) == 0 && write_all(fd.get(), cover.data) && fd.reset() &&
                         ::rename(temporary.c_str(), path.c_str()) == 0;
    if (!written) {
        ::unlink(temporary.c_str());
        return std::nullopt;
    }
    if (last_cover_ && *last_cover_ != path) fs::remove(*last_cover_, ec);
    last_cover_ = path;
    return media_controls::file_uri(path);
}

}  // namespace kwz::host
