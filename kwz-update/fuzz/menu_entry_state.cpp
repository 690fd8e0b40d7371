// Reading the state of any desktop entry text never fails, and an entry we write for a
// path reads back as current, and for another path as stale, recording the written path.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "kwz-update/src/integration/files.h"
#include "kwz-update/src/integration/menu_entry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace kwz::update;
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    if (is_utf8(input)) entry_state_of_text(input, "/apps/Sonderquay.AppImage");

    const std::string path(input.substr(0, 256));
    const std::string text = desktop_entry_text(path);
    if (!is_utf8(text)) std::abort();
    if (entry_state_of_text(text, path).kind != MenuEntryState::Kind::Current) std::abort();
    const MenuEntryState moved = entry_state_of_text(text, path + "x");
    if (moved.kind != MenuEntryState::Kind::Stale) std::abort();
    if (moved.recorded != entry_state_of_text(desktop_entry_text(moved.recorded), "").recorded) std::abort();
    return 0;
}
