#pragma once
// OpenPGP ASCII armour: the block's type and its bytes.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kwz::update::pgp {

struct Armored {
    std::string type;  // what follows "BEGIN PGP " ("SIGNATURE", "PUBLIC KEY BLOCK", ...)
    std::vector<uint8_t> data;
};

// Reads the first armoured block of the text: header lines, base64 body and, when present,
// the CRC-24 checksum, which must match. Fails with a description of the fault.
std::expected<Armored, std::string> dearmor(std::string_view text);

// The reason bytes are not UTF-8, worded as "invalid utf-8 sequence of N bytes from index I"
// or "incomplete utf-8 byte sequence from index I"; nothing for valid UTF-8.
std::optional<std::string> utf8_fault(std::string_view bytes);

}  // namespace kwz::update::pgp
