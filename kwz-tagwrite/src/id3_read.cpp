/*
 * Reads an ID3v2.2, 2.3 or 2.4 tag into frames of the ID3v2.4 form. The header is checked first,
 * then the end of the tag is found, and only then is the body walked frame by frame. Versions
 * differ in the length of names and sizes, in how sizes are coded and in where unsynchronisation
 * applies, so the version steers each of these steps. Frames that have no usable ID3v2.4 form are
 * skipped, while a broken structure fails the whole read.
 */
#include <algorithm>
#include <array>
#include <optional>

#include "kwz-demux/src/id3.h"
#include "kwz-tagwrite/src/bytes.h"
#include "kwz-tagwrite/src/id3.h"
#include "kwz-tagwrite/src/id3_frames.h"

namespace kwz::tagwrite::id3 {
namespace {

// This and the next two are bits of the tag header's flags byte; the footer bit counts only in
// version 4, the extended header bit from version 3 on.
constexpr uint8_t kUnsynchronised = 0x80;
constexpr uint8_t kExtendedHeader = 0x40;
constexpr uint8_t kFooter = 0x10;
constexpr uint16_t kFrameUnsynchronised = 0x0002;

struct V22Name {
    std::string_view old_id;
    std::string_view new_id;
};
// The ID3v2.2 frames that are kept, with their ID3v2.4 names; PIC is converted apart.
constexpr std::array<V22Name, 23> kV22Names{{
    {"TT1", "TIT1"}, {"TT2", "TIT2"}, {"TT3", "TIT3"}, {"TP1", "TPE1"}, {"TP2", "TPE2"}, {"TP3", "TPE3"},
    {"TPA", "TPOS"}, {"TPB", "TPUB"}, {"TAL", "TALB"}, {"TRK", "TRCK"}, {"TCO", "TCON"}, {"TCM", "TCOM"},
    {"TCR", "TCOP"}, {"TCP", "TCMP"}, {"TEN", "TENC"}, {"TBP", "TBPM"}, {"TKE", "TKEY"}, {"TLE", "TLEN"},
    {"TXX", "TXXX"}, {"COM", "COMM"}, {"ULT", "USLT"}, {"WXX", "WXXX"}, {"TYE", "TYER"},
}};

bool is_id_byte(uint8_t b) { return (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9'); }

// PIC (three-letter image format) as APIC (MIME type); none when too short to hold one.
std::optional<Frame> converted_picture(std::span<const uint8_t> data) {
    // The four bytes are the text encoding and the three-letter format. What follows, from the
    // picture type to the image data, has the same layout in APIC and is copied unchanged. A
    // format other than PNG is labelled as JPEG.
    if (data.size() < 4) return std::nullopt;
    Frame frame{frame_id("APIC"), 0, {data[0]}};
    bytes::append(frame.data, bytes::starts_with(data.subspan(1), "PNG") ? "image/png" : "image/jpeg");
    frame.data.push_back(0);
    bytes::append(frame.data, data.subspan(4));
    return frame;
}

// The id must hold at least three bytes. Nothing is returned for a name outside the table, and
// read_frames then leaves the frame out.
std::optional<Frame> v22_frame(std::span<const uint8_t> id, std::span<const uint8_t> data) {
    const std::string_view name(reinterpret_cast<const char*>(id.data()), 3);
    if (name == "PIC") return converted_picture(data);
    for (const auto& [old_id, new_id] : kV22Names)
        if (old_id == name) return Frame{frame_id(new_id), 0, {data.begin(), data.end()}};
    return std::nullopt;
}

// Where the frames start in the body: behind the extended header, when there is one.
Result<size_t> frames_start(std::span<const uint8_t> body, uint8_t version, uint8_t flags) {
    if (version < 3 || !(flags & kExtendedHeader)) return 0;
    if (body.size() < 4) return std::unexpected(TagWriteError::damaged("the extended header is cut short"));
    // Version 4 stores a syncsafe length that counts its own four bytes; version 3 stores a plain
    // one that does not, so a stored 6 means 10 bytes to skip. A length beyond the body is cut to
    // its end, which yields no frames.
    const uint64_t length = version == 4 ? bytes::syncsafe(body.data()) : uint64_t{bytes::be32(body.data())} + 4;
    return static_cast<size_t>(std::min<uint64_t>(length, body.size()));
}

Result<std::vector<Frame>> read_frames(std::span<const uint8_t> body, uint8_t version, uint8_t tag_flags) {
    auto at = frames_start(body, version, tag_flags);
    if (!at) return std::unexpected(at.error());
    const size_t header = version == 2 ? 6 : 10;
    const size_t id_length = version == 2 ? 3 : 4;
    std::vector<Frame> frames;
    // The position never passes the end of the body, as the start is capped and each size is
    // checked below; without that the unsigned subtraction would wrap.
    for (size_t pos = *at; body.size() - pos >= header;) {
        const uint8_t* h = body.data() + pos;
        if (h[0] == 0) break;  // padding
        if (!std::all_of(h, h + id_length, is_id_byte))
            return std::unexpected(TagWriteError::damaged("a frame has a name that is not one"));
        // Reading a version 3 size as syncsafe, or the reverse, would go unnoticed up to 127 bytes
        // and lose the frame boundaries above that.
        const uint64_t size = version == 2 ? bytes::be24(h + 3) : version == 3 ? bytes::be32(h + 4) : bytes::syncsafe(h + 4);
        if (size > body.size() - pos - header) return std::unexpected(TagWriteError::damaged("a frame is cut short"));
        const auto data = body.subspan(pos + header, static_cast<size_t>(size));
        // Advanced before the frame is judged, so that each continue below moves on to the next
        // frame.
        pos += header + static_cast<size_t>(size);
        if (version == 2) {
            if (auto frame = v22_frame({h, 3}, data)) frames.push_back(std::move(*frame));
            continue;
        }
        uint16_t flags = static_cast<uint16_t>(bytes::be16(h + 8));
        Frame frame{bytes::be32(h), 0, {}};
        if (version == 3) {
            if (h[9] & 0xE0) continue;  // compressed, encrypted or grouped
            // The three status bits sit one place lower in version 4: 0x8000 becomes 0x4000. The
            // other bits are cleared.
            frame.flags = static_cast<uint16_t>((flags >> 1) & 0x7000);
            frame.data.assign(data.begin(), data.end());
        } else if (tag_flags & kUnsynchronised) {
            // The data is stored with unsynchronisation undone, so the flag that announces it has
            // to go too.
            frame.flags = static_cast<uint16_t>(flags & ~kFrameUnsynchronised);
            frame.data = demux::id3::remove_unsynchronisation(data);
        } else {
            frame.flags = flags;
            frame.data.assign(data.begin(), data.end());
        }
        frames.push_back(std::move(frame));
    }
    return frames;
}

}  // namespace

// The size sits in bytes 6 to 9, seven bits in each: 0, 0, 2, 1 means 257, so the tag ends at 267,
// or at 277 with a footer.
Result<size_t> tag_end(std::span<const uint8_t> file, bool footer) {
    const uint64_t end = 10 + uint64_t{bytes::syncsafe(file.data() + 6)} + (footer ? 10 : 0);
    if (end > file.size()) return std::unexpected(TagWriteError::damaged("the ID3 tag is cut short"));
    return static_cast<size_t>(end);
}

Result<ExistingTag> read_tag(std::span<const uint8_t> file) {
    // Without a tag the audio starts at 0 and the frame list is empty, which is not an error.
    if (!bytes::starts_with(file, "ID3")) return ExistingTag{};
    if (file.size() < 10) return std::unexpected(TagWriteError::damaged("the ID3 tag is cut short"));
    const uint8_t version = file[3];
    const uint8_t flags = file[5];
    // A syncsafe byte has its top bit clear, so a set one means the size cannot be read.
    if (version < 2 || version > 4 || ((file[6] | file[7] | file[8] | file[9]) & 0x80))
        return std::unexpected(TagWriteError::cannot_edit("an ID3 tag of a version this writer does not know"));
    auto audio_start = tag_end(file, version == 4 && (flags & kFooter));
    if (!audio_start) return std::unexpected(audio_start.error());

    // Fits in the file because tag_end has checked the same size; a footer stays outside the body.
    std::span<const uint8_t> body = file.subspan(10, bytes::syncsafe(file.data() + 6));
    // Declared out here because the body may become a view of it and must stay valid until the
    // frames are copied out.
    std::vector<uint8_t> resynchronised;
    // Before version 4 unsynchronisation covers the whole body, frame headers included, so it is
    // undone before any frame size is read.
    if (version < 4 && (flags & kUnsynchronised)) {
        resynchronised = demux::id3::remove_unsynchronisation(body);
        body = resynchronised;
    }
    auto frames = read_frames(body, version, flags);
    if (!frames) return std::unexpected(frames.error());
    return ExistingTag{std::move(*frames), *audio_start};
}

}  // namespace kwz::tagwrite::id3
