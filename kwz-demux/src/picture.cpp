#include "kwz-demux/src/picture.h"

#include "kwz-core/src/text.h"
#include "kwz-demux/src/io.h"

namespace kwz::demux {

std::optional<FlacPicture> parse_flac_picture(std::span<const uint8_t> bytes) {
    // Every length is checked against the whole input, in 64 bits so no sum wraps.
    const uint64_t size = bytes.size();
    if (size < 8) return std::nullopt;
    const uint64_t mime_len = load_be32(&bytes[4]);
    if (size < 12 + mime_len) return std::nullopt;
    const uint64_t desc_len = load_be32(&bytes[8 + mime_len]);
    if (size < 32 + mime_len + desc_len) return std::nullopt;
    const uint64_t data_at = 32 + mime_len + desc_len;
    const uint64_t data_len = load_be32(&bytes[data_at - 4]);
    if (data_len == 0 || data_len > kMaxPictureBytes || size < data_at + data_len) return std::nullopt;

    FlacPicture picture;
    picture.picture_type = load_be32(&bytes[0]);
    picture.mime = core::utf8_lossy(bytes.subspan(8, mime_len));
    // "-->" marks a URL in place of the picture: there is no image to show.
    if (picture.mime == "-->") return std::nullopt;
    if (picture.mime.empty()) picture.mime = "image/jpeg";
    const auto data = bytes.subspan(data_at, data_len);
    picture.data.assign(data.begin(), data.end());
    return picture;
}

void CoverChoice::offer(FlacPicture picture) {
    if (!held_ || (picture.picture_type == 3 && held_->picture_type != 3)) held_ = std::move(picture);
}

void CoverChoice::settle(Tags& tags) {
    if (!tags.cover && held_) tags.cover = CoverArt{std::move(held_->mime), std::move(held_->data)};
    held_.reset();
}

}  // namespace kwz::demux
