#pragma once
// Hand-made MP4 files for tests: boxes, a minimal movie around chosen sample tables, and
// fragments. The layout is always ftyp (16 bytes), mdat, then moov, so sample data starts at
// kDataStart.
#include <bit>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "id3_builder.h"  // append, for tables of millions of entries

namespace kwz::demux::testing {

using Bytes = std::vector<uint8_t>;

inline Bytes be(uint64_t value, int width) {
    Bytes out(width);
    for (int i = 0; i < width; ++i) out[i] = uint8_t(value >> (8 * (width - 1 - i)));
    return out;
}
inline Bytes be16(uint32_t v) { return be(v, 2); }
inline Bytes be32(uint64_t v) { return be(v, 4); }
inline Bytes be64(uint64_t v) { return be(v, 8); }
inline Bytes text(std::string_view s) { return {s.begin(), s.end()}; }

inline Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}
inline Bytes cat(const std::vector<Bytes>& parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// `type` is four bytes, e.g. "moov" or "\xA9nam".
inline Bytes box(std::string_view type, const Bytes& payload) {
    Bytes out = be32(8 + payload.size());
    for (size_t i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(type[i]));
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}
inline Bytes full_box(std::string_view type, uint8_t version, uint32_t flags, const Bytes& body) {
    return box(type, cat({Bytes{version}, be(flags, 3), body}));
}

inline constexpr uint64_t kDataStart = 24;  // after ftyp (16) and the mdat header (8)

struct TrackSpec {
    uint32_t id = 1;
    std::string handler = "vide";
    std::string entry = "avc1";
    uint32_t timescale = 1000;
    Bytes entry_children;  // boxes inside the sample entry (avcC, esds...)
    uint16_t entry_version = 0;  // audio entries only
    double v2_rate = 48000;      // the rate of a version-2 audio entry
    std::optional<std::vector<uint32_t>> sizes;  // absent: no stsz at all, unless fixed_size
    std::optional<std::pair<uint32_t, uint32_t>> fixed_size;  // stsz of one size: size, count
    std::vector<uint64_t> chunk_offsets;
    bool co64 = false;
    std::vector<std::pair<uint32_t, uint32_t>> stsc;  // first chunk, samples per chunk
    std::vector<std::pair<uint32_t, uint32_t>> stts;  // count, delta
    std::optional<std::vector<std::pair<uint32_t, int32_t>>> ctts;
    std::optional<std::vector<uint32_t>> stss;
    Bytes edts;  // a whole edts box, or nothing
    uint16_t language = 0x55C4;
    uint32_t mdhd_duration = 0;
};

// 2 channels at 48 kHz. Version 2 (QuickTime's) keeps fixed values in the old fields, as its
// writers do, and the rate and channel count in its extension.
inline Bytes sound_description(uint16_t version, double v2_rate) {
    if (version != 2) return cat({be16(version), Bytes(6), be16(2), Bytes(6), be32(48000u << 16), Bytes(version == 1 ? 16 : 0)});
    return cat({be16(2), Bytes(6), be16(3), be16(16), be16(0xFFFE), be16(0), be32(0x10000), be32(72),
                be64(std::bit_cast<uint64_t>(v2_rate)), be32(2), be32(0x7F000000), be32(16), Bytes(12)});
}

inline Bytes sample_entry(const TrackSpec& t) {
    Bytes body(8, 0);
    body[7] = 1;  // data reference index
    if (t.handler == "vide") body = cat({body, Bytes(16), be16(64), be16(48), Bytes(50)});
    else if (t.handler == "soun") body = cat({body, sound_description(t.entry_version, t.v2_rate)});
    return box(t.entry, cat({body, t.entry_children}));
}

inline Bytes sample_table(const TrackSpec& t) {
    std::vector<Bytes> boxes = {full_box("stsd", 0, 0, cat({be32(1), sample_entry(t)}))};
    if (t.fixed_size) boxes.push_back(full_box("stsz", 0, 0, cat({be32(t.fixed_size->first), be32(t.fixed_size->second)})));
    if (t.sizes) {
        Bytes sizes = cat({be32(0), be32(t.sizes->size())});
        sizes.reserve(sizes.size() + 4 * t.sizes->size());
        for (uint32_t s : *t.sizes)
            for (int shift : {24, 16, 8, 0}) sizes.push_back(uint8_t(s >> shift));
        boxes.push_back(full_box("stsz", 0, 0, sizes));
    }
    if (!t.chunk_offsets.empty()) {
        Bytes offsets = be32(t.chunk_offsets.size());
        for (uint64_t o : t.chunk_offsets) append(offsets, t.co64 ? be64(o) : be32(o));
        boxes.push_back(full_box(t.co64 ? "co64" : "stco", 0, 0, offsets));
    }
    if (!t.stsc.empty()) {
        Bytes entries = be32(t.stsc.size());
        for (auto [first, per] : t.stsc) entries = cat({entries, be32(first), be32(per), be32(1)});
        boxes.push_back(full_box("stsc", 0, 0, entries));
    }
    if (!t.stts.empty()) {
        Bytes entries = be32(t.stts.size());
        for (auto [count, delta] : t.stts) entries = cat({entries, be32(count), be32(delta)});
        boxes.push_back(full_box("stts", 0, 0, entries));
    }
    if (t.ctts) {
        Bytes entries = be32(t.ctts->size());
        for (auto [count, offset] : *t.ctts) entries = cat({entries, be32(count), be32(uint32_t(offset))});
        boxes.push_back(full_box("ctts", 0, 0, entries));
    }
    if (t.stss) {
        Bytes entries = be32(t.stss->size());
        for (uint32_t n : *t.stss) entries = cat({entries, be32(n)});
        boxes.push_back(full_box("stss", 0, 0, entries));
    }
    return box("stbl", cat(boxes));
}

inline Bytes trak(const TrackSpec& t) {
    const Bytes tkhd = full_box("tkhd", 0, 3, cat({be32(0), be32(0), be32(t.id), Bytes(68)}));
    const Bytes mdhd = full_box("mdhd", 0, 0, cat({be32(0), be32(0), be32(t.timescale), be32(t.mdhd_duration), be16(t.language), be16(0)}));
    const Bytes hdlr = full_box("hdlr", 0, 0, cat({be32(0), text(t.handler), Bytes(12), Bytes{0}}));
    const Bytes minf = box("minf", sample_table(t));
    return box("trak", cat({tkhd, t.edts, box("mdia", cat({mdhd, hdlr, minf}))}));
}

inline Bytes mvhd(uint32_t timescale, uint32_t duration) {
    return full_box("mvhd", 0, 0, cat({be32(0), be32(0), be32(timescale), be32(duration), Bytes(80)}));
}

inline Bytes ftyp() { return box("ftyp", cat({text("isom"), be32(0)})); }

// ftyp, an mdat holding `data`, then the moov made of `moov_children`.
inline Bytes mp4_file(const Bytes& data, const std::vector<Bytes>& moov_children) {
    return cat({ftyp(), box("mdat", data), box("moov", cat(moov_children))});
}

// A plain video track of `count` samples of `size` bytes each, one per chunk, back to back
// from `offset`, 100 ticks apart.
inline TrackSpec simple_track(uint32_t id, uint32_t count, uint32_t size, uint64_t offset) {
    TrackSpec t;
    t.id = id;
    t.sizes = std::vector<uint32_t>(count, size);
    for (uint32_t i = 0; i < count; ++i) t.chunk_offsets.push_back(offset + uint64_t{i} * size);
    t.stsc = {{1, 1}};
    t.stts = {{count, 100}};
    return t;
}

}  // namespace kwz::demux::testing
