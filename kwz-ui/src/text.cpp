/*
 * Decodes UTF-8 one character at a time and builds counting, cutting, wrapping and eliding on
 * that. next_char is the base: it moves a byte position forward, and the other loops run until
 * that position reaches the end. Both wrappers fill lines greedily word by word, one by measured
 * width and one by character count. Text that does not fit a width finally goes through
 * elide_path, which decides whether its start or its end is kept. Upper-casing is left to ICU.
 */
#include "kwz-ui/src/text.h"

#include <unicode/ucasemap.h>

#include <memory>

#include "kwz-core/src/text.h"
#include "kwz-ui/src/font.h"

namespace kwz::ui::text {
namespace {

bool is_continuation(unsigned char b, unsigned char lo = 0x80, unsigned char hi = 0xbf) {
    return b >= lo && b <= hi;
}

// The next piece of text between white space from `pos`, moving `pos` past it; empty only
// at the end.
std::string_view next_word(std::string_view text, size_t& pos) {
    size_t start = pos;
    while (pos < text.size()) {
        const size_t here = pos;
        if (is_white_space(next_char(text, pos))) {
            // pos already stands past the white space that ended the word, so the next call starts
            // after it. Leading white space only moves start forward.
            if (here > start) return text.substr(start, here - start);
            start = pos;
        }
    }
    return text.substr(start, pos - start);
}

// Splits at white space, skipping empty pieces.
std::vector<std::string_view> words(std::string_view text) {
    std::vector<std::string_view> out;
    for (size_t pos = 0; pos < text.size();)
        if (const std::string_view word = next_word(text, pos); !word.empty()) out.push_back(word);
    return out;
}

// Byte length of the first n characters (all of them when there are fewer).
size_t prefix_bytes(std::string_view text, size_t n) {
    size_t pos = 0;
    for (size_t i = 0; i < n && pos < text.size(); ++i) next_char(text, pos);
    return pos;
}

}  // namespace

// Needs pos < text.size(), which is not checked here. At least one byte is consumed even on bad
// input, so loops over the text end.
char32_t next_char(std::string_view text, size_t& pos) {
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const size_t n = text.size();
    const unsigned char b0 = s[pos++];
    if (b0 < 0x80) return b0;
    size_t need;
    char32_t c;
    unsigned char lo = 0x80, hi = 0xbf;  // allowed range of the first continuation byte
    if (b0 >= 0xc2 && b0 <= 0xdf) {
        need = 1, c = b0 & 0x1f;
    } else if (b0 >= 0xe0 && b0 <= 0xef) {
        need = 2, c = b0 & 0x0f;
        // The narrowed ranges refuse ill-formed sequences at their second byte: overlong forms
        // after e0 and f0, surrogates after ed, and values above U+10FFFF after f4.
        if (b0 == 0xe0) lo = 0xa0;
        if (b0 == 0xed) hi = 0x9f;
    } else if (b0 >= 0xf0 && b0 <= 0xf4) {
        need = 3, c = b0 & 0x07;
        if (b0 == 0xf0) lo = 0x90;
        if (b0 == 0xf4) hi = 0x8f;
    } else {
        return U'\uFFFD';
    }
    for (size_t i = 0; i < need; ++i) {
        // pos stays on the byte that did not fit, so it is read afresh next time: e2 82 41 gives
        // U+FFFD and then "A".
        if (pos >= n || !is_continuation(s[pos], i == 0 ? lo : 0x80, i == 0 ? hi : 0xbf)) return U'\uFFFD';
        // Each continuation byte adds six bits: e2 82 ac goes from 0x2 to 0x82 to 0x20ac, the euro
        // sign.
        c = c << 6 | (s[pos++] & 0x3f);
    }
    return c;
}

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xa0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f ||
           c == 0x3000;
}

bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7f && c <= 0x9f); }

bool fits(FontSet& fonts, uint8_t face, float size, std::string_view text, float max_width) {
    float width = 0;
    // Stops as soon as the width is exceeded, so a long text costs little to reject.
    for (size_t pos = 0; pos < text.size() && width <= max_width;)
        width += fonts.glyph(face, next_char(text, pos), size).advance + 0.0f;
    return width <= max_width;
}

std::string elide_path(FontSet& fonts, uint8_t face, float size, std::string_view line, float max_width) {
    const size_t slash = line.rfind('/');
    if (slash == std::string_view::npos || line.find(' ') != std::string_view::npos ||
        fits(fonts, face, size, line, max_width))
        return fonts.elide(face, size, line, max_width);
    // The name keeps its slash, and the folders are elided into the width left beside it.
    const std::string_view name = line.substr(slash);
    const float name_width = fonts.measure(face, name, size, 0);
    if (name_width < max_width) return fonts.elide(face, size, line.substr(0, slash), max_width - name_width) + std::string(name);
    // Even the name is too wide: its end shows, where a ".bad" and the like are.
    for (size_t pos = slash; pos < line.size();) {
        next_char(line, pos);
        std::string end = "\u2026" + std::string(line.substr(pos));
        if (fits(fonts, face, size, end, max_width)) return end;
    }
    return "\u2026";
}

std::vector<std::string> wrap_to_width(FontSet& fonts, float scale, uint8_t face, float size,
                                       std::string_view text, float max_width, size_t max_lines) {
    const float s = size * scale;
    std::vector<std::string> lines;
    std::string line;
    // Words are taken only while they may still show: a line past the last kept one only marks
    // the cut, so a long text costs no more than what is shown.
    for (size_t pos = 0; pos < text.size() && lines.size() <= max_lines;) {
        const std::string_view word = next_word(text, pos);
        if (word.empty()) continue;
        std::string candidate = line.empty() ? std::string(word) : line + " " + std::string(word);
        // A line's first word is accepted at any width; the elision at the end shortens it.
        if (line.empty() || fits(fonts, face, s, candidate, max_width)) {
            line = std::move(candidate);
        } else {
            lines.push_back(std::move(line));
            line = std::string(word);
        }
    }
    if (!line.empty()) lines.push_back(std::move(line));
    // With max_lines 2, a third line shows that text was cut: it is dropped and the second gets
    // the mark. The mark is added before eliding, so it counts toward the width.
    if (lines.size() > max_lines) {
        lines.resize(max_lines);
        if (!lines.empty()) lines.back() += "\u2026";
    }
    for (std::string& l : lines) l = elide_path(fonts, face, s, l, max_width);
    return lines;
}

std::vector<std::string> wrap_chars(std::string_view text, size_t n) {
    n = std::max<size_t>(n, 1);  // a limit of 0 could never shorten a line
    std::vector<std::string> lines;
    std::string line;
    size_t line_chars = 0;
    for (const std::string_view word : words(text)) {
        const size_t word_chars = char_count(word);
        // The extra 1 is the space that would join the word to the line.
        if (!line.empty() && line_chars + 1 + word_chars > n) {
            lines.push_back(std::move(line));
            line.clear();
            line_chars = 0;
        } else if (!line.empty()) {
            line += ' ';
            ++line_chars;
        }
        line += word;
        line_chars += word_chars;
        // Cuts an overlong word: with n = 4, "ab cdefghijk" gives "ab", "cdef", "ghij" and "k".
        // The rest stays in line, so the next word can still join it.
        while (line_chars > n) {
            const size_t cut = prefix_bytes(line, n);
            lines.push_back(line.substr(0, cut));
            line.erase(0, cut);
            line_chars -= n;
        }
    }
    if (!line.empty()) lines.push_back(std::move(line));
    return lines;
}

std::string skip_chars(std::string_view text, size_t n) { return std::string(text.substr(prefix_bytes(text, n))); }

std::string printable_prefix(std::string_view text, size_t n) {
    std::string out;
    for (size_t pos = 0, taken = 0; pos < text.size() && taken < n;) {
        const size_t start = pos;
        if (is_control(next_char(text, pos))) continue;
        out.append(text.substr(start, pos - start));
        ++taken;
    }
    return out;
}

void push_chars(std::string& out, std::string_view text, size_t n) { out.append(text.substr(0, prefix_bytes(text, n))); }

std::string to_upper(std::string_view text) {
    const std::string src = core::utf8_lossy(text);
    UErrorCode status = U_ZERO_ERROR;
    const std::unique_ptr<UCaseMap, decltype(&ucasemap_close)> map(ucasemap_open("", 0, &status), ucasemap_close);
    if (U_FAILURE(status)) return src;
    // First call measures, second writes.
    const int32_t len = ucasemap_utf8ToUpper(map.get(), nullptr, 0, src.data(), int32_t(src.size()), &status);
    // The measuring call has no buffer, so it normally reports an overflow, which U_FAILURE counts
    // as an error; only other errors give up here.
    if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) return src;
    std::string out(size_t(len), '\0');
    // ICU functions do nothing when entered with a failed status, so it must be cleared before the
    // second call.
    status = U_ZERO_ERROR;
    ucasemap_utf8ToUpper(map.get(), out.data(), len, src.data(), int32_t(src.size()), &status);
    return U_FAILURE(status) ? src : out;
}

size_t char_count(std::string_view text) {
    size_t n = 0;
    for (size_t pos = 0; pos < text.size(); ++n) next_char(text, pos);
    return n;
}

void pop_char(std::string& text) {
    if (text.empty()) return;
    // Steps back over continuation bytes to the lead byte: for "é" (c3 a9) both bytes go.
    size_t at = text.size() - 1;
    while (at > 0 && (static_cast<unsigned char>(text[at]) & 0xc0) == 0x80) --at;
    text.erase(at);
}

std::string after_last_slash(std::string_view text) {
    const size_t slash = text.rfind('/');
    // Text ending in a slash gives an empty string; text without one comes back whole.
    return std::string(slash == std::string_view::npos ? text : text.substr(slash + 1));
}

std::string quoted(std::string_view text) {
    std::string out = "\"";
    for (const char ch : text) {
        if (ch == '"' || ch == '\\') {
            out += '\\';
            out += ch;
        } else {
            // The cast matters where char is signed: bytes of multi-byte characters would be
            // negative there and turn into spaces.
            out += static_cast<unsigned char>(ch) < 0x20 ? ' ' : ch;
        }
    }
    return out + "\"";
}

}  // namespace kwz::ui::text
