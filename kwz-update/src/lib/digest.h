#pragma once
// Message digests through OpenSSL (SHA-1 for key fingerprints, SHA-2 for the rest).
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

namespace kwz::update {

enum class DigestKind : uint8_t { Sha1, Sha256, Sha384, Sha512, Sha224 };

class Digest {
public:
    explicit Digest(DigestKind kind);
    void update(std::span<const uint8_t> bytes);
    void update(std::string_view bytes);
    // The digest; the object is spent afterwards.
    std::vector<uint8_t> finish();

private:
    struct Free {
        void operator()(void* ctx) const;
    };
    std::unique_ptr<void, Free> ctx_;
};

}  // namespace kwz::update
