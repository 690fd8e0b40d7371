#pragma once
// The release key built into the program, and the proof that a fetched file was signed by it.
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kwz-update/src/lib/error.h"
#include "kwz-update/src/verify/packets.h"

namespace kwz::update {

// A transferable public key as its block holds it. Immutable once loaded: threads share it.
struct ReleaseKey {
    struct UserId {
        std::vector<uint8_t> id;
        std::vector<pgp::Signature> certifications;
    };
    struct Subkey {
        pgp::PublicKey key;
        std::vector<pgp::Signature> signatures;  // bindings and revocations, in block order
    };
    pgp::PublicKey primary;
    std::vector<pgp::Signature> revocations;
    std::vector<pgp::Signature> direct;  // direct-key and other signatures on the primary key
    std::vector<UserId> user_ids;
    std::vector<Subkey> subkeys;

    // The primary key's fingerprint in upper-case hex, no separators.
    std::string fingerprint_hex() const;
};

// Reads an armoured public key block; a key that carries a revocation is refused.
std::expected<ReleaseKey, VerifyError> load_release_key(std::string_view text);

// The key text built into the program. Test programs let KWZ_TEST_RELEASE_KEY name a file
// whose key is used instead.
std::string builtin_release_key();

// Proves `data` with one armoured detached signature by the key or a subkey it vouches for,
// at the moment `now` (seconds since 1970).
std::expected<void, VerifyError> verify_detached_signature(const ReleaseKey& key, std::span<const uint8_t> data,
                                                           std::span<const uint8_t> signature, uint64_t now);
// The same at the system clock's moment.
std::expected<void, VerifyError> verify_signature_now(const ReleaseKey& key, std::span<const uint8_t> data,
                                                      std::span<const uint8_t> signature);

// The moment the primary key expires, when any of its certifications or direct signatures
// gives one (the earliest).
std::optional<uint64_t> primary_key_expiry(const ReleaseKey& key);

// Seconds since 1970 by the system clock; 0 before 1970.
uint64_t unix_now();

}  // namespace kwz::update
