/*
 * Decides whether a version 4 signature by an Ed25519 key covers a document or a pair of keys.
 * document_signature_holds and binding_holds choose what is hashed and pass it to holds as a
 * callback; holds checks that key and signature fit together, completes the hash and has
 * ed25519_holds ask OpenSSL. Failures come back as plain false, without a reason. Dates,
 * revocations and key flags are not looked at, so the caller must check them.
 */
#include "kwz-update/src/verify/signing.h"

#include <openssl/evp.h>

#include <algorithm>
#include <memory>
#include <optional>

#include "kwz-update/src/lib/digest.h"

namespace kwz::update::pgp {
namespace {

// Only SHA-256, SHA-384 and SHA-512: SHA-1 and SHA-224 signatures are refused.
std::optional<DigestKind> accepted_hash(uint8_t algorithm) {
    switch (algorithm) {
    case 8: return DigestKind::Sha256;
    case 9: return DigestKind::Sha384;
    case 10: return DigestKind::Sha512;
    default: return std::nullopt;
    }
}

// The signature names its issuer: this key must be among the names it gives.
bool names_key(const Signature& sig, const PublicKey& key) {
    const auto ids = sig.issuer_key_ids();
    const auto fingerprints = sig.issuer_fingerprints();
    // A signature that names nobody is let through; the curve check still decides.
    if (ids.empty() && fingerprints.empty()) return true;
    return std::ranges::find(ids, key.key_id) != ids.end() ||
           std::ranges::find(fingerprints, key.fingerprint) != fingerprints.end();
}

bool ed25519_holds(const std::array<uint8_t, 32>& point, const Signature& sig, std::span<const uint8_t> digest) {
    // The size limits also keep the padding offsets below from wrapping. A 31-byte r is copied to
    // index 1, which restores its dropped zero.
    if (sig.values.size() != 2 || sig.values[0].size() > 32 || sig.values[1].size() > 32) return false;
    // r and s, each left-padded to 32 bytes.
    std::array<uint8_t, 64> value{};
    std::ranges::copy(sig.values[0], value.begin() + (32 - sig.values[0].size()));
    std::ranges::copy(sig.values[1], value.begin() + (64 - sig.values[1].size()));
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, point.data(), point.size()), &EVP_PKEY_free);
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    // Ed25519 takes no separate digest in OpenSSL, hence the null; the finished hash is itself the
    // message that was signed.
    if (!pkey || !ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
    return EVP_DigestVerify(ctx.get(), value.data(), value.size(), digest.data(), digest.size()) == 1;
}

void hash_key(Digest& digest, const PublicKey& key) {
    const uint8_t prefix[] = {0x99, static_cast<uint8_t>(key.body.size() >> 8), static_cast<uint8_t>(key.body.size())};
    digest.update(prefix);
    digest.update(key.body);
}

// The common checks and the version-4 trailer; `feed` hashes what the type signs.
template <typename Feed>
bool holds(const PublicKey& key, const Signature& sig, Feed feed) {
    const auto hash = accepted_hash(sig.hash_algorithm);
    if (!sig.interpreted || key.version != 4 || !hash || !key.ed25519 || sig.key_algorithm != key.algorithm ||
        !names_key(sig, key)) {
        return false;
    }
    Digest digest(*hash);
    // The signed content must be hashed first, then the head and hashed area, then the trailer;
    // another order gives a different digest.
    feed(digest);
    const size_t area = sig.hashed_area.size();
    const uint8_t head[] = {4, sig.type, sig.key_algorithm, sig.hash_algorithm, static_cast<uint8_t>(area >> 8),
                            static_cast<uint8_t>(area)};
    digest.update(head);
    digest.update(sig.hashed_area);
    // Counts the six head bytes and the area, but not the trailer: an area of 29 bytes gives 35.
    const uint32_t trailer_length = static_cast<uint32_t>(6 + area);
    const uint8_t trailer[] = {4, 0xFF, static_cast<uint8_t>(trailer_length >> 24),
                               static_cast<uint8_t>(trailer_length >> 16), static_cast<uint8_t>(trailer_length >> 8),
                               static_cast<uint8_t>(trailer_length)};
    digest.update(trailer);
    const auto value = digest.finish();
    // A cheap early exit for wrong data; two equal bytes prove nothing, so the curve check
    // follows.
    if (value[0] != sig.left16[0] || value[1] != sig.left16[1]) return false;
    return ed25519_holds(*key.ed25519, sig, value);
}

// Text signatures sign the data with every line ending as CR LF.
void hash_text(Digest& digest, std::span<const uint8_t> data) {
    size_t start = 0;
    for (size_t i = 0; i < data.size(); ++i) {
        // Only a bare LF is replaced: "a\nb\r\n" is hashed as "a\r\nb\r\n", with the second ending
        // passed through unchanged.
        if (data[i] != '\n' || (i > 0 && data[i - 1] == '\r')) continue;
        digest.update(data.subspan(start, i - start));
        digest.update(std::string_view("\r\n"));
        start = i + 1;
    }
    digest.update(data.subspan(start));
}

}  // namespace

bool document_signature_holds(const PublicKey& key, const Signature& sig, std::span<const uint8_t> data) {
    if (sig.type == sig_type::binary) return holds(key, sig, [&](Digest& d) { d.update(data); });
    if (sig.type == sig_type::text) return holds(key, sig, [&](Digest& d) { hash_text(d, data); });
    return false;
}

bool binding_holds(const PublicKey& primary, const PublicKey& subkey, const Signature& sig, uint8_t type,
                   const PublicKey& signer) {
    // The caller states the type it expects, so a binding made in one direction cannot stand in
    // for the other.
    if (sig.type != type) return false;
    return holds(signer, sig, [&](Digest& d) {
        // Primary before subkey, whichever of them signs.
        hash_key(d, primary);
        hash_key(d, subkey);
    });
}

}  // namespace kwz::update::pgp
