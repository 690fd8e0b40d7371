/*
 * Replaces the comment header of an Ogg Vorbis or Ogg Opus stream and returns the whole file as
 * new bytes. The control path is rewrite: the first page gives the serial and the codec,
 * read_headers joins the header packets across pages, and the second packet is parsed, edited and
 * rebuilt. write_packets then lays all header packets out on fresh pages, and the pages behind the
 * old headers are copied. Those copies get new sequence numbers and checksums only when the number
 * of header pages has changed.
 */
#include "kwz-tagwrite/src/ogg.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string_view>

#include "kwz-tagwrite/src/bytes.h"
#include "kwz-tagwrite/src/vorbis_comments.h"

namespace kwz::tagwrite::ogg {
namespace {

constexpr size_t kPageHeader = 27;
constexpr size_t kSequenceAt = 18;
constexpr size_t kChecksumAt = 22;
// A lacing value of 255 says that the packet goes on in the next segment; a smaller one, 0
// included, ends it.
constexpr size_t kMaxLacing = 255;
constexpr uint8_t kContinued = 0x01;
constexpr uint8_t kFirstPage = 0x02;

// Entry i is the checksum of the single byte i, worked out from the top bit down. For i = 1, seven
// shifts move the bit to 0x80000000 and the eighth drops it and XORs in the polynomial, so the
// entry is 0x04C11DB7.
constexpr std::array<uint32_t, 256> kCrcTable = [] {
    std::array<uint32_t, 256> table{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t r = i << 24;
        for (int bit = 0; bit < 8; ++bit) r = (r & 0x80000000u) ? (r << 1) ^ 0x04C11DB7u : r << 1;
        table[i] = r;
    }
    return table;
}();

// The spans point into the file passed to page_at and own nothing, so a Page must not outlive
// those bytes.
struct Page {
    std::span<const uint8_t> bytes;    // the whole page
    std::span<const uint8_t> lacing;
    std::span<const uint8_t> body;
    uint8_t header_type = 0;
    uint32_t serial = 0;
    uint32_t sequence = 0;
};

// Needs `at` to be no greater than file.size(), or the subtractions wrap. Each check compares a
// length with the bytes still left, so the spans taken afterwards lie within the file.
Result<Page> page_at(std::span<const uint8_t> file, size_t at) {
    const TagWriteError cut_short = TagWriteError::damaged("a page is cut short");
    if (file.size() - at < kPageHeader) return std::unexpected(cut_short);
    const uint8_t* h = file.data() + at;
    // The length 5 is spelled out so that the zero byte after the letters, the format version, is
    // compared too.
    if (!bytes::starts_with({h, 5}, std::string_view("OggS\0", 5)))
        return std::unexpected(TagWriteError::damaged("the stream has bytes between pages"));
    const size_t segments = h[26];
    if (file.size() - at - kPageHeader < segments) return std::unexpected(cut_short);
    Page page;
    page.lacing = file.subspan(at + kPageHeader, segments);
    size_t body = 0;
    for (const uint8_t l : page.lacing) body += l;
    if (file.size() - at - kPageHeader - segments < body) return std::unexpected(cut_short);
    page.body = file.subspan(at + kPageHeader + segments, body);
    page.bytes = file.subspan(at, kPageHeader + segments + body);
    page.header_type = h[5];
    page.serial = bytes::le32(h + 14);
    page.sequence = bytes::le32(h + kSequenceAt);
    return page;
}

// The checksum is defined over a page whose checksum field is zero, so the field is cleared before
// summing. The span must end where the page ends; callers pass the tail of the output right after
// appending one page.
void seal_page(std::span<uint8_t> page) {
    bytes::store_le32(page.data() + kChecksumAt, 0);
    bytes::store_le32(page.data() + kChecksumAt, page_checksum(page));
}

struct Codec {
    size_t header_packets;
    std::string_view comment_magic;
    bool framing_bit;
};

Result<Codec> codec_of(const Page& first) {
    if (bytes::starts_with(first.body, "OpusHead")) return Codec{2, "OpusTags", false};
    if (bytes::starts_with(first.body, "\x01vorbis")) return Codec{3, "\x03vorbis", true};
    return std::unexpected(TagWriteError::cannot_edit("only Ogg Vorbis and Ogg Opus can be edited"));
}

struct Headers {
    std::vector<std::vector<uint8_t>> packets;
    size_t pages = 0;
    size_t end = 0;  // where the first page behind the headers starts
};

// Collects exactly `count` packets. `packet` lives outside the page loop because a packet may run
// over several pages.
Result<Headers> read_headers(std::span<const uint8_t> file, uint32_t serial, size_t count) {
    Headers headers;
    std::vector<uint8_t> packet;
    while (headers.packets.size() < count) {
        if (headers.end == file.size()) return std::unexpected(TagWriteError::damaged("the headers are cut short"));
        auto page = page_at(file, headers.end);
        if (!page) return std::unexpected(page.error());
        // Everything before headers.end is replaced by new pages, so a page of another stream in
        // between would be lost.
        if (page->serial != serial)
            return std::unexpected(TagWriteError::cannot_edit("a stream that begins with several logical streams at once"));
        ++headers.pages;
        headers.end += page->bytes.size();
        size_t at = 0;
        for (size_t i = 0; i < page->lacing.size(); ++i) {
            const size_t l = page->lacing[i];
            bytes::append(packet, page->body.subspan(at, l));
            at += l;
            if (l == kMaxLacing) continue;
            headers.packets.push_back(std::move(packet));
            packet.clear();
            // The last header packet has to close its page: audio behind it on the same page would
            // fall into the replaced range. This also keeps the list from growing past `count`.
            if (headers.packets.size() == count && i + 1 != page->lacing.size())
                return std::unexpected(TagWriteError::cannot_edit("the audio starts on the page the headers end on"));
        }
    }
    return headers;
}

// Lays packets out one after the other on new pages that start with `sequence`; returns
// the number of pages written.
uint32_t write_packets(std::vector<uint8_t>& out, std::span<const std::vector<uint8_t>> packets, uint32_t serial,
                       uint32_t sequence, bool first_page) {
    std::vector<uint8_t> lacing;
    for (const auto& packet : packets) {
        // 600 bytes become 255, 255, 90, and 510 bytes become 255, 255, 0. The closing value is
        // needed even when it is 0, or the next packet would be read as part of this one.
        lacing.insert(lacing.end(), packet.size() / kMaxLacing, kMaxLacing);
        lacing.push_back(static_cast<uint8_t>(packet.size() % kMaxLacing));
    }
    size_t packet = 0, offset = 0;  // the next body byte to write
    uint32_t pages = 0;
    for (size_t at = 0; at < lacing.size(); ++pages) {
        // A page holds at most 255 segments, because their count is stored in one byte.
        const auto page_lacing = std::span(lacing).subspan(at, std::min(kMaxLacing, lacing.size() - at));
        const bool continued = at > 0 && lacing[at - 1] == kMaxLacing;
        const bool packet_ends = std::any_of(page_lacing.begin(), page_lacing.end(), [](uint8_t l) { return l < kMaxLacing; });
        at += page_lacing.size();
        const size_t start = out.size();
        bytes::append(out, std::string_view("OggS\0", 5));
        out.push_back(static_cast<uint8_t>((continued ? kContinued : 0) | (first_page && pages == 0 ? kFirstPage : 0)));
        // The position field has all bits set when no packet ends on the page, and is 0 on the
        // other header pages.
        const uint64_t granule = packet_ends ? 0 : ~uint64_t{0};
        for (int i = 0; i < 8; ++i) out.push_back(static_cast<uint8_t>(granule >> (8 * i)));
        bytes::put_le32(out, serial);
        bytes::put_le32(out, sequence + pages);
        bytes::put_le32(out, 0);
        out.push_back(static_cast<uint8_t>(page_lacing.size()));
        bytes::append(out, page_lacing);
        for (const uint8_t l : page_lacing) {
            bytes::append(out, std::span(packets[packet]).subspan(offset, l));
            offset += l;
            // A segment below 255 ends the packet, so the next segment reads from the start of the
            // following one.
            if (l < kMaxLacing) ++packet, offset = 0;
        }
        seal_page(std::span(out).subspan(start));
    }
    return pages;
}

}  // namespace

uint32_t page_checksum(std::span<const uint8_t> page) {
    uint32_t crc = 0;
    for (const uint8_t b : page) crc = (crc << 8) ^ kCrcTable[(crc >> 24) ^ b];
    return crc;
}

Result<std::vector<uint8_t>> rewrite(std::span<const uint8_t> file, const TagEdit& edit) {
    if (file.empty()) return std::unexpected(TagWriteError::damaged("no pages"));
    auto first = page_at(file, 0);
    if (!first) return std::unexpected(first.error());
    if (!(first->header_type & kFirstPage))
        return std::unexpected(TagWriteError::damaged("the stream does not begin where it should"));
    const uint32_t serial = first->serial;
    auto codec = codec_of(*first);
    if (!codec) return std::unexpected(codec.error());
    auto headers = read_headers(file, serial, codec->header_packets);
    if (!headers) return std::unexpected(headers.error());

    // A reference, so the edited packet is the one write_packets lays out below. Index 1 exists
    // because both codecs have at least two header packets.
    std::vector<uint8_t>& comment_packet = headers->packets[1];
    if (!bytes::starts_with(comment_packet, codec->comment_magic))
        return std::unexpected(TagWriteError::damaged("the second packet is not the comment header"));
    auto comments = VorbisComments::parse(std::span(comment_packet).subspan(codec->comment_magic.size()));
    if (!comments) return std::unexpected(comments.error());
    comments->apply_edit(edit, true);
    // The buffer can be reused here since parse has copied the vendor and the comments into
    // strings of its own.
    comment_packet.clear();
    bytes::append(comment_packet, codec->comment_magic);
    bytes::append(comment_packet, comments->to_bytes());
    // parse ignores what follows the last comment and to_bytes writes no framing bit, so Vorbis
    // needs it added again.
    if (codec->framing_bit) comment_packet.push_back(1);

    std::vector<uint8_t> out;
    out.reserve(file.size() + comment_packet.size() + 4096);
    const auto& packets = headers->packets;
    // The first packet gets a page to itself, and the other headers start on a new page numbered
    // after it.
    uint32_t pages = write_packets(out, std::span(packets).first(1), serial, 0, true);
    pages += write_packets(out, std::span(packets).subspan(1), serial, pages, false);
    // Unsigned wrap-around is intended: going from 3 header pages to 2 gives 0xFFFFFFFF, and
    // adding that to sequence 3 gives 2.
    const uint32_t shift = pages - static_cast<uint32_t>(headers->pages);

    bool audio = false;
    for (size_t at = headers->end; at < file.size();) {
        auto page = page_at(file, at);
        if (!page) return std::unexpected(page.error());
        at += page->bytes.size();
        const size_t start = out.size();
        bytes::append(out, page->bytes);
        // Pages with another serial are copied as they are and do not count as audio of this
        // stream.
        if (page->serial != serial) continue;
        audio = true;
        if (shift == 0) continue;
        bytes::store_le32(out.data() + start + kSequenceAt, page->sequence + shift);
        seal_page(std::span(out).subspan(start));
    }
    if (!audio) return std::unexpected(TagWriteError::no_audio());
    return out;
}

}  // namespace kwz::tagwrite::ogg
