#pragma once
// Whether one OpenPGP signature holds under one key.
#include <cstdint>
#include <span>

#include "kwz-update/src/verify/packets.h"

namespace kwz::update::pgp {

// A binary or text signature over `data` by `key`. Signatures of any other type never hold
// here: a key's own binding signature, re-armoured, must not prove a file.
bool document_signature_holds(const PublicKey& key, const Signature& sig, std::span<const uint8_t> data);

// A binding of `subkey` to `primary` of the given type (subkey binding, made by the primary,
// or primary key binding, made by the subkey), made by `signer`.
bool binding_holds(const PublicKey& primary, const PublicKey& subkey, const Signature& sig, uint8_t type,
                   const PublicKey& signer);

}  // namespace kwz::update::pgp
