#include <algorithm>
#include <charconv>

#include <unicode/ucasemap.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "kwz-library/src/history.h"
#include "kwz-library/src/index/model.h"

namespace kwz::library {
namespace {

// Full Unicode lower case of a whole text (a final capital sigma becomes ς); ill-formed
// bytes are copied. Keys are made for every item whenever plays are counted or listed.
std::string full_lower(std::string_view text) {
    static UCaseMap* const root = [] {
        UErrorCode status = U_ZERO_ERROR;
        return ucasemap_open("", 0, &status);
    }();
    const auto length = static_cast<int32_t>(std::min<size_t>(text.size(), INT32_MAX / 3));
    std::string out(static_cast<size_t>(length) * 3, '\0');  // no character grows more
    UErrorCode status = U_ZERO_ERROR;
    const int32_t n = ucasemap_utf8ToLower(root, out.data(), static_cast<int32_t>(out.size()), text.data(), length, &status);
    if (U_FAILURE(status)) return std::string(text);
    out.resize(static_cast<size_t>(n));
    return out;
}

// Lower-cases character by character, in place: what the whole text's mapping gives for
// every well-formed character but U+0130, whose lower case is two characters, and a capital
// sigma, whose lower case depends on its neighbours. False, with `out` as it was, where the
// text holds one of those or an ill-formed byte. Keys are made for every played item on each
// sort by plays, and the whole-text mapping costs several times as much.
bool append_lower_by_character(std::string& out, std::string_view text) {
    const size_t start = out.size();
    const auto* s = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(std::min<size_t>(text.size(), INT32_MAX / 3));
    out.resize(start + static_cast<size_t>(length) * 3);  // no character grows more
    auto* to = reinterpret_cast<uint8_t*>(out.data() + start);
    size_t n = 0;
    for (int32_t i = 0; i < length;) {
        if (s[i] < 0x80) {
            const uint8_t ch = s[i++];
            to[n++] = ch >= 'A' && ch <= 'Z' ? static_cast<uint8_t>(ch - 'A' + 'a') : ch;
            continue;
        }
        UChar32 c;
        U8_NEXT(s, i, length, c);
        if (c < 0 || c == 0x130 || c == 0x3A3) {
            out.resize(start);
            return false;
        }
        U8_APPEND_UNSAFE(to, n, u_tolower(c));
    }
    out.resize(start + n);
    return true;
}

void append_lower(std::string& out, std::string_view text) {
    if (!append_lower_by_character(out, text)) out += full_lower(text);
}

}  // namespace

void append_file_key(std::string& out, std::string_view rel_path, int64_t duration_us) {
    const std::string_view file = path_file_name(rel_path);
    std::string_view parent = rel_path.substr(0, rel_path.size() - file.size());
    if (!parent.empty()) parent.remove_suffix(1);  // the "/" before the file
    parent = path_file_name(parent);
    append_lower(out, parent);
    out.push_back('/');
    append_lower(out, file);
    out.push_back('|');
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, std::max<int64_t>(duration_us, 0) / 1000).ptr;
    out.append(digits, end);
}

FileKey file_key(std::string_view rel_path, int64_t duration_us) {
    FileKey key;
    append_file_key(key, rel_path, duration_us);
    return key;
}

std::optional<FileKey> Library::file_key_of(uint32_t id) const {
    auto keyed = file_key_and_kind(id);
    if (!keyed) return std::nullopt;
    return std::move(keyed->first);
}

std::optional<std::pair<FileKey, uint8_t>> Library::file_key_and_kind(uint32_t id) const {
    if (const Track* t = track(id)) return std::pair{file_key(t->rel_path, t->duration), uint8_t{0}};
    if (const VideoEntry* v = video(id)) return std::pair{file_key(v->rel_path, v->duration), uint8_t{1}};
    return std::nullopt;
}

}  // namespace kwz::library
