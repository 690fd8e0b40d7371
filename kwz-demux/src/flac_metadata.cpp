/*
 * Walks the metadata blocks in front of the FLAC frames and gathers stream parameters, seek
 * points, comments and cover pictures. Each block's end is worked out from its header before the
 * body is looked at, so skipped and partly read blocks do not disturb the walk. The position after
 * the last block becomes the first frame offset.
 */
#include <array>

#include "kwz-demux/src/audio_time.h"
#include "kwz-demux/src/flac.h"
#include "kwz-demux/src/picture.h"
#include "kwz-demux/src/vorbis_comment.h"

namespace kwz::demux::flac {

namespace {

// Ends the walk in a file whose last-block flag never comes.
constexpr int kMaxBlocks = 4096;
constexpr uint64_t kMaxSeekTableBytes = 1'048'576;
// Eight bytes of sample number, eight of offset and two of frame size, which are not used here.
constexpr uint64_t kSeekPointBytes = 18;

enum BlockType : uint8_t { kStreamInfo = 0, kSeekTable = 3, kVorbisComment = 4, kPicture = 6 };

void read_seek_points(std::span<const uint8_t> table, std::vector<std::pair<uint64_t, uint64_t>>& points) {
    // An incomplete entry at the end is ignored.
    for (size_t at = 0; at + kSeekPointBytes <= table.size(); at += kSeekPointBytes) {
        const uint64_t sample = load_be64(&table[at]);
        if (sample != UINT64_MAX) points.emplace_back(sample, load_be64(&table[at + 8]));  // all ones: a placeholder
    }
}

}  // namespace

Result<Metadata> read_metadata_blocks(ByteReader& reader, uint64_t offset, Tags& tags) {
    Metadata metadata;
    CoverChoice pictures;
    uint64_t position = offset;
    for (int block = 0; block < kMaxBlocks; ++block) {
        std::array<uint8_t, 4> header{};
        DEMUX_CHECK(reader.read_exact(position, header));
        const bool last = header[0] & 0x80;
        const uint8_t type = header[0] & 0x7F;
        const uint64_t length = uint64_t{header[1]} << 16 | uint64_t{header[2]} << 8 | header[3];
        const uint64_t body = add_offset(position, 4);
        position = add_offset(body, length);
        // Only the first 34 bytes are kept. A shorter block is skipped, leaving `streaminfo` empty
        // for the caller to refuse.
        if (type == kStreamInfo && length >= 34) {
            DEMUX_TRY(info, reader.read_exact_at(body, 34));
            metadata.streaminfo = std::move(info);
        } else if (type == kSeekTable) {
            // The cap limits the read, not the walk: `position` already lies past the full table.
            DEMUX_TRY(table, reader.read_exact_at(body, std::min(length, kMaxSeekTableBytes)));
            read_seek_points(table, metadata.seek_points);
        } else if (type == kVorbisComment) {
            DEMUX_TRY(comments, reader.read_exact_at(body, length));
            tags::read_vorbis_comments(comments, tags);
        } else if (type == kPicture) {
            DEMUX_TRY(bytes, reader.read_exact_at(body, length));
            // A picture that does not parse is dropped without failing the file.
            if (auto picture = parse_flac_picture(bytes)) pictures.offer(std::move(*picture));
        }
        if (last) break;
    }
    pictures.settle(tags);
    metadata.first_frame_offset = position;
    return metadata;
}

}  // namespace kwz::demux::flac
