/*
 * Turns raw OpenPGP bytes into packets, keys and signatures without deciding whether a signature
 * is valid. read_packets cuts a buffer into tagged bodies, and a caller hands a body to
 * parse_public_key or parse_signature according to its tag. The parsers read through Cursor, whose
 * reads give nullopt when too few bytes remain, and they turn that into an error string. The
 * Signature accessors at the end search the parsed subpackets: times and key flags come from the
 * hashed area alone, while issuers and the embedded signature may come from either area.
 */
#include "kwz-update/src/verify/packets.h"

#include <algorithm>

#include "kwz-update/src/lib/digest.h"

namespace kwz::update::pgp {
namespace {

constexpr uint8_t algo_eddsa = 22;
constexpr uint8_t algo_ed25519 = 27;
constexpr std::array<uint8_t, 9> ed25519_oid = {0x2B, 0x06, 0x01, 0x04, 0x01, 0xDA, 0x47, 0x0F, 0x01};

namespace sub {
constexpr uint8_t creation_time = 2;
constexpr uint8_t key_expiration = 9;
constexpr uint8_t issuer = 16;
constexpr uint8_t key_flags = 27;
constexpr uint8_t embedded_signature = 32;
constexpr uint8_t issuer_fingerprint = 33;
}  // namespace sub

// Reads from a byte span; every read checks the bounds and a failed read leaves it spent.
class Cursor {
public:
    explicit Cursor(std::span<const uint8_t> bytes) : bytes_(bytes) {}
    size_t left() const { return bytes_.size(); }
    bool empty() const { return bytes_.empty(); }

    // Big-endian. The width must not exceed 4, or the first bytes would be shifted out of the
    // 32-bit value; be(2) over 01 0A gives 266.
    std::optional<uint32_t> be(size_t width) {
        if (width > left()) return std::nullopt;
        uint32_t value = 0;
        for (size_t i = 0; i < width; ++i) value = value << 8 | bytes_[i];
        bytes_ = bytes_.subspan(width);
        return value;
    }
    // The part is a view into the caller's buffer, so that buffer must outlive it; to_vector makes
    // the copies that are kept.
    std::optional<std::span<const uint8_t>> take(size_t count) {
        if (count > left()) return std::nullopt;
        auto part = bytes_.first(count);
        bytes_ = bytes_.subspan(count);
        return part;
    }
    std::span<const uint8_t> rest() const { return bytes_; }

private:
    std::span<const uint8_t> bytes_;
};

std::vector<uint8_t> to_vector(std::span<const uint8_t> bytes) { return {bytes.begin(), bytes.end()}; }

// A multiprecision integer: a 16-bit bit count, then the bytes.
std::optional<std::vector<uint8_t>> read_mpi(Cursor& in) {
    auto bits = in.be(2);
    if (!bits) return std::nullopt;
    // Rounds up to whole bytes: a count of 255 bits takes 32 bytes, 257 bits take 33.
    auto bytes = in.take((*bits + 7) / 8);
    if (!bytes) return std::nullopt;
    // Dropping leading zeros can leave fewer bytes than a fixed-size field needs, even none;
    // ed25519_holds pads them back.
    auto value = *bytes;
    while (!value.empty() && value.front() == 0) value = value.subspan(1);
    return to_vector(value);
}

std::expected<std::vector<Subpacket>, std::string> read_subpackets(std::span<const uint8_t> area) {
    std::vector<Subpacket> out;
    Cursor in(area);
    while (!in.empty()) {
        auto first = in.be(1);
        std::optional<uint32_t> length;
        if (*first < 192) {
            length = *first;
        } else if (*first < 255) {
            auto second = in.be(1);
            // Two-octet lengths start where one octet ends: 192, 0 gives 192, and 197, 251 gives
            // (5 << 8) + 251 + 192 = 1723.
            if (second) length = ((*first - 192) << 8) + *second + 192;
        } else {
            length = in.be(4);
        }
        // The length counts the type octet, so zero leaves no type to read; refusing it here keeps
        // the access to the first byte below within bounds.
        if (!length || *length == 0) return std::unexpected("a signature subpacket is malformed");
        auto data = in.take(*length);
        if (!data) return std::unexpected("a signature subpacket runs past its area");
        // The top bit is the critical flag, not part of the type: 0xA1 is stored as 33 and found
        // as issuer_fingerprint.
        out.push_back({static_cast<uint8_t>((*data)[0] & 0x7F), to_vector(data->subspan(1))});
    }
    return out;
}

// Visits the hashed area first, an order embedded() relies on when it keeps the first match.
template <typename Each>
void for_each_subpacket(const Signature& sig, uint8_t type, Each each) {
    for (const Subpacket& s : sig.hashed) {
        if (s.type == type) each(s.data);
    }
    for (const Subpacket& s : sig.unhashed) {
        if (s.type == type) each(s.data);
    }
}

// Looks at the hashed area only, because the unhashed one is not covered by the signature and
// could be altered without breaking it. Entries that are not four bytes long are passed over.
std::optional<uint32_t> first_u32(const Signature& sig, uint8_t type) {
    if (!sig.interpreted) return std::nullopt;
    for (const Subpacket& s : sig.hashed) {
        if (s.type == type && s.data.size() == 4) {
            return uint32_t{s.data[0]} << 24 | uint32_t{s.data[1]} << 16 | uint32_t{s.data[2]} << 8 | s.data[3];
        }
    }
    return std::nullopt;
}

}  // namespace

std::expected<std::vector<Packet>, std::string> read_packets(std::span<const uint8_t> bytes) {
    std::vector<Packet> packets;
    Cursor in(bytes);
    while (!in.empty()) {
        const uint8_t header = *in.be(1);
        if (!(header & 0x80)) return std::unexpected("invalid packet header");
        Packet packet;
        std::optional<uint32_t> length;
        // Bit 6 selects the new header format. 0xC2 is new format with tag 2; 0x88 is the old
        // format, also tag 2, with kind 0 and so a one-byte length.
        if (header & 0x40) {
            packet.tag = header & 0x3F;
            auto first = in.be(1);
            if (first && *first < 192) {
                length = *first;
            } else if (first && *first < 224) {
                if (auto second = in.be(1)) length = ((*first - 192) << 8) + *second + 192;
            } else if (first && *first == 255) {
                length = in.be(4);
            } else if (first) {
                return std::unexpected("partial packet lengths are not supported here");
            }
        } else {
            packet.tag = (header >> 2) & 0x0F;
            const uint8_t kind = header & 3;
            if (kind == 3) return std::unexpected("indeterminate packet lengths are not supported here");
            // Kinds 0, 1 and 2 mean a length of 1, 2 or 4 bytes.
            length = in.be(size_t{1} << kind);
        }
        if (!length) return std::unexpected("truncated packet header");
        // The length is compared with the bytes left before anything is copied, so a huge claimed
        // length fails without a matching allocation.
        auto body = in.take(*length);
        if (!body) return std::unexpected("truncated packet");
        packet.body = to_vector(*body);
        packets.push_back(std::move(packet));
    }
    return packets;
}

// A key of another algorithm, or on another curve, still parses but leaves ed25519 empty; holds()
// then refuses signatures by it. This lets a block carry, say, an encryption subkey beside the
// signing keys.
std::expected<PublicKey, std::string> parse_public_key(std::vector<uint8_t> body) {
    PublicKey key;
    Cursor in(body);
    auto version = in.be(1);
    if (!version) return std::unexpected("empty key packet");
    if (*version != 4) return std::unexpected("unsupported key version " + std::to_string(*version));
    auto created = in.be(4);
    auto algorithm = in.be(1);
    if (!created || !algorithm) return std::unexpected("truncated key packet");
    key.version = 4;
    key.created = *created;
    key.algorithm = static_cast<uint8_t>(*algorithm);
    if (key.algorithm == algo_eddsa) {
        auto oid_length = in.be(1);
        auto oid = oid_length ? in.take(*oid_length) : std::nullopt;
        auto point = oid ? read_mpi(in) : std::nullopt;
        if (!point) return std::unexpected("truncated EdDSA key");
        // The native point form: 0x40 and the 32 bytes.
        if (std::ranges::equal(*oid, ed25519_oid) && point->size() == 33 && (*point)[0] == 0x40) {
            std::copy_n(point->begin() + 1, 32, key.ed25519.emplace().begin());
        }
    } else if (key.algorithm == algo_ed25519) {
        // This algorithm stores the bare 32-byte point, with no curve identifier, bit count or
        // 0x40 prefix.
        auto point = in.take(32);
        if (!point) return std::unexpected("truncated Ed25519 key");
        std::copy_n(point->begin(), 32, key.ed25519.emplace().begin());
    }
    Digest sha1(DigestKind::Sha1);
    // The version 4 fingerprint is SHA-1 over 0x99, the body length in two bytes and the body; a
    // 51-byte body starts with 99 00 33. The key id is the last 8 bytes of the result.
    const uint8_t prefix[] = {0x99, static_cast<uint8_t>(body.size() >> 8), static_cast<uint8_t>(body.size())};
    sha1.update(prefix);
    sha1.update(body);
    key.fingerprint = sha1.finish();
    std::copy_n(key.fingerprint.end() - 8, 8, key.key_id.begin());
    key.body = std::move(body);
    return key;
}

std::expected<Signature, std::string> parse_signature(std::span<const uint8_t> body) {
    Signature sig;
    Cursor in(body);
    auto version = in.be(1);
    if (!version) return std::unexpected("empty signature packet");
    sig.version = static_cast<uint8_t>(*version);
    if (sig.version < 2 || sig.version > 6) return std::unexpected("unknown signature version " + std::to_string(*version));
    // Other known versions are returned with interpreted still false instead of as an error, so
    // they do not stop a key block from loading. The signature checks refuse them.
    if (sig.version != 4) return sig;
    auto type = in.be(1);
    auto key_algorithm = in.be(1);
    auto hash_algorithm = in.be(1);
    auto hashed_length = in.be(2);
    // Each read depends on the one before, so left16 has a value only when both areas were read in
    // full, and the one test below covers them.
    auto hashed_area = hashed_length ? in.take(*hashed_length) : std::nullopt;
    auto unhashed_length = hashed_area ? in.be(2) : std::nullopt;
    auto unhashed_area = unhashed_length ? in.take(*unhashed_length) : std::nullopt;
    auto left16 = unhashed_area ? in.take(2) : std::nullopt;
    if (!type || !key_algorithm || !hash_algorithm || !left16) return std::unexpected("truncated signature packet");
    sig.interpreted = true;
    sig.type = static_cast<uint8_t>(*type);
    sig.key_algorithm = static_cast<uint8_t>(*key_algorithm);
    sig.hash_algorithm = static_cast<uint8_t>(*hash_algorithm);
    // The raw bytes are kept beside the parsed list because the signature hash needs them exactly
    // as they arrived.
    sig.hashed_area = to_vector(*hashed_area);
    auto hashed = read_subpackets(*hashed_area);
    if (!hashed) return std::unexpected(hashed.error());
    auto unhashed = read_subpackets(*unhashed_area);
    if (!unhashed) return std::unexpected(unhashed.error());
    sig.hashed = std::move(*hashed);
    sig.unhashed = std::move(*unhashed);
    std::copy_n(left16->begin(), 2, sig.left16.begin());
    if (sig.key_algorithm == algo_ed25519) {
        auto value = in.take(64);
        if (!value) return std::unexpected("truncated Ed25519 signature");
        // Split into two halves so that both algorithms give ed25519_holds the same two values.
        sig.values = {to_vector(value->first(32)), to_vector(value->subspan(32))};
        return sig;
    }
    // The number of values is not checked here; ed25519_holds insists on two.
    while (!in.empty()) {
        auto value = read_mpi(in);
        if (!value) return std::unexpected("truncated signature value");
        sig.values.push_back(std::move(*value));
    }
    return sig;
}

std::optional<uint32_t> Signature::created() const { return first_u32(*this, sub::creation_time); }

std::optional<uint32_t> Signature::key_expiration() const { return first_u32(*this, sub::key_expiration); }

std::optional<uint8_t> Signature::key_flags() const {
    for (const Subpacket& s : hashed) {
        // Present but empty means no flags are set, which differs from nullopt, where the
        // signature says nothing about flags.
        if (s.type == sub::key_flags) return s.data.empty() ? uint8_t{0} : s.data[0];
    }
    return std::nullopt;
}

std::vector<std::vector<uint8_t>> Signature::issuer_fingerprints() const {
    std::vector<std::vector<uint8_t>> out;
    for_each_subpacket(*this, sub::issuer_fingerprint, [&](const std::vector<uint8_t>& data) {
        if (!data.empty()) out.emplace_back(data.begin() + 1, data.end());
    });
    return out;
}

std::vector<std::array<uint8_t, 8>> Signature::issuer_key_ids() const {
    std::vector<std::array<uint8_t, 8>> out;
    for_each_subpacket(*this, sub::issuer, [&](const std::vector<uint8_t>& data) {
        if (data.size() == 8) std::copy_n(data.begin(), 8, out.emplace_back().begin());
    });
    return out;
}

// Returns unparsed bytes; the caller runs parse_signature on them, so nesting is not followed
// here.
std::optional<std::vector<uint8_t>> Signature::embedded() const {
    std::optional<std::vector<uint8_t>> out;
    for_each_subpacket(*this, sub::embedded_signature, [&](const std::vector<uint8_t>& data) {
        if (!out) out = data;
    });
    return out;
}

}  // namespace kwz::update::pgp
