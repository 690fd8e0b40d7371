#pragma once
// Ogg pages, packet assembly, and the identification of the one Vorbis, Opus or FLAC stream
// a file is played from.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kwz-demux/src/io.h"
#include "kwz-demux/src/tags.h"

namespace kwz::demux::ogg {

enum HeaderType : uint8_t { kContinued = 0x01, kBeginOfStream = 0x02, kEndOfStream = 0x04 };

struct Page {
    std::vector<uint8_t> lacing;
    std::vector<uint8_t> body;
    uint64_t position = 0;       // of the capture pattern
    int64_t granule = -1;        // -1 when absent (2^48 and above)
    uint64_t next_position = 0;  // just behind the body
    uint32_t serial = 0;
    uint8_t header_type = 0;
};

// The first page at or after `position` (skipping bytes that are no page); none at the end
// of the source.
Result<std::optional<Page>> read_page(ByteReader& reader, ReadWindow& window, uint64_t position);

// Joins the segments of one logical stream's pages into packets.
class PacketAssembler {
public:
    // The packets that end on this page. The unfinished packet of an earlier page is kept
    // only when this page continues it.
    std::vector<std::vector<uint8_t>> add(const Page& page);
    // Forgets the unfinished packet; with `drop_continued_tail`, the first packet completed
    // on a continued page is the tail of a packet whose start was never seen, and is dropped.
    void reset(bool drop_continued_tail);

private:
    std::vector<uint8_t> partial_;
    bool drop_first_continued_ = false;
};

enum class CodecKind : uint8_t { Vorbis = 1, Opus = 2, Flac = 3 };

struct StreamHeaders {
    std::vector<std::vector<uint8_t>> packets;  // in stream order
    uint64_t data_start = 0;                    // where the audio packets are read from
    uint32_t serial = 0;
    CodecKind kind = CodecKind::Vorbis;
};

struct Choice {
    CodecKind kind;
    std::optional<size_t> expected;  // header packets, when the stream says
};
// The stream a first page (BOS) announces by its first packet, as far as the page holds it.
std::optional<Choice> announced_stream(const Page& page);

// The header packets of the first Vorbis, Opus or FLAC stream whose first page lies at or
// after `start`, within 4,096 pages and `page_budget` (which counts down per page read).
// `seen_serials`, when given, collects the serial of every first page read.
Result<std::optional<StreamHeaders>> find_stream_headers(ByteReader& reader, ReadWindow& window, uint64_t start,
                                                         std::vector<uint32_t>* seen_serials, uint64_t& page_budget);

struct VorbisState {
    std::vector<uint8_t> mode_block_flags;  // one per mode
    bool prev_known = false;
    uint32_t prev_block_size = 0;
    uint32_t block_sizes[2] = {0, 0};  // short, long
    uint32_t mode_bits = 0;
};

struct CodecState {
    VorbisState vorbis;
    uint64_t opus_pre_skip = 0;  // samples at 48 kHz
    bool flac_fixed_block_size = false;
    uint16_t flac_block_size = 0;
};

struct Identified {
    std::string codec;
    std::vector<uint8_t> codec_private;
    uint32_t sample_rate = 0;
    uint16_t channels = 0;
    CodecState state;
};

// Codec parameters from the header packets; comment packets fill `tags`.
Result<Identified> identify_stream_headers(CodecKind kind, const std::vector<std::vector<uint8_t>>& packets, Tags& tags);

// The modes of a Vorbis setup header, found from its end.
Result<VorbisState> vorbis_modes(const std::vector<uint8_t>& setup);

}  // namespace kwz::demux::ogg
