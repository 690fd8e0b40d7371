// The manifest reader over any bytes, and the file-name test over each entry's name.
#include <cstddef>
#include <cstdint>

#include "kwz-update/src/lib/manifest.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto manifest = kwz::update::parse_manifest(std::span(data, size));
    if (!manifest) return 0;
    for (const auto& [key, entry] : manifest->files) (void)kwz::update::validate_file_name(entry.name);
    return 0;
}
