// Armoured public key blocks: loading, the fingerprint and the expiry rules.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "kwz-update/src/verify/release_key.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace kwz::update;
    auto key = load_release_key(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!key) return 0;
    (void)key->fingerprint_hex();
    (void)primary_key_expiry(*key);
    return 0;
}
