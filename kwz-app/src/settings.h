#pragma once
// The application's own records under "settings/app" and "settings/setup": a header line,
// then key=value lines in a fixed order.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kwz-core/src/text.h"

namespace kwz::app {

// An offer of the desktop integration: made when due, declined for good, or carried out.
enum class OfferState : uint8_t { Ask = 0, Never = 1, Done = 2 };

struct AppSettings {
    std::string skipped{};   // the update version the user chose to skip
    int64_t last_check = 0;  // Unix seconds of the last update check; 0 = never
    uint16_t viz_secs = 60;  // 15, 30, 60, 120, 300 or 600
    bool tooltips = true;
    bool viz_cycle = false;
    bool viz_random = false;
    bool auto_check = false;
    bool history_paused = false;
    OfferState integration = OfferState::Ask;
    OfferState default_player = OfferState::Ask;

    // None unless the first line is "kwz-app-settings 1"; a number out of its range falls
    // back to its default alone, and a value that is no number is not read.
    static std::optional<AppSettings> parse(std::string_view text);
    std::string to_text() const;

    friend bool operator==(const AppSettings&, const AppSettings&) = default;
};

enum class Face : uint8_t { Player = 0, Library = 1, NotStated = 2 };

// The first-run record: which face the window shows and whether the default library
// folders were handled, with the flags the first frames keep beside it.
struct SetupState {
    Face face = Face::NotStated;
    bool folders_done = false;
    std::optional<std::string> note{};
    bool loaded = false;
    bool first_run = false;
    bool pending_player_face = false;
    bool dirty = false;

    // None unless the first line is "kwz-setup 1"; a parsed record counts as loaded.
    static std::optional<SetupState> parse(std::string_view text);
    std::string to_text() const;
};

// The keys of a text record's lines whose values its reader does not take ("crossfade_secs=7x"):
// read after the writer's text of the defaults, and after that of `unlike` (unlike the
// defaults in every value), such a line changes neither. A key the writer does not write is
// unknown, not unread. Each key is named once, in the record's order.
template <typename T, typename Parse, typename Text>
std::vector<std::string> unread_keys(std::string_view record, Parse parse, Text text_of, const T& unlike) {
    const T defaults{};
    const std::string written = "\n" + text_of(defaults);
    std::vector<std::string> keys;
    for (size_t end = record.find('\n'); end != std::string_view::npos;) {
        record.remove_prefix(end + 1);
        end = record.find('\n');
        const std::string_view line = record.substr(0, end);
        const size_t eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        const std::string key(core::trim_unicode(line.substr(0, eq)));
        if (written.find("\n" + key + "=") == std::string::npos || std::ranges::find(keys, key) != keys.end()) continue;
        const auto after = [&](const T& base) { return parse(text_of(base) + std::string(line) + "\n") != base; };
        if (!after(defaults) && !after(unlike)) keys.push_back(key);
    }
    return keys;
}

}  // namespace kwz::app
