/*
 * Collects the custom properties ("--name: value") of a style sheet into one map per colour scheme
 * and expands var() references in their values. parse_stylesheet strips comments and hands the
 * text to parse_rules, which cuts it into statements and blocks; read_block either recurses into a
 * grouping at-rule or files a rule's declarations under the scheme its selectors name. Import
 * addresses are only recorded. Afterwards merged_properties builds the map for one scheme, and
 * resolve_var looks names up in such a map. Parsing works on views into the text, which must
 * outlive the call, while the maps receive string copies.
 */
#include "kwz-ui/src/theming/css.h"

#include <algorithm>
#include <array>

#include "kwz-core/src/text.h"
#include "kwz-ui/src/text.h"
#include "kwz-ui/src/theming/color.h"
#include "kwz-ui/src/theming/words.h"

namespace kwz::ui::css {
namespace color = theming::color;
namespace {

constexpr auto npos = std::string_view::npos;
// Bodies of at-rule blocks nested this deep are not read.
constexpr unsigned max_depth = 7;
// References may chain this many levels.
constexpr unsigned max_var_depth = 10;

bool is_quote(char c) { return c == '"' || c == '\''; }

// Follows quoted runs: a quote character opens one that ends at the next identical
// character (there is no escape).
class Quotes {
public:
    // True when c stands outside quoted runs and is not a quote character itself.
    bool outside(char c) {
        // Inside a run the other kind of quote is an ordinary character, so the apostrophe in
        // "it's" opens nothing.
        if (open_) {
            if (c == open_) open_ = 0;
            return false;
        }
        if (is_quote(c)) {
            open_ = c;
            return false;
        }
        return true;
    }

private:
    // The quote character that will end the current run, or 0 outside one.
    char open_ = 0;
};

// The first of the stop characters at or after p that stands outside quoted runs while the
// parenthesis depth is 0 or less; npos when the text ends first.
size_t scan_to(std::string_view text, size_t p, std::string_view stops) {
    Quotes quotes;
    // Signed, because a stray ")" takes it below zero; such text still finds its stops. In
    // "url(data:a;b);" the first semicolon is at depth 1 and skipped, the second is returned.
    ptrdiff_t depth = 0;
    for (; p < text.size(); ++p) {
        const char c = text[p];
        if (!quotes.outside(c)) continue;
        if (c == '(') ++depth;
        else if (c == ')') --depth;
        else if (depth <= 0 && stops.find(c) != npos) return p;
    }
    return npos;
}

// The "}" closing a block whose body starts at p (quoted braces do not count); npos when the
// text ends first.
size_t block_end(std::string_view text, size_t p) {
    Quotes quotes;
    // Starts at 1 for the brace the caller has already passed. For the body "x{y}}z" the count
    // goes 2, 1, 0 and the second "}" is returned.
    size_t open = 1;
    for (; p < text.size(); ++p) {
        const char c = text[p];
        if (!quotes.outside(c)) continue;
        if (c == '{') ++open;
        else if (c == '}' && --open == 0) return p;
    }
    return npos;
}

std::string_view trim(std::string_view text) { return core::trim_unicode(text); }

bool contains(std::string_view text, std::string_view part) { return text.find(part) != npos; }

// The name of an at-rule: after "@", up to white space or "(".
std::string_view at_rule_name(std::string_view prelude) {
    // The prelude must not be empty; its first character is dropped as the "@".
    const std::string_view rest = prelude.substr(1);
    size_t pos = 0;
    while (pos < rest.size()) {
        // next_char moves pos past the character, so its start is kept to cut the name before the
        // separator: "@media(...)" gives "media".
        const size_t here = pos;
        const char32_t c = text::next_char(rest, pos);
        if (c == '(' || theming::white_space(c)) return rest.substr(0, here);
    }
    return rest;
}

// None means the block's body is not read at all, as for "@keyframes". A grouping rule that names
// no scheme, such as "@media print", passes the enclosing class on. "dark" is tested first, so a
// prelude with both words counts as dark.
std::optional<SchemeClass> media_class(std::string_view prelude, SchemeClass enclosing) {
    constexpr std::array<std::string_view, 5> grouping = {"media", "layer", "container", "supports", "document"};
    const std::string_view name = at_rule_name(prelude);
    if (std::find(grouping.begin(), grouping.end(), name) == grouping.end()) return std::nullopt;
    const std::string lower = core::ascii_lower(prelude.substr(1));
    if (contains(lower, "prefers-color-scheme")) {
        if (contains(lower, "dark")) return SchemeClass::Dark;
        if (contains(lower, "light")) return SchemeClass::Light;
    }
    return enclosing;
}

// A selector piece lower-cased, without white space or quote characters.
std::string squeezed(std::string_view piece) {
    const std::string lower = core::ascii_lower(trim(piece));
    std::string out;
    size_t pos = 0;
    while (pos < lower.size()) {
        const size_t here = pos;
        const char32_t c = text::next_char(lower, pos);
        if (!theming::white_space(c) && c != '"' && c != '\'') out.append(lower, here, pos - here);
    }
    return out;
}

// Goes through the comma-separated pieces. A bare root selector answers Any at once, whatever came
// before, so ".dark, :root" is Any. Otherwise the last piece naming a scheme wins, so ".light,
// .dark" is Dark. With neither, as for ".card", the result is none and read_block skips the rule.
std::optional<SchemeClass> classify_selectors(std::string_view prelude) {
    std::optional<SchemeClass> running;
    size_t start = 0;
    for (;;) {
        const size_t comma = prelude.find(',', start);
        const std::string s = squeezed(prelude.substr(start, comma == npos ? npos : comma - start));
        const bool dark = contains(s, "dark") || contains(s, "night"), light = contains(s, "light");
        const bool root_like = s == "*" || s == ":host" || s.starts_with(":root") || s.starts_with("html") ||
                               s.starts_with("body") || s.starts_with(".");
        const bool data = s.starts_with("[data-");
        if ((root_like || data) && dark) {
            running = SchemeClass::Dark;
        } else if ((root_like || data) && light) {
            running = SchemeClass::Light;
        } else if (s == "*" || s == "html" || s == "body" || s == ":root" || s == ":host") {
            return SchemeClass::Any;
        }
        if (comma == npos) return running;
        start = comma + 1;
    }
}

void read_declarations(std::string_view body, PropertyMap& map) {
    size_t start = 0;
    while (start < body.size()) {
        // The scan passes over semicolons inside quotes and parentheses, so a data address stays
        // in one piece. A last declaration without a semicolon is read too.
        const size_t end = scan_to(body, start, ";");
        const std::string_view piece = body.substr(start, end == npos ? npos : end - start);
        start = end == npos ? body.size() : end + 1;
        // Only the first colon separates, so a value may contain more of them.
        const size_t colon = piece.find(':');
        if (colon == npos) continue;
        const std::string_view name = trim(piece.substr(0, colon));
        const std::string_view value = color::strip_important(piece.substr(colon + 1));
        if (!name.starts_with("--") || value.empty()) continue;
        // A later declaration of the same name replaces the earlier one within its map.
        map.insert_or_assign(std::string(name), std::string(value));
    }
}

PropertyMap& map_of(StyleSheet& sheet, SchemeClass c) {
    switch (c) {
        case SchemeClass::Dark: return sheet.dark;
        case SchemeClass::Light: return sheet.light;
        default: return sheet.base;
    }
}

// The 7 is the length of "@import", which the caller has checked. For `@import url("a.css")
// screen;` the address is cut at the first ")" and freed of its quotes, leaving a.css; what
// follows the bracket is dropped. An empty address is not recorded.
void read_import(StyleSheet& sheet, std::string_view prelude) {
    const std::string_view rest = trim(prelude.substr(7));
    std::string_view address;
    if (rest.starts_with("url(")) {
        address = rest.substr(4);
        address = address.substr(0, address.find(')'));
    } else {
        address = theming::first_word(rest);
    }
    address = trim(address);
    while (!address.empty() && is_quote(address.front())) address.remove_prefix(1);
    while (!address.empty() && is_quote(address.back())) address.remove_suffix(1);
    if (!address.empty()) sheet.imports.emplace_back(address);
}

void read_block(StyleSheet& sheet, std::string_view prelude, std::string_view body, SchemeClass enclosing,
                unsigned depth) {
    if (prelude.starts_with('@')) {
        if (prelude.size() == 1) return;
        // Recurses through parse_rules one level deeper, so the depth limit there also bounds the
        // call stack.
        if (const auto c = media_class(prelude, enclosing)) parse_rules(sheet, body, *c, depth + 1);
        return;
    }
    const auto selected = classify_selectors(prelude);
    if (!selected) return;
    // A scheme named by the selector wins over the enclosing block's.
    read_declarations(body, map_of(sheet, *selected == SchemeClass::Any ? enclosing : *selected));
}

// An amount equal to the budget still fits. A larger one empties the budget, so after a failure
// further non-zero requests fail too: with 10 left, asking for 12 leaves 0.
bool spend(size_t& budget, size_t amount) {
    if (amount > budget) {
        budget = 0;
        return false;
    }
    budget -= amount;
    return true;
}

}  // namespace

std::string strip_comments(std::string_view text) {
    std::string out;
    for (;;) {
        const size_t open = text.find("/*");
        if (open == npos) return out.append(text);
        out.append(text.substr(0, open));
        const size_t close = text.find("*/", open + 2);
        if (close == npos) return out;
        text.remove_prefix(close + 2);
    }
}

// Expects text without comments, since a brace inside one would be counted. Both branches move p
// past the piece just read, so the loop ends for any input.
void parse_rules(StyleSheet& sheet, std::string_view text, SchemeClass enclosing, unsigned depth) {
    if (depth >= max_depth) return;
    size_t p = 0;
    while (p < text.size()) {
        p = text.find_first_not_of("\t\n\f\r ;", p);
        if (p == npos) return;
        const size_t end = scan_to(text, p, "{;");
        const std::string_view prelude = trim(text.substr(p, end == npos ? npos : end - p));
        if (end != npos && text[end] == '{') {
            // A block that is never closed takes the rest of the text as its body.
            const size_t close = block_end(text, end + 1);
            const std::string_view body = text.substr(end + 1, close == npos ? npos : close - end - 1);
            p = close == npos ? text.size() : close + 1;
            read_block(sheet, prelude, body, enclosing, depth);
        } else {
            if (prelude.starts_with("@import")) read_import(sheet, prelude);
            p = end == npos ? text.size() : end + 1;
        }
    }
}

StyleSheet parse_stylesheet(std::string_view text) {
    StyleSheet sheet;
    // Comments must go first. The stripped string is a temporary that lives until this call
    // returns, long enough for the views taken from it.
    parse_rules(sheet, strip_comments(text), SchemeClass::Any, 0);
    return sheet;
}

// Dark values replace base values of the same name, and names found only in base remain. Without
// dark the result is a copy of base.
PropertyMap merged_properties(const StyleSheet& sheet, bool dark) {
    PropertyMap merged = sheet.base;
    if (dark)
        for (const auto& [name, value] : sheet.dark) merged.insert_or_assign(name, value);
    return merged;
}

// Each call through this overload starts with a fresh budget.
std::optional<std::string> resolve_var(std::string_view text, const PropertyMap& map, unsigned depth) {
    VarBudget budget;
    return resolve_var(text, map, depth, budget);
}

// The budget is shared by the whole recursion, because depth alone would allow two references per
// level to double the text ten times. A property that refers to itself ends at the depth limit.
// Any failure, however deep, makes the whole result none.
std::optional<std::string> resolve_var(std::string_view text, const PropertyMap& map, unsigned depth,
                                       VarBudget& budget) {
    if (depth > max_var_depth || !spend(budget.bytes, text.size())) return std::nullopt;
    std::string out;
    for (;;) {
        const size_t at = text.find("var(");
        if (at == npos) {
            out.append(text);
            return std::string(trim(out));
        }
        out.append(text.substr(0, at));
        const std::string_view args = text.substr(at + 4);
        if (args.empty()) return std::nullopt;
        // Counts parentheses to find the matching one, so a fallback may hold functions: in
        // "var(--a, rgb(1, 2, 3))" the last bracket closes. Splitting at the first comma then
        // leaves "rgb(1, 2, 3)" whole.
        size_t close = npos, open = 1;
        for (size_t i = 0; i < args.size() && close == npos; ++i) {
            if (args[i] == '(') ++open;
            else if (args[i] == ')' && --open == 0) close = i;
        }
        if (close == npos) return std::nullopt;
        const std::string_view inner = args.substr(0, close);
        const size_t comma = inner.find(',');
        const std::string_view name = trim(inner.substr(0, comma));
        if (!spend(budget.references, 1)) return std::nullopt;
        std::optional<std::string> value;
        // The fallback serves only a name absent from the map. A property that is present but
        // cannot be resolved gives none, even with a fallback.
        if (const auto it = map.find(name); it != map.end()) {
            value = resolve_var(it->second, map, depth + 1, budget);
        } else if (comma != npos) {
            value = resolve_var(trim(inner.substr(comma + 1)), map, depth + 1, budget);
        }
        if (!value || !spend(budget.bytes, value->size())) return std::nullopt;
        out += *value;
        // Continues behind the closing bracket, so inserted text is not scanned again. Without
        // --a, "1px var(--a, 2px) x" becomes "1px 2px x".
        text = args.substr(close + 1);
    }
}

}  // namespace kwz::ui::css
