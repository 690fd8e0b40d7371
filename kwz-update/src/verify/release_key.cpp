/*
 * Loads the release key from an armoured block and proves that a detached signature over some data
 * was made by it. load_release_key goes through dearmor, read_packets and read_key, and refuses a
 * key that carries a revocation. verify_detached_signature reads exactly one signature, checks its
 * named issuer and the dates, then tries the primary key and the subkeys in order. A match by a
 * subkey counts only if by_subkey also finds it unrevoked, bound and in date. The hashing and
 * curve checks are left to document_signature_holds and binding_holds.
 */
#include "kwz-update/src/verify/release_key.h"

#include <algorithm>
#include <chrono>

#include "kwz-core/src/text.h"
#include "kwz-update/src/verify/armor.h"
#include "kwz-update/src/verify/signing.h"

namespace kwz::update {
namespace {

using pgp::Signature;
namespace tag = pgp::tag;
namespace sig_type = pgp::sig_type;

constexpr uint8_t flag_sign_data = 0x02;

std::string_view as_text(std::span<const uint8_t> bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// Walks the packets in block order, with owner pointing at the list that receives the next
// signatures. Only structure is checked here: no signature is verified, and a parse error in any
// key or signature fails the whole block.
std::expected<ReleaseKey, std::string> read_key(const std::vector<pgp::Packet>& packets) {
    ReleaseKey key;
    auto first = std::ranges::find_if(packets, [](const pgp::Packet& p) { return p.tag != tag::marker; });
    if (first == packets.end() || first->tag != tag::public_key) return std::unexpected("the block holds no public key");
    auto primary = pgp::parse_public_key(first->body);
    if (!primary) return std::unexpected(primary.error());
    key.primary = std::move(*primary);
    // Where the signatures that follow belong: the key itself, a user id or a subkey.
    std::vector<Signature>* owner = &key.direct;
    bool skipping = false;  // user attributes and their signatures are not read
    for (auto it = first + 1; it != packets.end(); ++it) {
        switch (it->tag) {
        case tag::signature: {
            // Parsed before the skipping test, so a malformed signature after a user attribute
            // still fails the block.
            auto sig = pgp::parse_signature(it->body);
            if (!sig) return std::unexpected(sig.error());
            if (skipping) break;
            // Only a revocation that follows the primary key directly is filed under revocations,
            // which is the list load_release_key tests.
            const bool revokes_key = owner == &key.direct && sig->interpreted && sig->type == sig_type::key_revocation;
            (revokes_key ? key.revocations : *owner).push_back(std::move(*sig));
            break;
        }
        case tag::user_id:
            skipping = false;
            key.user_ids.push_back({it->body, {}});
            // owner has to be set again after each push_back, since growing the vector may move
            // the earlier entries and leave the old pointer dangling.
            owner = &key.user_ids.back().certifications;
            break;
        case tag::user_attribute: skipping = true; break;
        case tag::public_subkey: {
            auto subkey = pgp::parse_public_key(it->body);
            if (!subkey) return std::unexpected(subkey.error());
            skipping = false;
            key.subkeys.push_back({std::move(*subkey), {}});
            owner = &key.subkeys.back().signatures;
            break;
        }
        case tag::trust:
        case tag::marker: break;
        // A second primary key ends up here too, so a block can hold only one.
        default: return std::unexpected("unexpected packet " + std::to_string(it->tag) + " in the key block");
        }
    }
    return key;
}

// Adds a Key Expiration Time to a creation time; zero means the key does not expire.
std::optional<uint64_t> expiry_of(uint32_t created, const Signature& sig) {
    const auto seconds = sig.key_expiration();
    if (!seconds || *seconds == 0) return std::nullopt;
    // Widened before adding: 4000000000 + 1000000000 would wrap in 32 bits and give an expiry in
    // the past.
    return uint64_t{created} + *seconds;
}

// Without an expiry nothing is outside. The expiry second itself still counts as inside: with
// expiry 1000, now = 1000 passes and 1001 fails. Because now is tested as well as created, a
// signature made in time stops being accepted once the key has expired.
bool outside(uint64_t created, std::optional<uint64_t> expiry, uint64_t now) {
    return expiry && (*expiry < created || *expiry < now);
}

// Needs proof in both directions: the primary key signs the pair with the signing flag set, and
// the embedded signature shows that the subkey signed the same pair. Without the second, a primary
// key could claim a signing subkey whose holder never agreed.
bool is_signing_binding(const ReleaseKey& key, const ReleaseKey::Subkey& subkey, const Signature& sig) {
    if (!sig.interpreted || sig.type != sig_type::subkey_binding) return false;
    if (!pgp::binding_holds(key.primary, subkey.key, sig, sig_type::subkey_binding, key.primary)) return false;
    const auto flags = sig.key_flags();
    // A binding without key flags is refused as well; permission to sign must be stated.
    if (!flags || !(*flags & flag_sign_data)) return false;
    const auto embedded = sig.embedded();
    if (!embedded) return false;
    auto back = pgp::parse_signature(*embedded);
    return back && pgp::binding_holds(key.primary, subkey.key, *back, sig_type::primary_binding, subkey.key);
}

// The newest signing binding of the subkey (on equal times the later one), if any.
const Signature* signing_binding(const ReleaseKey& key, const ReleaseKey::Subkey& subkey) {
    const Signature* newest = nullptr;
    for (const Signature& sig : subkey.signatures) {
        if (!is_signing_binding(key, subkey, sig)) continue;
        // The choice matters because by_subkey takes the expiry from this binding, so a newer one
        // can extend or shorten the subkey's life. A missing creation time counts as 0. The
        // pointer refers into subkey.signatures and lives no longer than that.
        if (!newest || sig.created().value_or(0) >= newest->created().value_or(0)) newest = &sig;
    }
    return newest;
}

std::expected<void, VerifyError> by_subkey(const ReleaseKey& key, const ReleaseKey::Subkey& subkey, uint64_t created,
                                           uint64_t now) {
    // As with the primary key, a revocation counts by its presence, without its signature being
    // verified. It is tested first, so a revoked subkey is reported as such even if it is also
    // unbound.
    const bool revoked = std::ranges::any_of(subkey.signatures, [](const Signature& sig) {
        return sig.interpreted && sig.type == sig_type::subkey_revocation;
    });
    if (revoked) return std::unexpected(VerifyError::of(VerifyError::Kind::SubkeyRevoked));
    const Signature* binding = signing_binding(key, subkey);
    if (!binding) return std::unexpected(VerifyError::of(VerifyError::Kind::UnboundSubkey));
    // The expiry counts from the subkey's own creation, not the binding's, and a signature older
    // than the subkey is refused.
    if (created < subkey.key.created || outside(created, expiry_of(subkey.key.created, *binding), now)) {
        return std::unexpected(VerifyError::of(VerifyError::Kind::OutOfValidity));
    }
    return {};
}

// The armour's own name for what it holds: text of a file not proven yet, so only an excerpt.
std::string armour_type(const pgp::Armored& armored) { return core::printable_excerpt(armored.type, 40); }

std::expected<Signature, VerifyError> read_one_signature(std::span<const uint8_t> signature) {
    // Tested before the armour is read, so a binary file is reported by its first bad byte and not
    // as missing armour.
    if (auto fault = pgp::utf8_fault(as_text(signature))) return std::unexpected(VerifyError::bad_signature(*fault));
    auto armored = pgp::dearmor(as_text(signature));
    if (!armored) return std::unexpected(VerifyError::bad_signature(armored.error()));
    if (armored->type != "SIGNATURE") {
        return std::unexpected(
            VerifyError::bad_signature("the armour holds a " + armour_type(*armored) + ", not a signature"));
    }
    auto packets = pgp::read_packets(armored->data);
    if (!packets) return std::unexpected(VerifyError::bad_signature(packets.error()));
    std::vector<Signature> signatures;
    for (const pgp::Packet& packet : *packets) {
        if (packet.tag != tag::signature) {
            return std::unexpected(
                VerifyError::bad_signature("packet " + std::to_string(packet.tag) + " is not a signature"));
        }
        auto sig = pgp::parse_signature(packet.body);
        if (!sig) return std::unexpected(VerifyError::bad_signature(sig.error()));
        signatures.push_back(std::move(*sig));
    }
    // Counted after the loop, so an empty armour fails here with 0 and two signatures with 2;
    // accepting several would leave open which one has to hold.
    if (signatures.size() != 1) {
        return std::unexpected(VerifyError::bad_signature("it holds " + std::to_string(signatures.size()) +
                                                          " signatures, exactly one is required"));
    }
    return std::move(signatures.front());
}

}  // namespace

std::string ReleaseKey::fingerprint_hex() const {
    constexpr char digits[] = "0123456789ABCDEF";
    std::string text;
    for (uint8_t b : primary.fingerprint) {
        text += digits[b >> 4];
        text += digits[b & 15];
    }
    return text;
}

std::expected<ReleaseKey, VerifyError> load_release_key(std::string_view text) {
    auto armored = pgp::dearmor(text);
    if (!armored) return std::unexpected(VerifyError::bad_key(armored.error()));
    // Both names are accepted for a key; read_key still demands that the contents begin with a
    // public key.
    if (armored->type != "PUBLIC KEY BLOCK" && armored->type != "ARMORED FILE") {
        return std::unexpected(VerifyError::bad_key("the armour holds a " + armour_type(*armored) + ", not a public key"));
    }
    auto packets = pgp::read_packets(armored->data);
    if (!packets) return std::unexpected(VerifyError::bad_key(packets.error()));
    auto key = read_key(*packets);
    if (!key) return std::unexpected(VerifyError::bad_key(key.error()));
    // Its presence suffices: a revoked release key is never used, checked or not.
    if (!key->revocations.empty()) return std::unexpected(VerifyError::of(VerifyError::Kind::Revoked));
    return std::move(*key);
}

// These signatures are not verified here. Taking the earliest means an additional one can shorten
// the key's life but not prolong it: created at 1000 with periods of 500 and 800, the key expires
// at 1500. Signatures with no period or a zero one are ignored.
std::optional<uint64_t> primary_key_expiry(const ReleaseKey& key) {
    std::optional<uint64_t> earliest;
    const auto consider = [&](const Signature& sig) {
        const auto expiry = expiry_of(key.primary.created, sig);
        if (expiry && (!earliest || *expiry < *earliest)) earliest = expiry;
    };
    for (const auto& user : key.user_ids) std::ranges::for_each(user.certifications, consider);
    std::ranges::for_each(key.direct, consider);
    return earliest;
}

std::expected<void, VerifyError> verify_detached_signature(const ReleaseKey& key, std::span<const uint8_t> data,
                                                           std::span<const uint8_t> signature, uint64_t now) {
    auto sig = read_one_signature(signature);
    if (!sig) return std::unexpected(sig.error());
    // Gives a clearer error than Mismatch when the signature names only foreign keys. It can
    // refuse but not accept; a signature without fingerprints goes on to the checks below.
    if (const auto issuers = sig->issuer_fingerprints(); !issuers.empty()) {
        const auto ours = [&](const std::vector<uint8_t>& fingerprint) {
            return fingerprint == key.primary.fingerprint ||
                   std::ranges::any_of(key.subkeys, [&](const auto& s) { return s.key.fingerprint == fingerprint; });
        };
        if (!std::ranges::any_of(issuers, ours)) return std::unexpected(VerifyError::of(VerifyError::Kind::WrongKey));
    }
    const auto created = sig->created();
    if (!created) return std::unexpected(VerifyError::bad_signature("it has no creation time"));
    // The primary key's dates bind signatures by subkeys too, since this comes before any key is
    // tried.
    if (*created < key.primary.created || outside(*created, primary_key_expiry(key), now)) {
        return std::unexpected(VerifyError::of(VerifyError::Kind::OutOfValidity));
    }
    if (pgp::document_signature_holds(key.primary, *sig, data)) return {};
    for (const auto& subkey : key.subkeys) {
        // The first subkey whose signature holds settles the outcome, including by_subkey's
        // refusal.
        if (pgp::document_signature_holds(subkey.key, *sig, data)) return by_subkey(key, subkey, *created, now);
    }
    return std::unexpected(VerifyError::of(VerifyError::Kind::Mismatch));
}

std::expected<void, VerifyError> verify_signature_now(const ReleaseKey& key, std::span<const uint8_t> data,
                                                      std::span<const uint8_t> signature) {
    return verify_detached_signature(key, data, signature, unix_now());
}

uint64_t unix_now() {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
        std::chrono::system_clock::now().time_since_epoch()).count();
    // A negative count cast to unsigned would become an enormous time and make any key with an
    // expiry look expired.
    return seconds > 0 ? static_cast<uint64_t>(seconds) : 0;
}

}  // namespace kwz::update
