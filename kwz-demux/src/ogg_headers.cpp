/*
 * Finds the header packets of the first Vorbis, Opus or FLAC stream and turns them into codec
 * parameters, private data and tags. find_stream_headers walks the pages, lets announced_stream
 * choose a stream from a first page, and collects its packets with a PacketAssembler until the
 * headers are complete. identify_stream_headers then hands those packets, in stream order, to the
 * routine of the codec; for Vorbis that also searches the setup packet through vorbis_modes. State
 * outlives a call only in what the caller passes in, such as the tags and the page budget.
 */
#include <algorithm>
#include <bit>
#include <cstring>

#include "kwz-demux/src/ogg.h"
#include "kwz-demux/src/picture.h"
#include "kwz-demux/src/vorbis_comment.h"

namespace kwz::demux::ogg {

namespace {

constexpr uint32_t kMaxHeaderPages = 4096;

bool starts_with(const std::vector<uint8_t>& bytes, std::string_view prefix) {
    return bytes.size() >= prefix.size() && std::memcmp(bytes.data(), prefix.data(), prefix.size()) == 0;
}

DemuxError damaged() { return DemuxError::invalid("damaged Ogg stream headers"); }

}  // namespace

// What the first packet of a stream's first page announces, as far as the page holds it.
std::optional<Choice> announced_stream(const Page& page) {
    size_t length = 0;
    // The first lacing value below 255 ends the packet: 255, 10 gives 265 bytes. A packet that
    // runs on to another page is summed only as far as this page goes.
    for (uint8_t l : page.lacing) {
        length += l;
        if (l < 255) break;
    }
    const std::vector<uint8_t> first(page.body.begin(), page.body.begin() + static_cast<ptrdiff_t>(std::min(length, page.body.size())));
    if (starts_with(first, "\x01vorbis")) return Choice{CodecKind::Vorbis, 3};
    if (starts_with(first, "OpusHead")) return Choice{CodecKind::Opus, 2};
    // The literal is split because a hex escape takes in every hex digit behind it, and F is one.
    if (starts_with(first, "\x7F" "FLAC")) {
        // A count of 0 means the count is not known: headers run up to the first frame.
        const size_t count = first.size() >= 9 ? size_t{first[7]} << 8 | first[8] : 0;
        // The stored count leaves out this first packet, so bytes 00 02 make three header packets
        // in all.
        return Choice{CodecKind::Flac, count > 0 ? std::optional(count + 1) : std::nullopt};
    }
    return std::nullopt;
}

namespace {

uint32_t le32(const std::vector<uint8_t>& b, size_t at) {
    return uint32_t{b[at]} | uint32_t{b[at + 1]} << 8 | uint32_t{b[at + 2]} << 16 | uint32_t{b[at + 3]} << 24;
}

// Xiph lacing of all but the last packet's lengths, then every packet.
std::vector<uint8_t> xiph_laced(const std::vector<std::vector<uint8_t>>& packets) {
    // The leading byte is the packet count less one, so there must be at least one packet; three
    // give 2.
    std::vector<uint8_t> out{static_cast<uint8_t>(packets.size() - 1)};
    for (size_t i = 0; i + 1 < packets.size(); ++i) {
        // A length of 600 becomes 255, 255, 90 and one of 255 becomes 255, 0: the closing byte
        // stays below 255 even for exact multiples.
        out.insert(out.end(), packets[i].size() / 255, 0xFF);
        out.push_back(static_cast<uint8_t>(packets[i].size() % 255));
    }
    for (const auto& p : packets) out.insert(out.end(), p.begin(), p.end());
    return out;
}

Result<Identified> identify_vorbis(const std::vector<std::vector<uint8_t>>& packets, Tags& tags) {
    if (packets.size() < 3 || packets[0].size() < 30) return fail(damaged());
    const auto& id = packets[0];
    Identified out;
    out.codec = "vorbis";
    out.channels = id[11];
    out.sample_rate = le32(id, 12);
    DEMUX_TRY(modes, vorbis_modes(packets[2]));
    out.state.vorbis = std::move(modes);
    // Set after the move above, which replaces the whole Vorbis state. Each nibble is a power of
    // two: 0xB8 gives 256 short and 2048 long.
    out.state.vorbis.block_sizes[0] = 1u << (id[28] & 15);
    out.state.vorbis.block_sizes[1] = 1u << (id[28] >> 4);
    if (starts_with(packets[1], "\x03vorbis")) tags::read_vorbis_comments(std::span(packets[1]).subspan(7), tags);
    out.codec_private = xiph_laced({packets.begin(), packets.begin() + 3});
    return out;
}

Result<Identified> identify_opus(const std::vector<std::vector<uint8_t>>& packets, Tags& tags) {
    if (packets.empty() || packets[0].size() < 19) return fail(damaged());
    const auto& head = packets[0];
    Identified out;
    out.codec = "opus";
    out.channels = head[9];
    out.state.opus_pre_skip = uint64_t{head[10]} | uint64_t{head[11]} << 8;
    out.sample_rate = 48000;  // Opus always decodes at 48 kHz, whatever the input rate was
    if (packets.size() >= 2 && starts_with(packets[1], "OpusTags")) tags::read_vorbis_comments(std::span(packets[1]).subspan(8), tags);
    out.codec_private = head;
    return out;
}

Result<Identified> identify_flac(const std::vector<std::vector<uint8_t>>& packets, Tags& tags) {
    // The 51 bytes are a 9-byte Ogg mapping prefix, the 4-byte fLaC marker, a 4-byte block header
    // and 34 bytes of STREAMINFO.
    if (packets.empty() || packets[0].size() < 51) return fail(damaged());
    const auto& head = packets[0];
    Identified out;
    out.codec = "flac";
    // STREAMINFO packs 20 bits of sample rate, then 3 bits of channels less one: a value starting
    // 0x0AC442 gives 44100 Hz and 2 channels.
    const uint64_t packed = load_be64(&head[27]);
    out.sample_rate = static_cast<uint32_t>(packed >> 44);
    out.channels = static_cast<uint16_t>((packed >> 41 & 7) + 1);
    const uint16_t min_block = load_be16(&head[17]), max_block = load_be16(&head[19]);
    out.state.flac_fixed_block_size = min_block != 0 && min_block == max_block;
    out.state.flac_block_size = min_block;
    CoverChoice pictures;
    for (size_t i = 1; i < packets.size(); ++i) {
        const auto& block = packets[i];
        if (block.size() <= 3) continue;
        const auto body = std::span(block).subspan(4);
        // The mask removes the last-block flag, so 0x84 is a comment block just like 0x04.
        if ((block[0] & 0x7F) == 4) tags::read_vorbis_comments(body, tags);
        if ((block[0] & 0x7F) == 6)
            if (auto picture = parse_flac_picture(body)) pictures.offer(std::move(*picture));
    }
    // Settled after the loop, since a front cover in a later packet may still replace an earlier
    // picture.
    pictures.settle(tags);
    out.codec_private.assign(head.begin() + 9, head.begin() + 51);
    return out;
}

// Bit i of a Vorbis packet, least significant first; 0 past the end.
uint32_t bit(const std::vector<uint8_t>& bytes, uint64_t i) {
    return i / 8 < bytes.size() ? (bytes[i / 8] >> (i % 8)) & 1 : 0;
}

uint32_t bits(const std::vector<uint8_t>& bytes, uint64_t from, int count) {
    uint32_t value = 0;
    for (int k = 0; k < count; ++k) value |= bit(bytes, from + static_cast<uint64_t>(k)) << k;
    return value;
}

}  // namespace

Result<std::optional<StreamHeaders>> find_stream_headers(ByteReader& reader, ReadWindow& window, uint64_t start,
                                                         std::vector<uint32_t>* seen_serials, uint64_t& page_budget) {
    PacketAssembler assembler;
    std::optional<Choice> chosen;
    StreamHeaders found;
    uint64_t p = start;
    for (uint32_t pages = 0; pages < kMaxHeaderPages && page_budget > 0; ++pages, --page_budget) {
        DEMUX_TRY(page, read_page(reader, window, p));
        if (!page) return std::nullopt;
        p = page->next_position;
        const bool bos = page->header_type & kBeginOfStream;
        if (seen_serials && bos && std::find(seen_serials->begin(), seen_serials->end(), page->serial) == seen_serials->end())
            seen_serials->push_back(page->serial);
        if (!chosen) {
            // Until a stream is chosen only first pages matter. The page that brings the choice
            // carries on below, because its packet is the first header.
            if (!bos || !(chosen = announced_stream(*page))) continue;
            found.serial = page->serial;
            found.kind = chosen->kind;
        }
        if (page->serial != found.serial) continue;
        for (auto& packet : assembler.add(*page)) {
            // 0xFF opens a FLAC frame; as a metadata block it would have the invalid type 127. The
            // frame in hand is not returned, so data_start goes back to the beginning of its page.
            if (found.kind == CodecKind::Flac && !found.packets.empty() && !packet.empty() && packet[0] == 0xFF) {
                found.data_start = page->position;  // the first frame's page
                return found;
            }
            found.packets.push_back(std::move(packet));
            if (chosen->expected && found.packets.size() == *chosen->expected) {
                found.data_start = page->next_position;
                return found;
            }
        }
    }
    return std::nullopt;
}

Result<Identified> identify_stream_headers(CodecKind kind, const std::vector<std::vector<uint8_t>>& packets, Tags& tags) {
    auto identified = kind == CodecKind::Vorbis ? identify_vorbis(packets, tags)
                      : kind == CodecKind::Opus ? identify_opus(packets, tags)
                                                : identify_flac(packets, tags);
    if (identified && (identified->channels == 0 || identified->sample_rate == 0)) return fail(damaged());
    return identified;
}

Result<VorbisState> vorbis_modes(const std::vector<uint8_t>& setup) {
    const DemuxError no_modes = DemuxError::invalid("Vorbis setup header without modes");
    size_t last = setup.size();
    while (last > 0 && setup[last - 1] == 0) --last;
    if (last == 0) return fail(no_modes);
    const uint8_t top = setup[last - 1];
    // Index of the highest set bit, taken as the framing bit: a last byte of 0x04 at index 99
    // gives 99 * 8 + 2 = 794.
    const uint64_t framing = uint64_t{last - 1} * 8 + static_cast<uint64_t>(7 - std::countl_zero(top));
    // Each mode is 41 bits: block flag, window type (16, zero), transform type (16, zero),
    // mapping (8); the 6 bits before them hold the count less one. Counts that do not fit
    // before the framing bit are passed over, so small setup headers are searched too.
    for (uint64_t m = 64; m >= 1; --m) {
        if (framing < 41 * m) continue;
        const uint64_t s = framing - 41 * m;
        // The 62 bits are the 7-byte packet signature and the 6-bit count, which must both lie
        // before the first mode.
        if (s < 62 || bits(setup, s - 6, 6) != m - 1) continue;
        bool zeros = true;
        for (uint64_t k = 0; k < m && zeros; ++k) zeros = bits(setup, s + 41 * k + 1, 16) == 0 && bits(setup, s + 41 * k + 17, 16) == 0;
        if (!zeros) continue;
        VorbisState state;
        for (uint64_t k = 0; k < m; ++k) state.mode_block_flags.push_back(static_cast<uint8_t>(bit(setup, s + 41 * k)));
        // Bits needed to number the modes: 1 mode takes 0, 2 take 1, 5 take 3.
        state.mode_bits = static_cast<uint32_t>(std::bit_width(m - 1));
        return state;
    }
    return fail(no_modes);
}

}  // namespace kwz::demux::ogg
