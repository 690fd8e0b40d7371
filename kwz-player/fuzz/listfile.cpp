// Feeds arbitrary bytes to the play-list readers, both as given and as the import decodes
// them, resolves every entry, and checks that a PLS written from the entries reads back
// with the same paths and titles.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "kwz-core/src/text.h"
#include "kwz-player/src/listfile.h"

namespace {

using namespace kwz::player;

void check(bool ok) {
    if (!ok) std::abort();
}

void exercise(std::string_view input) {
    const auto entries = listfile::parse(input);
    check(entries.size() <= listfile::max_entries);
    for (const auto& e : entries) {
        check(!e.path.empty() && e.path.size() <= listfile::max_text_bytes);
        check(!e.title || e.title->size() <= listfile::max_text_bytes);
        check(!e.duration || *e.duration >= 0);
        listfile::resolve_entry("C:\\Lists\\mix.m3u", e.path);
        listfile::resolve_entry("", e.path);
    }
    const auto again = listfile::parse(listfile::write_pls(entries));
    check(again.size() == entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
        // A cut may leave blanks at the end, which the reader trims.
        check(again[i].path == kwz::core::trim_unicode(entries[i].path));
        check(again[i].title.has_value() == entries[i].title.has_value());
        if (entries[i].title) check(*again[i].title == kwz::core::trim_unicode(*entries[i].title));
    }
    listfile::parse(listfile::write_m3u8(entries));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view raw(reinterpret_cast<const char*>(data), size);
    exercise(raw);
    exercise(kwz::core::utf8_lossy(raw));
    return 0;
}
