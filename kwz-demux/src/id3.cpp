/*
 * Turns ID3 tag bytes into fields of the shared tag record. For ID3v2, the reader first strips the
 * footer, unsynchronisation and extended header, then walks the frames; each frame's data is
 * unwrapped according to its format flags and sent to a field by its id. Pictures are only
 * collected during the walk and settled once it ends. ID3v1 is read from fixed offsets instead,
 * sharing the genre table and the field filling. Missing or damaged values become empty optionals,
 * so one bad frame need not cost the others.
 */
#include "kwz-demux/src/id3.h"

#include <array>
#include <cstring>

#include "kwz-core/src/text.h"
#include "kwz-demux/src/io.h"
#include "kwz-demux/src/picture.h"

namespace kwz::demux::id3 {

namespace {

using core::trim_unicode;

// The position is the genre number (17 is "Rock"), so entries must keep their order. A removed
// entry would still compile: the array would be filled up with an empty name at the end.
constexpr std::array<std::string_view, 192> kGenres = {
    "Blues", "Classic Rock", "Country", "Dance", "Disco", "Funk", "Grunge", "Hip-Hop", "Jazz", "Metal",
    "New Age", "Oldies", "Other", "Pop", "R&B", "Rap", "Reggae", "Rock", "Techno", "Industrial",
    "Alternative", "Ska", "Death Metal", "Pranks", "Soundtrack", "Euro-Techno", "Ambient", "Trip-Hop", "Vocal",
    "Jazz+Funk", "Fusion", "Trance", "Classical", "Instrumental", "Acid", "House", "Game", "Sound Clip",
    "Gospel", "Noise", "Alternative Rock", "Bass", "Soul", "Punk", "Space", "Meditative", "Instrumental Pop",
    "Instrumental Rock", "Ethnic", "Gothic", "Darkwave", "Techno-Industrial", "Electronic", "Pop-Folk",
    "Eurodance", "Dream", "Southern Rock", "Comedy", "Cult", "Gangsta", "Top 40", "Christian Rap", "Pop/Funk",
    "Jungle", "Native American", "Cabaret", "New Wave", "Psychedelic", "Rave", "Showtunes", "Trailer", "Lo-Fi",
    "Tribal", "Acid Punk", "Acid Jazz", "Polka", "Retro", "Musical", "Rock & Roll", "Hard Rock", "Folk",
    "Folk-Rock", "National Folk", "Swing", "Fast Fusion", "Bebop", "Latin", "Revival", "Celtic", "Bluegrass",
    "Avantgarde", "Gothic Rock", "Progressive Rock", "Psychedelic Rock", "Symphonic Rock", "Slow Rock",
    "Big Band", "Chorus", "Easy Listening", "Acoustic", "Humour", "Speech", "Chanson", "Opera",
    "Chamber Music", "Sonata", "Symphony", "Booty Bass", "Primus", "Porn Groove", "Satire", "Slow Jam", "Club",
    "Tango", "Samba", "Folklore", "Ballad", "Power Ballad", "Rhythmic Soul", "Freestyle", "Duet", "Punk Rock",
    "Drum Solo", "A cappella", "Euro-House", "Dance Hall", "Goa", "Drum & Bass", "Club-House", "Hardcore",
    "Terror", "Indie", "BritPop", "Negerpunk", "Polsk Punk", "Beat", "Christian Gangsta Rap", "Heavy Metal",
    "Black Metal", "Crossover", "Contemporary Christian", "Christian Rock", "Merengue", "Salsa",
    "Thrash Metal", "Anime", "JPop", "Synthpop", "Abstract", "Art Rock", "Baroque", "Bhangra", "Big Beat",
    "Breakbeat", "Chillout", "Downtempo", "Dub", "EBM", "Eclectic", "Electro", "Electroclash", "Emo",
    "Experimental", "Garage", "Global", "IDM", "Illbient", "Industro-Goth", "Jam Band", "Krautrock",
    "Leftfield", "Lounge", "Math Rock", "New Romantic", "Nu-Breakz", "Post-Punk", "Post-Rock", "Psytrance",
    "Shoegaze", "Space Rock", "Trop Rock", "World Music", "Neoclassical", "Audiobook", "Audio Theatre",
    "Neue Deutsche Welle", "Podcast", "Indie Rock", "G-Funk", "Dubstep", "Garage Rock", "Psybient",
};

// Joins four groups of 7 bits into a 28-bit number: 00 00 02 01 gives 2 * 128 + 1 = 257. The top
// bit of each byte is dropped, not checked, so a caller that wants to refuse such bytes must test
// them first.
uint32_t syncsafe(const uint8_t* p) {
    return uint32_t(p[0] & 0x7F) << 21 | uint32_t(p[1] & 0x7F) << 14 | uint32_t(p[2] & 0x7F) << 7 | (p[3] & 0x7F);
}

// Several frame ids share one target, which lets the reader ignore the spelling differences
// between tag versions.
enum class Target { None, Title, Artist, Album, AlbumArtist, Track, Disc, Year, Genre, Extended, Picture };

// Looks up the whole id in a table that holds the three-letter ids of version 2.2 beside the
// four-letter ones. An id that is not listed gives None, and its frame is ignored.
Target target_of(std::string_view id) {
    struct Row {
        std::string_view id;
        Target target;
    };
    static constexpr Row kRows[] = {
        {"TIT2", Target::Title},  {"TT2", Target::Title},      {"TPE1", Target::Artist},  {"TP1", Target::Artist},
        {"TALB", Target::Album},  {"TAL", Target::Album},      {"TPE2", Target::AlbumArtist},
        {"TP2", Target::AlbumArtist}, {"TRCK", Target::Track}, {"TRK", Target::Track},    {"TPOS", Target::Disc},
        {"TPA", Target::Disc},    {"TDRC", Target::Year},      {"TYER", Target::Year},    {"TDRL", Target::Year},
        {"TYE", Target::Year},    {"TCON", Target::Genre},     {"TCO", Target::Genre},    {"TXXX", Target::Extended},
        {"COMM", Target::Extended}, {"TXX", Target::Extended}, {"COM", Target::Extended}, {"APIC", Target::Picture},
        {"PIC", Target::Picture},
    };
    for (const auto& row : kRows)
        if (row.id == id) return row.target;
    return Target::None;
}

// A genre text that is a bare number names a table entry ("17", "+17"); 192 and above name none.
std::optional<std::string> genre_from_plain(std::string_view text) {
    if (auto index = tags::parse_u32(text)) {
        // A number beyond the table gives no genre at all, rather than its digits as a name.
        if (auto name = genre_name(*index)) return std::string(*name);
        return std::nullopt;
    }
    return std::string(text);
}

// "(17)" gives the table name, "(17)Rock n Roll" the text after it, anything else is plain.
std::optional<std::string> genre_from_text(std::string_view text) {
    text = trim_unicode(text);
    if (text.starts_with('(')) {
        const size_t close = text.find(')');
        if (close != std::string_view::npos) {
            // The parenthesis found is at index 1 or later, so the length cannot wrap below zero.
            const std::string_view inside = text.substr(1, close - 1);
            if (tags::parse_u32(inside)) {
                const std::string_view rest = trim_unicode(text.substr(close + 1));
                // The text after the parenthesis wins over the number, and may itself be a number:
                // "(17)18" gives entry 18, "Techno".
                if (!rest.empty()) return genre_from_plain(rest);
                return genre_from_plain(inside);
            }
        }
    }
    return genre_from_plain(text);
}

// The bytes after one encoded, NUL-terminated text.
std::span<const uint8_t> skip_text(uint8_t encoding, std::span<const uint8_t> bytes) {
    // The text has to be decoded to find its end, since the width of the terminator depends on the
    // encoding.
    return bytes.subspan(tags::decode_text(encoding, bytes).consumed);
}

// The data is an encoding byte, a description and a value, both texts in that one encoding. The
// description serves as the field's name, so the two are passed on together.
void read_extended(std::string_view id, std::span<const uint8_t> data, Tags& tags) {
    if (data.empty()) return;
    const uint8_t encoding = data[0];
    auto rest = data.subspan(1);
    // Comment frames carry a 3-byte language code before the description, which user text frames
    // do not have. When fewer than 3 bytes are left, both texts are decoded from an empty span.
    if (id.starts_with("COM")) rest = rest.size() >= 3 ? rest.subspan(3) : std::span<const uint8_t>{};
    const auto description = tags::decode_text(encoding, rest);
    const auto value = tags::decode_text(encoding, rest.subspan(description.consumed));
    tags.apply_extended_field(description.text, value.text);
}

// Both layouts start with the encoding byte and end with picture type, description and image. Only
// the format in between differs: three letters in "PIC", a NUL-terminated MIME type in the newer
// frame. The shared tail is therefore parsed once, from `rest`.
std::optional<FlacPicture> read_picture(std::string_view id, std::span<const uint8_t> data) {
    FlacPicture picture;
    std::span<const uint8_t> rest;
    if (id == "PIC") {
        if (data.size() < 4) return std::nullopt;
        // Any format code other than PNG is taken as JPEG.
        picture.mime = std::memcmp(&data[1], "PNG", 3) == 0 ? "image/png" : "image/jpeg";
        rest = data.subspan(4);
    } else {
        if (data.empty()) return std::nullopt;
        const auto mime = data.subspan(1);
        size_t end = 0;
        while (end < mime.size() && mime[end] != 0) ++end;
        if (end + 1 >= mime.size()) return std::nullopt;  // no terminator, or nothing after it
        picture.mime = core::ascii_lower(core::utf8_lossy(mime.first(end)));
        // An absent type or a bare "jpg" is replaced by a proper MIME type.
        if (picture.mime.empty() || picture.mime == "jpg") picture.mime = "image/jpeg";
        rest = mime.subspan(end + 1);
    }
    if (rest.empty()) return std::nullopt;
    picture.picture_type = rest[0];
    // The encoding byte at the very start applies to this description, not to the MIME type.
    const auto image = skip_text(data[0], rest.subspan(1));
    // An oversized image is dropped whole, before it is copied.
    if (image.empty() || image.size() > kMaxPictureBytes) return std::nullopt;
    picture.data.assign(image.begin(), image.end());
    return picture;
}

void read_frame(std::string_view id, std::span<const uint8_t> data, Tags& tags, CoverChoice& pictures) {
    switch (target_of(id)) {
        case Target::None: return;
        case Target::Title: return tags::fill(tags.title, text_frame_value(data));
        case Target::Artist: return tags::fill(tags.artist, text_frame_value(data));
        case Target::Album: return tags::fill(tags.album, text_frame_value(data));
        case Target::AlbumArtist: return tags::fill(tags.album_artist, text_frame_value(data));
        case Target::Track:
        // One text supplies both a number and a total, so track and disc share this code and
        // differ only in the pair of fields they fill.
        case Target::Disc: {
            const auto value = text_frame_value(data);
            if (!value) return;
            const auto pair = tags::parse_number_pair(*value);
            const bool track = target_of(id) == Target::Track;
            tags::fill(track ? tags.track_no : tags.disc_no, pair.number);
            tags::fill(track ? tags.track_total : tags.disc_total, pair.total);
            return;
        }
        case Target::Year:
            if (const auto value = text_frame_value(data)) tags::fill(tags.year, tags::parse_year(*value));
            return;
        case Target::Genre:
            // A genre that is already set is kept, and the frame is not even decoded.
            if (tags.genre) return;
            if (const auto value = text_frame_value(data)) tags::fill(tags.genre, genre_from_text(*value));
            return;
        case Target::Extended: return read_extended(id, data, tags);
        case Target::Picture:
            // The picture is only a candidate here; the choice waits until the whole tag has been
            // walked.
            if (auto picture = read_picture(id, data)) pictures.offer(std::move(*picture));
            return;
    }
}

// Sizes in bytes: 6 and 3 for version 2.2, 10 and 4 for the later ones.
struct FrameLayout {
    size_t header_len;
    size_t id_len;
};

// The frame's data after the version's format flags are applied, or none when the frame
// is to be skipped.
std::optional<std::vector<uint8_t>> frame_data(uint8_t version, uint8_t format, std::span<const uint8_t> raw) {
    if (version == 3 && format >= 0x20) return std::nullopt;  // compressed, encrypted or grouped
    // Before version 2.4, unsynchronisation covers the tag as a whole and `read_v2` has already
    // undone it, so the bytes are copied as they are.
    if (version != 4) return std::vector<uint8_t>(raw.begin(), raw.end());
    if (format & 0x0C) return std::nullopt;  // compressed or encrypted
    // A grouped frame carries its group byte ahead of the data.
    if ((format & 0x40) && !raw.empty()) raw = raw.subspan(1);
    // Version 2.4 marks unsynchronisation on each frame, so it is undone here, after the group
    // byte is gone.
    std::vector<uint8_t> data = (format & 0x02) ? remove_unsynchronisation(raw) : std::vector<uint8_t>(raw.begin(), raw.end());
    // This flag announces a 4-byte data length ahead of the content. Left in place, its first byte
    // would be read as the text encoding.
    if ((format & 0x01) && data.size() > 3) data.erase(data.begin(), data.begin() + 4);
    return data;
}

}  // namespace

// The size field leaves out the header and footer, so both are added: size bytes 00 00 02 01 give
// 10 + 257 = 267, or 277 with a footer. A size byte with its top bit set is no valid syncsafe
// number, and the header is refused.
std::optional<uint64_t> v2_tag_size(std::span<const uint8_t> h) {
    if (h.size() < 10 || std::memcmp(h.data(), "ID3", 3) != 0 || h[3] == 0xFF || h[4] == 0xFF) return std::nullopt;
    if ((h[6] | h[7] | h[8] | h[9]) & 0x80) return std::nullopt;
    const bool footer = h[3] >= 4 && (h[5] & 0x10) != 0;
    return 10 + uint64_t{syncsafe(&h[6])} + (footer ? 10 : 0);
}

std::optional<std::string_view> genre_name(uint32_t index) {
    if (index >= kGenres.size()) return std::nullopt;
    return kGenres[index];
}

std::vector<uint8_t> remove_unsynchronisation(std::span<const uint8_t> bytes) {
    std::vector<uint8_t> out;
    out.reserve(bytes.size());
    for (size_t i = 0; i < bytes.size(); ++i) {
        out.push_back(bytes[i]);
        // Only one zero is skipped per 0xFF, so FF 00 00 becomes FF 00. A 0xFF at the very end is
        // kept without looking past the input.
        if (bytes[i] == 0xFF && i + 1 < bytes.size() && bytes[i + 1] == 0x00) ++i;
    }
    return out;
}

std::optional<std::string> text_frame_value(std::span<const uint8_t> data) {
    if (data.empty()) return std::nullopt;
    const auto decoded = tags::decode_text(data[0], data.subspan(1));
    const auto text = trim_unicode(decoded.text);
    if (text.empty()) return std::nullopt;
    return std::string(text);
}

std::optional<std::string> latin1_field(std::span<const uint8_t> bytes, size_t start, size_t end) {
    std::string text;
    // An ISO-8859-1 byte equals its Unicode code point, so each one is appended directly: 0xE9
    // becomes U+00E9.
    for (size_t i = start; i < end && i < bytes.size() && bytes[i] != 0; ++i) core::append_utf8(text, bytes[i]);
    const auto trimmed = trim_unicode(text);
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
}

// The caller passes the complete tag; the "ID3" mark is not tested again, only that ten header
// bytes exist.
void read_v2(std::span<const uint8_t> tag, Tags& tags) {
    if (tag.size() < 10) return;
    const uint8_t version = tag[3];
    const uint8_t flags = tag[5];
    std::span<const uint8_t> body = tag.subspan(10);
    // The footer is cut off first, so that no frame can claim its 10 bytes as data.
    if (version == 4 && (flags & 0x10)) body = body.size() > 10 ? body.first(body.size() - 10) : body.first(0);
    // Declared outside the block because `body` may point into it for the rest of the function.
    std::vector<uint8_t> unsynchronised;
    // This must come before any size is read, since the sizes below are applied to the restored
    // bytes.
    if (version < 4 && (flags & 0x80)) {
        unsynchronised = remove_unsynchronisation(body);
        body = unsynchronised;
    }
    if (version >= 3 && (flags & 0x40)) {
        uint64_t extended = version == 4 ? 0 : 4;
        // The version 2.4 size counts its own four bytes, the older one does not: a stored 6 skips
        // 6 bytes in 2.4 but 10 in 2.3.
        if (body.size() >= 4) extended = version == 4 ? syncsafe(body.data()) : uint64_t{load_be32(body.data())} + 4;
        // A size beyond the body is cut to its length, which leaves no frames to read.
        body = body.subspan(std::min<uint64_t>(extended, body.size()));
    }

    const FrameLayout layout = version == 2 ? FrameLayout{6, 3} : FrameLayout{10, 4};
    CoverChoice pictures;
    // A zero where an id should start marks the padding after the last frame.
    while (body.size() >= layout.header_len && body[0] != 0) {
        const uint8_t* h = body.data();
        uint64_t size = 0;
        // The same bytes mean different sizes by version: 00 00 02 01 is 257 in version 2.4 but
        // 513 in 2.3.
        if (version == 2) size = uint32_t(h[3]) << 16 | uint32_t(h[4]) << 8 | h[5];
        else if (version == 4) size = syncsafe(h + 4);
        else size = load_be32(h + 4);
        // A frame reaching past the body ends the walk, because no later frame start can be found;
        // fields already read stay. The loop condition keeps the subtraction from wrapping.
        if (size > body.size() - layout.header_len) break;
        const auto raw = body.subspan(layout.header_len, size);
        const uint8_t format = version == 2 ? 0 : h[9];
        // Every id read is ASCII, so the raw bytes are compared as they are.
        const std::string_view id(reinterpret_cast<const char*>(h), layout.id_len);
        // The position moves on before the frame is judged, so a skipped or empty frame cannot
        // stall the loop.
        body = body.subspan(layout.header_len + size);
        if (auto data = frame_data(version, format, raw)) read_frame(id, *data, tags, pictures);
    }
    pictures.settle(tags);
}

void read_v1(std::span<const uint8_t> bytes, Tags& tags) {
    if (bytes.size() < 128 || std::memcmp(bytes.data(), "TAG", 3) != 0) return;
    tags::fill(tags.title, latin1_field(bytes, 3, 33));
    tags::fill(tags.artist, latin1_field(bytes, 33, 63));
    tags::fill(tags.album, latin1_field(bytes, 63, 93));
    if (const auto year = latin1_field(bytes, 93, 97)) tags::fill(tags.year, tags::parse_year(*year));
    // A zero followed by a nonzero byte at the end of the comment field marks a track number: 00
    // 07 gives track 7. Otherwise both bytes belong to the comment, which is not read.
    if (bytes[125] == 0 && bytes[126] != 0) tags::fill(tags.track_no, std::optional<uint32_t>(bytes[126]));
    if (const auto name = genre_name(bytes[127])) tags::fill(tags.genre, std::optional<std::string>(*name));
}

}  // namespace kwz::demux::id3
