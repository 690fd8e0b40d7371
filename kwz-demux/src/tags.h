#pragma once
// The tag record every tag reader fills, with the text decoders and number parsers they share.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kwz::demux {

struct CoverArt {
    std::string mime;  // "image/jpeg", "image/png", ... as the tag reader settled it
    std::vector<uint8_t> data;
    friend bool operator==(const CoverArt&, const CoverArt&) = default;
};

// The longest tag text kept, in bytes.
inline constexpr size_t max_text_bytes = 65'535;

// While one file is read the first value found for a field wins (see tags::fill_text);
// texts are trimmed and never empty; `gapless` only turns from false to true.
struct Tags {
    std::optional<std::string> title;
    std::optional<std::string> artist;
    std::optional<std::string> album;
    std::optional<std::string> album_artist;
    std::optional<std::string> genre;
    std::optional<CoverArt> cover;
    std::optional<uint32_t> track_no;
    std::optional<uint32_t> track_total;
    std::optional<uint32_t> disc_no;
    std::optional<uint32_t> disc_total;
    std::optional<uint32_t> year;
    std::optional<float> track_loudness;  // LUFS
    std::optional<float> album_loudness;  // LUFS
    std::optional<float> track_peak;      // only values above 0
    std::optional<float> album_peak;
    bool gapless = false;

    // Cuts each text to at most max_text_bytes, between characters, as the library files
    // keep texts; nothing downstream then meets a text of megabytes.
    void bound_texts();

    // One free-form key and value (ReplayGain, R128, gapless flags); other keys are ignored.
    void apply_extended_field(std::string_view key, std::string_view value);

    friend bool operator==(const Tags&, const Tags&) = default;
};

namespace tags {

struct DecodedText {
    std::string text;
    size_t consumed = 0;  // input bytes up to and including the terminator
};

// One NUL-terminated ID3 text: 0 (and 4 up) ISO-8859-1, 1 UTF-16 with optional byte-order
// mark, 2 UTF-16 big-endian, 3 UTF-8.
DecodedText decode_text(uint8_t encoding, std::span<const uint8_t> bytes);

struct NumberPair {
    std::optional<uint32_t> number;
    std::optional<uint32_t> total;
};
// "3/12", "+7", " 5 / 9 ", "/12".
NumberPair parse_number_pair(std::string_view text);
// Four leading digits after trimming: "2021-05-03" gives 2021.
std::optional<uint32_t> parse_year(std::string_view text);
// A ReplayGain gain or peak text such as "-6.50 dB" or "+3,20 dB".
std::optional<float> parse_gain_value(std::string_view text);
std::optional<uint32_t> parse_trimmed_u32(std::optional<std::span<const uint8_t>> bytes);
// "+"? digits, fitting in 32 bits; and the signed form with "+" or "-".
std::optional<uint32_t> parse_u32(std::string_view text);
std::optional<int32_t> parse_i32(std::string_view text);

// First value wins: sets an unset field to the trimmed text unless that is empty.
void fill_text(std::optional<std::string>& field, std::string_view text);
// First value wins for any other field; an absent value changes nothing.
template <typename T>
void fill(std::optional<T>& field, std::optional<T> value) {
    if (!field && value) field = std::move(value);
}

}  // namespace tags

// Bytes decoded as UTF-8 with replacement characters; absent bytes give none.
std::optional<std::string> lossy_text(std::optional<std::span<const uint8_t>> bytes);

}  // namespace kwz::demux
