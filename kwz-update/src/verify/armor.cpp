/*
 * Unwraps ASCII-armoured OpenPGP text into its type and binary data, and separately finds the
 * first place where bytes stop being valid UTF-8. dearmor consumes its text line by line: the
 * begin line, header lines up to a blank one, then the body up to an end line of the same type.
 * Body lines are joined before decoding, so a base64 group may span lines. The checksum, when
 * there is one, is compared once the whole body is decoded.
 */
#include "kwz-update/src/verify/armor.h"

#include <optional>

namespace kwz::update::pgp {
namespace {

constexpr std::string_view begin_marker = "-----BEGIN PGP ";
constexpr std::string_view dashes = "-----";

int base64_value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

std::expected<std::vector<uint8_t>, std::string> base64_decode(std::string_view text) {
    std::vector<uint8_t> out;
    uint32_t bits = 0;
    int count = 0;
    size_t padding = 0;
    for (char c : text) {
        if (c == '=') {
            ++padding;
            continue;
        }
        const int value = base64_value(c);
        if (value < 0 || padding > 0) return std::unexpected("invalid base64 in the armour");
        // Used bits run off the top; at most the 12 lowest still matter. For "TQ==", T is 19 and Q
        // is 16, so bits is 1232 and the byte is 1232 >> 4 = 77, with 4 bits left over.
        bits = bits << 6 | static_cast<uint32_t>(value);
        count += 6;
        if (count >= 8) {
            count -= 8;
            out.push_back(static_cast<uint8_t>(bits >> count));
        }
    }
    // Six bits left mean a lone last character, too few for a byte. Padding may be missing
    // altogether, but more than two signs fail.
    if (padding > 2 || count >= 6) return std::unexpected("invalid base64 in the armour");
    return out;
}

// OpenPGP's CRC-24. Each byte enters at bits 16 to 23; a bit that reaches position 24 is cleared
// by the polynomial's own top bit.
uint32_t crc24(const std::vector<uint8_t>& data) {
    uint32_t crc = 0xB704CE;
    for (uint8_t byte : data) {
        crc ^= static_cast<uint32_t>(byte) << 16;
        for (int i = 0; i < 8; ++i) {
            crc <<= 1;
            if (crc & 0x1000000) crc ^= 0x1864CFB;
        }
    }
    return crc & 0xFFFFFF;
}

// Splits off the next line, without its line break (LF or CR LF).
std::optional<std::string_view> next_line(std::string_view& text) {
    if (text.empty()) return std::nullopt;
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    return line;
}

std::string_view trim_blanks(std::string_view line) {
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
    return line;
}

}  // namespace

std::expected<Armored, std::string> dearmor(std::string_view text) {
    const size_t begin = text.find(begin_marker);
    if (begin == std::string_view::npos) return std::unexpected("dearmor failed to retrieve armor type");
    text = text.substr(begin);
    // The text starts with the marker here, so next_line has a line to give and the dereference
    // holds.
    std::string_view header = trim_blanks(*next_line(text));
    // The length test keeps the type non-empty and the subtraction below from wrapping.
    // "-----BEGIN PGP SIGNATURE-----" has 29 characters, so the type is the 29 - 15 - 5 = 9 in the
    // middle.
    if (!header.ends_with(dashes) || header.size() <= begin_marker.size() + dashes.size()) {
        return std::unexpected("dearmor failed to retrieve armor type");
    }
    Armored armored;
    armored.type = header.substr(begin_marker.size(), header.size() - begin_marker.size() - dashes.size());
    // Header lines ("Key: value") end at the first blank line.
    for (;;) {
        auto line = next_line(text);
        if (!line) return std::unexpected("the armour ends before its data");
        if (trim_blanks(*line).empty()) break;
        if (line->find(": ") == std::string_view::npos) return std::unexpected("invalid armour header line");
    }
    const std::string end_marker = "-----END PGP " + armored.type + "-----";
    std::string body;
    std::optional<std::string_view> checksum;
    for (;;) {
        auto line = next_line(text);
        if (!line) return std::unexpected("the armour has no end line");
        const std::string_view trimmed = trim_blanks(*line);
        if (trimmed == end_marker) break;
        // A dash is no character of this base64 alphabet, so such a line can't be data.
        if (trimmed.starts_with('-')) return std::unexpected("the armour's end line does not match its type");
        // Only the end line may follow the checksum. Even a blank line fails here, while one
        // inside the body adds nothing.
        if (checksum) return std::unexpected("data after the armour checksum");
        if (trimmed.starts_with('=')) {
            checksum = trimmed.substr(1);
        } else {
            body += trimmed;
        }
    }
    auto data = base64_decode(body);
    if (!data) return std::unexpected(data.error());
    armored.data = std::move(*data);
    // An absent checksum is accepted. A lone "=" still sets the optional, to empty text, and fails
    // the size test.
    if (checksum) {
        auto sum = base64_decode(*checksum);
        if (!sum || sum->size() != 3) return std::unexpected("invalid armour checksum");
        const uint32_t expected = static_cast<uint32_t>((*sum)[0]) << 16 | (*sum)[1] << 8 | (*sum)[2];
        if (expected != crc24(armored.data)) return std::unexpected("the armour checksum does not match");
    }
    return armored;
}

// Gives nothing for valid input, empty input included, or a message for the first fault; the index
// is that of the sequence's first byte.
std::optional<std::string> utf8_fault(std::string_view bytes) {
    const auto* s = reinterpret_cast<const uint8_t*>(bytes.data());
    const size_t size = bytes.size();
    for (size_t i = 0; i < size;) {
        const uint8_t lead = s[i];
        if (lead < 0x80) {
            ++i;
            continue;
        }
        size_t width = 0;
        uint8_t low = 0x80, high = 0xBF;  // the range of the second byte
        if (lead >= 0xC2 && lead <= 0xDF) {
            width = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            width = 3;
            // The narrowed ranges refuse overlong forms (after E0 and F0), surrogates (after ED)
            // and values past U+10FFFF (after F4).
            if (lead == 0xE0) low = 0xA0;
            if (lead == 0xED) high = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            width = 4;
            if (lead == 0xF0) low = 0x90;
            if (lead == 0xF4) high = 0x8F;
        }
        const auto invalid = [&](size_t length) {
            return "invalid utf-8 sequence of " + std::to_string(length) + " bytes from index " + std::to_string(i);
        };
        // Stray continuation bytes and leads that can't start a valid sequence, such as C0 or F5,
        // matched no branch above.
        if (width == 0) return invalid(1);
        for (size_t k = 1; k < width; ++k) {
            if (i + k >= size) return "incomplete utf-8 byte sequence from index " + std::to_string(i);
            const uint8_t byte = s[i + k];
            const bool ok = k == 1 ? byte >= low && byte <= high : byte >= 0x80 && byte <= 0xBF;
            // k counts the bytes that fitted: E2 82 41 fails at k = 2 and is reported as 2 bytes,
            // while E2 82 at the end of the input is incomplete instead.
            if (!ok) return invalid(k);
        }
        i += width;
    }
    return std::nullopt;
}

}  // namespace kwz::update::pgp
