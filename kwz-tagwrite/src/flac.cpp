/*
 * Rebuilds a FLAC file in memory with edited tags. rewrite finds the stream marker, reads the
 * metadata blocks up to the audio, merges the edit into the comments, lays out a new block list
 * and writes it between the copied start and the copied audio. Blocks are views, not copies, so
 * the old file, the new comment body and the new picture must all outlive the list. An error at
 * any step returns no output, and the input is not modified.
 */
#include "kwz-tagwrite/src/flac.h"

#include <algorithm>

#include "kwz-demux/src/flac.h"
#include "kwz-tagwrite/src/bytes.h"
#include "kwz-tagwrite/src/id3.h"
#include "kwz-tagwrite/src/vorbis_comments.h"

namespace kwz::tagwrite::flac {
namespace {

enum BlockType : uint8_t { kStreamInfo = 0, kPadding = 1, kVorbisComment = 4, kPicture = 6 };
// The largest length that fits the 24-bit field of a block header.
constexpr uint32_t kMaxBody = 0xFFFFFF;

struct Block {
    uint8_t type = 0;
    std::span<const uint8_t> body;  // into the old file, or into the new comment or picture
};

// Where "fLaC" should be: behind an ID3v2 tag some tools put in front.
Result<size_t> stream_start(std::span<const uint8_t> file) {
    // Too short for an ID3v2 header, or no such tag: the marker is expected at 0, and rewrite
    // checks that it is there.
    if (file.size() < 10 || !bytes::starts_with(file, "ID3")) return 0;
    return id3::tag_end(file, (file[5] & 0x10) != 0);
}

struct Metadata {
    std::vector<Block> blocks;
    size_t end = 0;  // where the audio frames begin
};

// `at` is the offset just behind "fLaC" and must not exceed the file size, or the unsigned
// subtractions would wrap.
Result<Metadata> read_metadata(std::span<const uint8_t> file, size_t at) {
    Metadata metadata;
    for (bool last = false; !last;) {
        if (file.size() - at < 4) return std::unexpected(TagWriteError::damaged("the metadata is cut short"));
        // The top bit marks the last block and the other seven are the type: 0x84 is a final
        // comment block.
        last = file[at] & 0x80;
        const uint8_t type = file[at] & 0x7F;
        const size_t length = bytes::be24(file.data() + at + 1);
        at += 4;
        if (length > file.size() - at) return std::unexpected(TagWriteError::damaged("a metadata block is cut short"));
        metadata.blocks.push_back({type, file.subspan(at, length)});
        at += length;
    }
    // The loop has run at least once, so there is a front block. new_blocks relies on it being
    // STREAMINFO.
    if (metadata.blocks.front().type != kStreamInfo)
        return std::unexpected(TagWriteError::damaged("the stream info block is not first"));
    metadata.end = at;
    return metadata;
}

const Block* first_comment_block(const std::vector<Block>& blocks) {
    const auto it = std::find_if(blocks.begin(), blocks.end(), [](const Block& b) { return b.type == kVorbisComment; });
    return it == blocks.end() ? nullptr : &*it;
}

// The blocks of the new file: the comment block in place of the first old one (or right
// behind STREAMINFO), pictures dropped when the cover changes, a new picture in front of
// the trailing padding.
std::vector<Block> new_blocks(const std::vector<Block>& old, std::span<const uint8_t> comments,
                              const CoverEdit& cover, std::span<const uint8_t> picture) {
    bool comments_placed = false;
    std::vector<Block> blocks;
    for (const Block& block : old) {
        // Further comment blocks are dropped, so the new file has exactly one.
        if (block.type == kVorbisComment) {
            if (!comments_placed) blocks.push_back({kVorbisComment, comments});
            comments_placed = true;
        } else if (block.type != kPicture || cover.action == CoverEdit::Action::Unchanged) {
            blocks.push_back(block);
        }
    }
    if (!comments_placed) blocks.insert(blocks.begin() + 1, {kVorbisComment, comments});
    if (cover.action == CoverEdit::Action::Set) {
        // Searching from the back finds the last block that is not padding, and base() points just
        // behind it. With STREAMINFO, comment, padding, the picture goes in between comment and
        // padding.
        const auto padding_run = std::find_if(blocks.rbegin(), blocks.rend(), [](const Block& b) { return b.type != kPadding; });
        blocks.insert(padding_run.base(), {kPicture, picture});
    }
    return blocks;
}

// Whether a frame header (its CRC-8 right) follows the metadata, as the player finds its
// first frame: zeros or anything else alone are no audio.
bool holds_audio(std::span<const uint8_t> audio) {
    // Stepping one byte past a rejected 0xFF lets the search go on; find_sync returns the size
    // when none is left, which ends the loop.
    for (size_t at = 0; (at = bytes::find_sync(audio, at)) < audio.size(); ++at)
        if (demux::flac::parse_frame_header(audio.subspan(at), false, 0)) return true;
    return false;
}

}  // namespace

Result<std::vector<uint8_t>> rewrite(std::span<const uint8_t> file, const TagEdit& edit) {
    auto start = stream_start(file);
    if (!start) return std::unexpected(start.error());
    if (!bytes::starts_with(file.subspan(*start), "fLaC")) return std::unexpected(TagWriteError::damaged("not a FLAC stream"));
    auto metadata = read_metadata(file, *start + 4);
    if (!metadata) return std::unexpected(metadata.error());

    VorbisComments comments = VorbisComments::fresh();
    // Without an old comment block the edit applies to a fresh one. One that does not parse stops
    // the rewrite, so its contents are not replaced by an empty set.
    if (const Block* old = first_comment_block(metadata->blocks)) {
        auto parsed = VorbisComments::parse(old->body);
        if (!parsed) return std::unexpected(parsed.error());
        comments = std::move(*parsed);
    }
    comments.apply_edit(edit, false);
    const std::vector<uint8_t> comment_body = comments.to_bytes();
    std::vector<uint8_t> picture;
    if (edit.cover.action == CoverEdit::Action::Set) picture = picture_block(edit.cover.mime, edit.cover.bytes);
    const std::vector<Block> blocks = new_blocks(metadata->blocks, comment_body, edit.cover, picture);

    const auto audio = file.subspan(metadata->end);
    if (!holds_audio(audio)) return std::unexpected(TagWriteError::no_audio());
    std::vector<uint8_t> out;
    out.reserve(file.size() + comment_body.size() + picture.size() + 64);
    // Copies the marker together with any ID3v2 tag in front of it, which therefore keeps its old
    // values.
    bytes::append(out, file.first(*start + 4));
    for (size_t i = 0; i < blocks.size(); ++i) {
        const Block& block = blocks[i];
        // put_be24 would silently drop the higher bits of a longer length, and a reader would then
        // lose its place in the blocks.
        if (block.body.size() > kMaxBody)
            return std::unexpected(TagWriteError::cannot_edit("a metadata block would be bigger than FLAC allows"));
        // The last-block bit is set afresh, because the block that ends the list may not be the
        // one that did before.
        out.push_back(static_cast<uint8_t>(block.type | (i + 1 == blocks.size() ? 0x80 : 0)));
        bytes::put_be24(out, static_cast<uint32_t>(block.body.size()));
        bytes::append(out, block.body);
    }
    bytes::append(out, audio);
    return out;
}

}  // namespace kwz::tagwrite::flac
