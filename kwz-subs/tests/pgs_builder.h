/*
 * Assembles PGS segments byte by byte, so that decoder tests can state their input as sizes,
 * placements and colours. The builders for compositions, palettes and objects each fill a payload
 * and pass it to one function that adds the type and length header. The results are plain byte
 * vectors, which join strings together into a packet. Nothing is validated, so tests can also
 * build or patch malformed data.
 */
#pragma once
// Builds PGS segments for tests.
#include <cstdint>
#include <optional>
#include <vector>

namespace kwz::subs::pgs_test {

using Bytes = std::vector<uint8_t>;

// Big-endian, as PGS stores its numbers: 0x0102 becomes 01 02. Bits above the low 16 are dropped.
inline void put16(Bytes& b, uint32_t v) {
    b.push_back(static_cast<uint8_t>(v >> 8));
    b.push_back(static_cast<uint8_t>(v));
}

// Byte-wise appends: g++ 12 warns wrongly about range inserts into these small vectors.
inline void append(Bytes& b, const Bytes& more) {
    for (uint8_t v : more) b.push_back(v);
}

inline Bytes segment(uint8_t type, const Bytes& payload) {
    Bytes b;
    b.push_back(type);
    put16(b, static_cast<uint32_t>(payload.size()));
    append(b, payload);
    return b;
}

struct Crop {
    uint32_t x, y, width, height;
};

struct Placement {
    uint16_t object_id;
    uint32_t x, y;
    std::optional<Crop> crop;
};

// The default state 0x80 starts an epoch, which makes the decoder drop its stored objects and
// palettes. Pass 0 to draw with those sent earlier.
inline Bytes composition(uint32_t width, uint32_t height, const std::vector<Placement>& objects,
                         uint8_t palette_id = 0, uint8_t state = 0x80) {
    Bytes p;
    put16(p, width);
    put16(p, height);
    p.push_back(0x10);  // frame rate
    put16(p, 1);        // composition number
    p.push_back(state);
    p.push_back(0);  // palette update
    p.push_back(palette_id);
    p.push_back(static_cast<uint8_t>(objects.size()));
    for (const Placement& o : objects) {
        put16(p, o.object_id);
        p.push_back(0);  // window
        // The flag announces the four crop fields, so it must be set exactly when they are written
        // below.
        p.push_back(o.crop ? 0x80 : 0);
        put16(p, o.x);
        put16(p, o.y);
        if (o.crop) {
            put16(p, o.crop->x);
            put16(p, o.crop->y);
            put16(p, o.crop->width);
            put16(p, o.crop->height);
        }
    }
    return segment(0x16, p);
}

struct Entry {
    uint8_t index, y, cr, cb, alpha;
};

inline Bytes palette(uint8_t id, const std::vector<Entry>& entries) {
    Bytes p;
    p.push_back(id);
    p.push_back(0);
    for (const Entry& e : entries) append(p, {e.index, e.y, e.cr, e.cb, e.alpha});
    return segment(0x14, p);
}

// A first fragment (complete unless last is false).
inline Bytes object(uint16_t id, uint32_t width, uint32_t height, const Bytes& rle, bool last = true) {
    Bytes p;
    put16(p, id);
    p.push_back(0);  // version
    p.push_back(static_cast<uint8_t>(0x80 | (last ? 0x40 : 0)));
    // The length also counts the 4 bytes of width and height: 3 bytes of run data give 7, written
    // as 00 00 07.
    const uint32_t length = static_cast<uint32_t>(rle.size() + 4);
    append(p, {static_cast<uint8_t>(length >> 16), static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length)});
    put16(p, width);
    put16(p, height);
    append(p, rle);
    return segment(0x15, p);
}

// A continuation has neither length nor size fields; its run data follows the flag byte directly.
inline Bytes object_more(uint16_t id, const Bytes& rle, bool last) {
    Bytes p;
    put16(p, id);
    p.push_back(0);
    p.push_back(last ? 0x40 : 0);
    append(p, rle);
    return segment(0x15, p);
}

inline Bytes end_of_set() { return segment(0x80, {}); }

inline Bytes join(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) append(out, p);
    return out;
}

// White at index 1, half-transparent black at index 2.
inline Bytes grey_palette(uint8_t id = 0) { return palette(id, {{1, 235, 128, 128, 255}, {2, 16, 128, 128, 128}}); }

}  // namespace kwz::subs::pgs_test
