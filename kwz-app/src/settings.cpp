/*
 * Reads and writes the two small text records of the application, its settings and its first-run
 * state. Both parse functions hand read_record a header and a callback that assigns one field per
 * known key, so missing keys keep their defaults and unknown keys are ignored. The to_text
 * functions write the same header and keys back, and the two sides must change together.
 */
#include "kwz-app/src/settings.h"

#include <algorithm>
#include <type_traits>
#include <charconv>
#include <functional>
#include <initializer_list>

#include "kwz-core/src/text.h"

namespace kwz::app {
namespace {

// Calls fn(key, value) for each line after the header that holds "=", both trimmed; gives
// false when the first line, trimmed, is not the header.
bool read_record(std::string_view text, std::string_view header,
                 const std::function<void(std::string_view, std::string_view)>& fn) {
    bool first = true;
    // The test of first lets an empty text through once, so that it fails the header comparison
    // instead of passing as a record without keys.
    while (!text.empty() || first) {
        const size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        if (first) {
            if (core::trim_unicode(line) != header) return false;
            first = false;
            continue;
        }
        // Splits at the first "=", so a value may contain more of them: "skipped=a=b" gives the
        // value "a=b".
        const size_t eq = line.find('=');
        if (eq != std::string_view::npos)
            fn(core::trim_unicode(line.substr(0, eq)), core::trim_unicode(line.substr(eq + 1)));
    }
    return true;
}

// Decimal digits after an optional "+" (or, for signed T, "-"), fitting T.
template <class T>
std::optional<T> parse_integer(std::string_view text) {
    std::string_view digits = text;
    if (digits.starts_with('+')) {
        // from_chars does not accept a leading "+", so it is removed from the text as well. After
        // it no "-" may follow: "+-5" fails the digit test.
        text.remove_prefix(1);
        digits = text;
    } else if (std::is_signed_v<T> && digits.starts_with('-')) {
        // The minus leaves only digits, which is checked below; text keeps it for from_chars.
        digits.remove_prefix(1);
    }
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
    T value{};
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // An out-of-range number ends here, such as 70000 for uint16_t.
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// Any unknown word reads as Ask, so the offer counts as still open.
OfferState parse_offer(std::string_view value) {
    if (value == "done") return OfferState::Done;
    if (value == "never") return OfferState::Never;
    return OfferState::Ask;
}

std::string_view offer_text(OfferState state) {
    switch (state) {
    case OfferState::Never: return "never";
    case OfferState::Done: return "done";
    case OfferState::Ask: break;
    }
    return "ask";
}

// An optional sign, then one or more digits: a number, maybe one out of range.
bool is_decimal(std::string_view text) {
    if (text.starts_with('+') || text.starts_with('-')) text.remove_prefix(1);
    return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

uint16_t parse_viz_secs(std::string_view value) {
    const auto secs = parse_integer<uint16_t>(value);
    // An empty secs equals none of the values, so -5, 70000 and 45 all end at 60.
    for (uint16_t allowed : {15, 30, 60, 120, 300, 600})
        if (secs == allowed) return allowed;
    return 60;
}

char flag(bool on) { return on ? '1' : '0'; }

}  // namespace

// Callers get nothing when the header is wrong, but a bad line never rejects the record. When a
// key occurs twice, the later accepted value wins.
std::optional<AppSettings> AppSettings::parse(std::string_view text) {
    AppSettings s;
    const bool ok = read_record(text, "kwz-app-settings 1", [&s](std::string_view key, std::string_view value) {
        if (key == "skipped") s.skipped = value;
        // A value that is no number is not read, which tells the record damaged.
        else if (key == "last_check" && is_decimal(value)) s.last_check = parse_integer<int64_t>(value).value_or(0);
        else if (key == "integration") s.integration = parse_offer(value);
        else if (key == "default_player") s.default_player = parse_offer(value);
        else if (key == "tooltips") s.tooltips = value != "0";
        else if (key == "viz_cycle") s.viz_cycle = value == "1";
        else if (key == "viz_random") s.viz_random = value == "1";
        else if (key == "auto_check") s.auto_check = value == "1";
        else if (key == "history_paused") s.history_paused = value == "1";
        else if (key == "viz_secs" && is_decimal(value)) s.viz_secs = parse_viz_secs(value);
    });
    if (!ok) return std::nullopt;
    return s;
}

std::string AppSettings::to_text() const {
    std::string skipped_line = skipped;
    // A line break inside the value would end its line early, and the rest could be read back as a
    // setting of its own, such as "auto_check=1".
    std::erase_if(skipped_line, [](char c) { return c == '\r' || c == '\n'; });
    std::string out = "kwz-app-settings 1\n";
    out += std::string("auto_check=") + flag(auto_check) + "\n";
    out += "last_check=" + std::to_string(last_check) + "\n";
    out += "skipped=" + skipped_line + "\n";
    out += "integration=" + std::string(offer_text(integration)) + "\n";
    out += "default_player=" + std::string(offer_text(default_player)) + "\n";
    out += std::string("tooltips=") + flag(tooltips) + "\n";
    out += std::string("viz_cycle=") + flag(viz_cycle) + "\n";
    out += std::string("viz_random=") + flag(viz_random) + "\n";
    out += "viz_secs=" + std::to_string(viz_secs) + "\n";
    out += std::string("history_paused=") + flag(history_paused) + "\n";
    return out;
}

std::optional<SetupState> SetupState::parse(std::string_view text) {
    if (text.empty()) return std::nullopt;
    SetupState s;
    const bool ok = read_record(text, "kwz-setup 1", [&s](std::string_view key, std::string_view value) {
        // Any value but "player" means the library; without the key the face stays NotStated.
        if (key == "face") s.face = value == "player" ? Face::Player : Face::Library;
        else if (key == "folders" && value == "done") s.folders_done = true;
    });
    if (!ok) return std::nullopt;
    s.loaded = true;
    return s;
}

// Holds just the face and the folders flag; the other fields are not written. NotStated is written
// as "library" and so reads back as Library.
std::string SetupState::to_text() const {
    return std::string("kwz-setup 1\nface=") + (face == Face::Player ? "player" : "library") +
           "\nfolders=" + (folders_done ? "done" : "todo") + "\n";
}

}  // namespace kwz::app
