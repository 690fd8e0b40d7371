// The readers of root records: user-dirs.dirs entries and the stored "desktop/roots" list.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "kwz-host-desktop/src/roots.h"
#include "kwz-host-desktop/src/window.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    for (const std::string_view name : {"MUSIC", "VIDEOS"}) (void)kwz::host::roots::user_dir(text, name, "/home/u");
    (void)kwz::host::window::parse_stored_roots(std::span(data, size));
    return 0;
}
