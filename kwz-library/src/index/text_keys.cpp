#include "kwz-library/src/index/text_keys.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

#include <unicode/uchar.h>
#include <unicode/unorm2.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include "kwz-core/src/text.h"

namespace kwz::library {
namespace {

struct Fold {
    std::string_view to;
    std::u16string_view from;
};

// Lower-case Latin letters and the plain letters they fold to; upper-case letters reach
// the table through the lower-case mapping.
constexpr std::array<Fold, 23> kFolds{{
    {"a", u"\u00e0\u00e1\u00e2\u00e3\u00e4\u00e5\u0101\u0103\u0105"},
    {"ae", u"\u00e6"},
    {"c", u"\u00e7\u0107\u0109\u010b\u010d"},
    {"d", u"\u00f0\u010f\u0111"},
    {"e", u"\u00e8\u00e9\u00ea\u00eb\u0113\u0115\u0117\u0119\u011b"},
    {"g", u"\u011d\u011f\u0121\u0123"},
    {"h", u"\u0125\u0127"},
    {"i", u"\u00ec\u00ed\u00ee\u00ef\u0129\u012b\u012d\u012f\u0131"},
    {"j", u"\u0135"},
    {"k", u"\u0137"},
    {"l", u"\u013a\u013c\u013e\u0142"},
    {"n", u"\u00f1\u0144\u0146\u0148"},
    {"o", u"\u00f2\u00f3\u00f4\u00f5\u00f6\u00f8\u014d\u014f\u0151"},
    {"oe", u"\u0153"},
    {"r", u"\u0155\u0157\u0159"},
    {"s", u"\u015b\u015d\u015f\u0161"},
    {"ss", u"\u00df"},
    {"t", u"\u0163\u0165\u0167"},
    {"th", u"\u00fe"},
    {"u", u"\u00f9\u00fa\u00fb\u00fc\u0169\u016b\u016d\u016f\u0171\u0173"},
    {"w", u"\u0175"},
    {"y", u"\u00fd\u00ff\u0177"},
    {"z", u"\u017a\u017c\u017e"},
}};

constexpr UChar32 kFirstMapped = 0xC0;
constexpr size_t kEntryBytes = 15;  // at most 3 characters of 4 bytes

// The accented letters of Latin beyond the table, of Greek and of Cyrillic (and their
// extended blocks), which lose their accents through their canonical decomposition.
bool decomposes(UChar32 c) {
    return (c >= 0x180 && c <= 0x24F) || (c >= 0x370 && c <= 0x4FF) || (c >= 0x1E00 && c <= 0x1FFF);
}

// Appends what one character of a lower-case mapping becomes.
void append_folded(std::string& out, UChar32 c) {
    if (c >= 0x300 && c <= 0x36F) return;
    if (c <= 0x17F)
        for (const Fold& fold : kFolds)
            if (fold.from.find(static_cast<char16_t>(c)) != std::u16string_view::npos) {
                out += fold.to;
                return;
            }
    if (decomposes(c)) {
        UErrorCode status = U_ZERO_ERROR;
        const UNormalizer2* nfd = unorm2_getNFDInstance(&status);
        UChar parts[8];
        const int32_t n = U_SUCCESS(status) ? unorm2_getDecomposition(nfd, c, parts, 8, &status) : -1;
        if (U_SUCCESS(status) && n > 0 && n <= 8) {
            // Fully decomposed: the base letter (folded by the table when Latin) and its marks.
            for (int32_t i = 0; i < n;) {
                UChar32 part;
                U16_NEXT(parts, i, n, part);
                append_folded(out, part);
            }
            return;
        }
    }
    core::append_utf8(out, static_cast<uint32_t>(c));
}

// The normalized text of one character from U+00C0 on, taken character by character so
// that no neighbour changes the mapping (a lone capital sigma lowers to σ everywhere).
std::string normalize_code_point(UChar32 c) {
    UChar in[2];
    int32_t in_len = 0;
    U16_APPEND_UNSAFE(in, in_len, c);
    UChar lower[8];
    UErrorCode status = U_ZERO_ERROR;
    int32_t n = u_strToLower(lower, 8, in, in_len, "", &status);
    if (U_FAILURE(status) || n > 8) {
        lower[0] = in[0], lower[1] = in[1];
        n = in_len;
    }
    std::string out;
    for (int32_t i = 0; i < n;) {
        UChar32 m;
        U16_NEXT(lower, i, n, m);
        append_folded(out, m);
    }
    return out;
}

// Normalized texts of the Basic Multilingual Plane from U+00C0 on, worked out once: the
// library normalizes every text of every track at each rebuild.
class BmpTable {
public:
    BmpTable() : entries_(std::make_unique<Entry[]>(0x10000 - kFirstMapped)) {
        for (UChar32 c = kFirstMapped; c < 0x10000; ++c) {
            if (U_IS_SURROGATE(c)) continue;
            const std::string text = normalize_code_point(c);
            Entry& e = entries_[static_cast<size_t>(c - kFirstMapped)];
            e.length = static_cast<uint8_t>(text.size());
            text.copy(e.bytes, sizeof e.bytes);
        }
    }
    // Writes the text of `c` to `out`, which has room for kEntryBytes, and gives its length.
    size_t copy_to(UChar32 c, char* out) const {
        const Entry& e = entries_[static_cast<size_t>(c - kFirstMapped)];
        std::memcpy(out, e.bytes, sizeof e.bytes);
        return e.length;
    }

private:
    struct Entry {
        uint8_t length = 0;
        char bytes[kEntryBytes] = {};
    };
    std::unique_ptr<Entry[]> entries_;
};

const BmpTable& bmp_table() {
    static const BmpTable table;
    return table;
}

bool is_digit(char ch) { return ch >= '0' && ch <= '9'; }

}  // namespace

void append_normalized(std::string& out, std::string_view text) {
    // Written in place with room for one whole table entry past the end, so that each
    // character costs a fixed-size copy rather than a string append.
    const auto* s = reinterpret_cast<const uint8_t*>(text.data());
    const int32_t length = static_cast<int32_t>(std::min<size_t>(text.size(), INT32_MAX));
    size_t n = out.size();
    auto room = [&](size_t more) {
        if (out.size() < n + more + kEntryBytes) out.resize(n + more + kEntryBytes);  // capacity grows geometrically
        return out.data() + n;
    };
    room(static_cast<size_t>(length));
    for (int32_t i = 0; i < length;) {
        if (s[i] < 0x80) {
            const char ch = static_cast<char>(s[i++]);
            out[n++] = ch >= 'A' && ch <= 'Z' ? static_cast<char>(ch - 'A' + 'a') : ch;
            continue;
        }
        const int32_t start = i;
        UChar32 c;
        U8_NEXT(s, i, length, c);
        if (c >= kFirstMapped && c < 0x10000) {
            n += bmp_table().copy_to(c, room(0));
        } else if (c >= kFirstMapped) {
            const std::string mapped = normalize_code_point(c);
            std::memcpy(room(mapped.size()), mapped.data(), mapped.size());
            n += mapped.size();
        } else {
            // U+0080..U+00BF and ill-formed bytes stay as they are.
            const auto bytes = static_cast<size_t>(i - start);
            std::memcpy(room(bytes), s + start, bytes);
            n += bytes;
        }
    }
    out.resize(n);
}

std::string normalize_key(std::string_view text) {
    std::string out;
    append_normalized(out, text);
    return out;
}

std::string natural_key(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 12);
    append_natural_key(out, text);
    return out;
}

void append_natural_key(std::string& out, std::string_view text) {
    for (auto it = text.begin(); it != text.end();) {
        const auto digits = std::find_if(it, text.end(), is_digit);
        out.append(it, digits);
        auto end = std::find_if_not(digits, text.end(), is_digit);
        const auto first = std::find_if(digits, end, [](char ch) { return ch != '0'; });
        const auto significant = static_cast<size_t>(end - first);
        if (digits != end && significant < 12) out.append(12 - significant, '0');
        out.append(first, end);
        it = end;
    }
}

std::string name_sort_key(std::string_view text) {
    std::string key = normalize_key(core::trim_unicode(text));
    if (key.starts_with("the ")) key.erase(0, 4);
    return natural_key(key);
}

std::vector<std::string> path_components(std::string_view path) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        const std::string_view part = path.substr(start, end - start);
        if (!part.empty() && part != ".") parts.push_back(normalize_key(part));
        start = end + 1;
    }
    return parts;
}

}  // namespace kwz::library
