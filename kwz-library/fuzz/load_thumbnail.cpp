// A thumbnail record through its reader, and an accepted picture through its writer.
#include <cstdlib>

#include "kwz-library/src/persist/persist.h"

using namespace kwz::library;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto thumbnail = load_thumbnail(std::span(data, size));
    if (!thumbnail) return 0;
    if (thumbnail->rgb.size() != size_t{thumbnail->width} * thumbnail->height * 3) std::abort();
    const auto record = thumbnail_record(*thumbnail);
    if (!std::equal(record.begin(), record.end(), data)) std::abort();
    return 0;
}
