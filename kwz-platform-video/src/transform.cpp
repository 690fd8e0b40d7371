/*
 * Supplies the decoder source for a platform without Media Foundation, where each search fails
 * with a fixed reason, and formats system errors for messages.
 */
#include "kwz-platform-video/src/transform.h"

#include <cstdio>

namespace kwz::platform_video {
namespace {

class AbsentDecoders final : public DecoderSource {
public:
    std::expected<std::unique_ptr<Transform>, std::string> find_decoder(Subtype) const override {
        return std::unexpected("hardware video decoders are not available on this platform");
    }
    bool present() const override { return false; }
};

}  // namespace

std::string system_error_text(const SystemError& error) {
    // Two characters of prefix, eight hex digits and the terminator take 11 bytes, so the code is
    // never cut.
    char code[16];
    std::snprintf(code, sizeof code, "0x%08X", error.code);
    if (error.description.empty()) return code;
    return error.description + " (" + code + ")";
}

std::shared_ptr<const DecoderSource> platform_decoders() { return std::make_shared<AbsentDecoders>(); }

}  // namespace kwz::platform_video
