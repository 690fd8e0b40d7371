/*
 * Computes message digests with OpenSSL's EVP interface. The constructor starts the context,
 * update() takes consecutive pieces of the input, and finish() ends the run and gives the result.
 */
#include "kwz-update/src/lib/digest.h"

#include <openssl/evp.h>

#include "kwz-core/src/fatal.h"

namespace kwz::update {
namespace {

const EVP_MD* algorithm(DigestKind kind) {
    switch (kind) {
    case DigestKind::Sha1: return EVP_sha1();
    case DigestKind::Sha256: return EVP_sha256();
    case DigestKind::Sha384: return EVP_sha384();
    case DigestKind::Sha512: return EVP_sha512();
    case DigestKind::Sha224: return EVP_sha224();
    }
    // Reached only by a value outside the enumerators; EVP_DigestInit_ex refuses a null algorithm
    // on a new context, so the constructor calls fatal.
    return nullptr;
}

EVP_MD_CTX* context(void* ctx) { return static_cast<EVP_MD_CTX*>(ctx); }

}  // namespace

void Digest::Free::operator()(void* ctx) const { EVP_MD_CTX_free(context(ctx)); }

Digest::Digest(DigestKind kind) : ctx_(EVP_MD_CTX_new()) {
    if (!ctx_ || EVP_DigestInit_ex(context(ctx_.get()), algorithm(kind), nullptr) != 1) {
        core::fatal("cannot start a message digest");
    }
}

void Digest::update(std::span<const uint8_t> bytes) { EVP_DigestUpdate(context(ctx_.get()), bytes.data(), bytes.size()); }

void Digest::update(std::string_view bytes) { EVP_DigestUpdate(context(ctx_.get()), bytes.data(), bytes.size()); }

std::vector<uint8_t> Digest::finish() {
    // Room for the longest digest, cut below to the size OpenSSL reports: 32 bytes for SHA-256, 20
    // for SHA-1.
    std::vector<uint8_t> out(EVP_MAX_MD_SIZE);
    unsigned size = 0;
    EVP_DigestFinal_ex(context(ctx_.get()), out.data(), &size);
    out.resize(size);
    return out;
}

}  // namespace kwz::update
