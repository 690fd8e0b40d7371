/*
 * Turns the audio settings into key=value text and back. Parsing starts from the defaults and lets
 * a recognised line overwrite one field, so unknown keys and bad values leave the field as it was.
 * The numbers are clamped once, after the last line, while writing puts them out as they stand.
 */
#include "kwz-player/src/audio/settings.h"

#include <algorithm>
#include <charconv>

#include "kwz-core/src/text.h"

namespace kwz::player {
namespace {

constexpr std::string_view kHeader = "kwz-audio-settings";

std::string_view strip_cr(std::string_view line) {
    return !line.empty() && line.back() == '\r' ? line.substr(0, line.size() - 1) : line;
}

// Letter case has to match exactly; other words, such as "On", leave the flag alone.
void read_flag(std::string_view v, bool& flag) {
    if (v == "1" || v == "on" || v == "true") flag = true;
    if (v == "0" || v == "off" || v == "false") flag = false;
}

// A whole decimal number within [lo, hi], with an optional "+" (and "-" when lo < 0).
template <typename T>
void read_number(std::string_view v, T& field, int lo, int hi) {
    // from_chars takes a minus but not a plus, so the plus is removed here.
    if (!v.empty() && v[0] == '+') v.remove_prefix(1);
    else if (!v.empty() && v[0] == '-' && lo >= 0) return;
    if (v.empty() || v[0] == '+') return;
    int n = 0;
    const auto [end, err] = std::from_chars(v.data(), v.data() + v.size(), n);
    // Trailing text ("12s") and overflow are refused as well as values out of range, and the field
    // keeps its value.
    if (err != std::errc() || end != v.data() + v.size() || n < lo || n > hi) return;
    field = T(n);
}

}  // namespace

std::optional<AudioSettings> AudioSettings::parse(std::string_view text) {
    const size_t first_end = text.find('\n');
    const std::string_view header = core::trim_unicode(strip_cr(text.substr(0, first_end)));
    // A prefix test, so the version number after the name is not checked.
    if (text.empty() || header.size() < kHeader.size() || !header.starts_with(kHeader)) return std::nullopt;
    AudioSettings s;
    std::string_view rest = first_end == std::string_view::npos ? std::string_view{} : text.substr(first_end + 1);
    while (!rest.empty()) {
        const size_t end = rest.find('\n');
        const std::string_view line = strip_cr(rest.substr(0, end));
        // npos + 1 would wrap to 0 and start over on the same text, so a last line without a line
        // feed has to empty rest itself.
        rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
        const size_t eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        const std::string_view key = core::trim_unicode(line.substr(0, eq)), value = core::trim_unicode(line.substr(eq + 1));
        if (key == "crossfade") read_flag(value, s.crossfade);
        else if (key == "auto_level") read_flag(value, s.auto_level);
        else if (key == "crossfade_secs") read_number(value, s.crossfade_secs, 0, 255);
        else if (key == "target_lufs") read_number(value, s.target_lufs, -128, 127);
        else if (key == "level_mode" && (value == "track" || value == "album"))
            s.level_mode = value == "album" ? LevelMode::Album : LevelMode::Track;
    }
    // crossfade_secs=200 is stored and becomes 10 here, while 300 is refused by the reader and
    // keeps the earlier value, by default 5.
    return s.clamped();
}

AudioSettings AudioSettings::clamped() const {
    AudioSettings s = *this;
    s.crossfade_secs = std::clamp(crossfade_secs, kMinCrossfadeSecs, kMaxCrossfadeSecs);
    s.target_lufs = std::clamp(target_lufs, kMinTargetLufs, kMaxTargetLufs);
    return s;
}

std::string AudioSettings::text() const {
    return std::string(kHeader) + " 1\n" + "crossfade=" + (crossfade ? "1" : "0") + "\n" +
           "crossfade_secs=" + std::to_string(crossfade_secs) + "\n" + "auto_level=" + (auto_level ? "1" : "0") +
           "\n" + "target_lufs=" + std::to_string(target_lufs) + "\n" + "level_mode=" +
           (level_mode == LevelMode::Album ? "album" : "track") + "\n";
}

}  // namespace kwz::player
