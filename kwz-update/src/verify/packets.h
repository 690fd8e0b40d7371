#pragma once
// OpenPGP packets: the framing, and the public-key and signature packets the release
// checks read (RFC 4880 version 4; EdDSA on Ed25519).
#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace kwz::update::pgp {

namespace tag {
inline constexpr uint8_t signature = 2;
inline constexpr uint8_t public_key = 6;
inline constexpr uint8_t marker = 10;
inline constexpr uint8_t trust = 12;
inline constexpr uint8_t user_id = 13;
inline constexpr uint8_t public_subkey = 14;
inline constexpr uint8_t user_attribute = 17;
}  // namespace tag

namespace sig_type {
inline constexpr uint8_t binary = 0x00;
inline constexpr uint8_t text = 0x01;
inline constexpr uint8_t subkey_binding = 0x18;
inline constexpr uint8_t primary_binding = 0x19;
inline constexpr uint8_t direct_key = 0x1F;
inline constexpr uint8_t key_revocation = 0x20;
inline constexpr uint8_t subkey_revocation = 0x28;
}  // namespace sig_type

struct Packet {
    uint8_t tag = 0;
    std::vector<uint8_t> body;
};

// Every packet of the bytes, in order; fails on a truncated or unsupported framing.
std::expected<std::vector<Packet>, std::string> read_packets(std::span<const uint8_t> bytes);

struct PublicKey {
    uint8_t version = 4;
    uint32_t created = 0;
    uint8_t algorithm = 0;
    std::vector<uint8_t> body;                   // the whole packet body, as hashed
    std::optional<std::array<uint8_t, 32>> ed25519;  // the point, for EdDSA keys on Ed25519
    std::vector<uint8_t> fingerprint;
    std::array<uint8_t, 8> key_id{};
};

std::expected<PublicKey, std::string> parse_public_key(std::vector<uint8_t> body);

struct Subpacket {
    uint8_t type = 0;  // without the critical bit
    std::vector<uint8_t> data;
};

struct Signature {
    uint8_t version = 4;
    bool interpreted = false;  // only version 4 is read past its version octet
    uint8_t type = 0;
    uint8_t key_algorithm = 0;
    uint8_t hash_algorithm = 0;
    std::vector<uint8_t> hashed_area;  // as hashed into the trailer
    std::vector<Subpacket> hashed;
    std::vector<Subpacket> unhashed;
    std::array<uint8_t, 2> left16{};
    std::vector<std::vector<uint8_t>> values;  // the algorithm's MPIs, leading zeros dropped

    std::optional<uint32_t> created() const;
    std::optional<uint32_t> key_expiration() const;
    std::optional<uint8_t> key_flags() const;
    std::vector<std::vector<uint8_t>> issuer_fingerprints() const;  // without the version octet
    std::vector<std::array<uint8_t, 8>> issuer_key_ids() const;
    // The embedded signature's packet body, the hashed area first.
    std::optional<std::vector<uint8_t>> embedded() const;
};

std::expected<Signature, std::string> parse_signature(std::span<const uint8_t> body);

}  // namespace kwz::update::pgp
