#pragma once
// MD5 digests printed as ffmpeg's framemd5 and ffprobe's data hashes print them, for the tests and
// the inspection tool that compare against those commands.
#include <openssl/evp.h>

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace kwz::testkit {

using Md5Digest = std::array<uint8_t, 16>;

// A digest fed in pieces, e.g. a picture's rows without their padding.
class Md5 {
public:
    Md5() : ctx_(EVP_MD_CTX_new()) { EVP_DigestInit_ex(ctx_.get(), EVP_md5(), nullptr); }

    Md5& add(std::span<const uint8_t> bytes) {
        EVP_DigestUpdate(ctx_.get(), bytes.data(), bytes.size());
        return *this;
    }

    Md5Digest digest() {
        Md5Digest d{};
        unsigned int length = 0;
        EVP_DigestFinal_ex(ctx_.get(), d.data(), &length);
        return d;
    }

private:
    struct Free {
        void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
    };
    std::unique_ptr<EVP_MD_CTX, Free> ctx_;
};

inline std::string hex(const Md5Digest& d) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    for (const uint8_t b : d) out += {kDigits[b >> 4], kDigits[b & 15]};
    return out;
}

inline std::string md5_hex(std::span<const uint8_t> bytes) { return hex(Md5().add(bytes).digest()); }

}  // namespace kwz::testkit
