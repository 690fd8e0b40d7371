/*
 * Builds the wording of the help page, the About sentence and the tooltips. The help page starts
 * as a list of named, empty sections; the shortcut table, the fixed rows and the mouse rows are
 * then poured in, in that order, through one merge step that joins keys sharing a description.
 * Descriptions and section names therefore act as lookup keys as well as visible text. The tooltip
 * functions are independent lookups that turn a number or the current player state into a text and
 * a key hint. Nothing here changes shared state, so calls can come in any order.
 */
#include "kwz-ui/src/help.h"

#include <algorithm>
#include <array>
#include <cstdlib>

#include "kwz-core/src/num.h"
#include "kwz-core/src/text.h"

namespace kwz::ui::help {
namespace {

using ui::Command;

// The order here is the order on the page. Rows find their section by comparing this text, so the
// names used in command_text(), fixed_rows() and sections() have to match it letter for letter.
constexpr std::array<std::string_view, 5> section_names = {"Playback", "Library", "Visualizer", "App",
                                                           "Mouse and touch"};

// The first text of a pair lands in the keys column and the second in the description column.
constexpr std::array<std::pair<std::string_view, std::string_view>, 7> mouse_rows = {{
    {"Click", "Press a button, pick an item"},
    {"Double-click", "Play an item; on the picture, go fullscreen"},
    {"Right-click", "Open the menu of what is under the pointer"},
    {"Wheel", "Scroll a list; volume over the picture; seek over the seek bar"},
    {"Drag the seek bar", "Seek to a place; hover to preview the time"},
    {"Drop files or folders", "Play them, or add them to the library"},
    {"Tap the picture", "Show the controls (on a phone)"},
}};

// Where the wide About sentence points people.
constexpr std::string_view social_address = "x.com/sonderquay";
// Plain display text. The link itself is the word before it in about_text(), which carries a
// numeric id, so editing this string does not change which link id is used.
constexpr std::string_view tracker_address = "github.com/sonderquay/sonderquay/issues";

// Nothing is inserted between the two parts, so `what` has to bring its own leading space: "
// chapter" gives "Next chapter". A step of zero reads as "Previous".
std::string next_or_previous(const ui::UiCommand& c, std::string_view what) {
    return std::string(c.step() > 0 ? "Next" : "Previous") + std::string(what);
}

}  // namespace

// The description doubles as the merge key in append_key_alias(). Two shortcuts with the same
// section and text share one row, while a differing number or direction in the text keeps them
// apart.
std::optional<std::pair<std::string, std::string>> command_text(const ui::UiCommand& c) {
    auto in = [](std::string_view section, std::string description) {
        return std::optional<std::pair<std::string, std::string>>({std::string(section), std::move(description)});
    };
    switch (c.command()) {
    case Command::OpenFiles: return in("App", "Open a file");
    case Command::PlayPause: return in("Playback", "Play or pause");
    case Command::SeekBy: {
        // The sign picks the word and the size picks the number, so -10000 gives "Back 10
        // seconds". The division drops any part of a second.
        const int64_t ms = c.ms();
        return in("Playback", std::string(ms >= 0 ? "Forward " : "Back ") + std::to_string(std::llabs(ms) / 1000) +
                                  " seconds");
    }
    case Command::SeekToStart: return in("Playback", "Jump to the start");
    case Command::SeekToEnd: return in("Playback", "Jump to the end");
    case Command::VolumeStep:
        // The size of the step is part of the text, so a step of 5 and one of 10 get separate
        // rows. A step of -5 gives "Volume down (5 points)".
        return in("Playback", std::string("Volume ") + (c.step() > 0 ? "up" : "down") + " (" +
                                  std::to_string(std::abs(int(c.step()))) + " points)");
    case Command::ToggleMute: return in("Playback", "Mute or unmute");
    case Command::ToggleFullscreen: return in("Playback", "Fullscreen on or off");
    // The amount is left out here, so speed shortcuts in the same direction merge into one row
    // whatever their step.
    case Command::SpeedStep: return in("Playback", c.step() > 0 ? "Faster" : "Slower");
    case Command::ResetSpeed: return in("Playback", "Normal speed");
    case Command::NextAudioTrack: return in("Playback", "Next audio track");
    case Command::NextSubtitles: return in("Playback", "Next subtitles, then off");
    case Command::FrameStep: return in("Playback", next_or_previous(c, " frame (pauses)"));
    case Command::LoopMark: return in("Playback", "Mark loop start, then end, then clear");
    case Command::Next: return in("Playback", "Next item (the >> button)");
    case Command::Previous:
        return in("Playback", "Start this item again; within 3 seconds of its start, the previous item (the << button)");
    case Command::CycleRepeat: return in("Playback", "Repeat: off, all, one");
    case Command::ToggleShuffle: return in("Playback", "Shuffle on or off");
    case Command::ShowQueue: return in("Library", "Show the queue");
    case Command::ChapterStep: return in("Playback", next_or_previous(c, " chapter"));
    case Command::ToggleLibrary: return in("Library", "Switch between the library and the player");
    case Command::ToggleVisualizerPage: return in("Visualizer", "Open or leave the visualizer");
    case Command::FavoriteCurrent: return in("Library", "Heart what is playing (the selected song or video in a list)");
    case Command::ToggleShortcuts: return in("App", "This page");
    case Command::Quit: return in("App", "Quit");
    case Command::OpenSettings: return in("App", "Settings");
    case Command::OpenAudioPanel: return in("App", "Audio settings: crossfade and automatic level");
    // sections() skips a command that has no text, so a new command with a shortcut stays off the
    // page until it gets a case above.
    default: return std::nullopt;
    }
}

// A first key creates the row and a later one extends it: "A" and then "B" with the same
// description end up as "A / B". The row keeps the place its first key gave it.
void append_key_alias(std::vector<HelpSection>& all, std::string_view section, std::string_view keys,
                      std::string_view description) {
    const auto s = std::ranges::find(all, section, &HelpSection::name);
    // An unknown section name adds nothing and reports nothing, so a misspelt name shows up as a
    // row that is absent from the page.
    if (s == all.end()) return;
    const auto row = std::ranges::find(s->rows, description, &HelpRow::description);
    // The search stays inside one section and compares descriptions, not keys. "Enter" can thus
    // appear under both Library and Visualizer, and adding the same key twice to one description
    // would list it twice.
    if (row == s->rows.end()) s->rows.push_back({std::string(keys), std::string(description)});
    else row->keys += " / " + std::string(keys);
}

// The table is built on the first call and lives until the program ends, so the returned reference
// stays valid. Its order is the order of the rows within a section. The trailing true on the "E"
// row sets needs_tag_editing, which lets sections() leave that row out.
const std::vector<FixedRow>& fixed_rows() {
    static const std::vector<FixedRow> rows = {
        {"1 - 9", "Go to Albums, Artists, Tracks, Playlists, Queue, Now playing, Visualizer, Videos or Favorites, in that order", "Library"},
        {"0", "Go to the history of what you played", "Library"},
        {"/", "Search", "Library"},
        {"F1", "About Sonderquay", "Library"},
        {"Esc / Backspace", "Go back one step", "Library"},
        {"Tab / Shift+Tab", "Move between the list, the side rail and the bottom bar", "Library"},
        {"Arrows, Home, End, Page Up, Page Down", "Move around lists and grids", "Library"},
        {"Enter", "Play the selected item", "Library"},
        {"Shift+Enter", "Add the selected item to the end of the queue", "Library"},
        {"Ctrl+Enter", "Play the selected item next", "Library"},
        {"Delete", "Remove the item from the queue, a playlist or the history", "Library"},
        {"Alt+Up / Alt+Down", "Move an item in the queue or a playlist", "Library"},
        {"Menu key / Shift+F10", "Open the menu of the selected item", "Library"},
        {"E", "Edit the tags of the selected song or album", "Library", true},
        {"Left / Right", "Previous or next effect", "Visualizer"},
        {"Enter", "Start or stop the animation", "Visualizer"},
        {"C", "Next colour scheme", "Visualizer"},
        {"T", "Show or hide the title", "Visualizer"},
        {"Shift+V", "Change the effect by itself, or stop", "Visualizer"},
    };
    return rows;
}

std::vector<HelpSection> sections(bool tag_editing, bool can_quit) {
    std::vector<HelpSection> out;
    // Creating the sections first fixes their order before any row arrives. A section that
    // receives no rows is still returned, with an empty list.
    for (std::string_view name : section_names) out.push_back({std::string(name), {}});
    for (const Shortcut& row : shortcuts) {
        // Quit is dropped by command, before its text is made, so all of its shortcuts go
        // together.
        if (row.command.command() == Command::Quit && !can_quit) continue;
        if (const auto text = command_text(row.command)) append_key_alias(out, text->first, key_text(row), text->second);
    }
    // Fixed rows come after the shortcut rows of their section, unless a description matches an
    // existing row, in which case their keys join it. Without tag editing, rows marked as needing
    // it are left out.
    for (const FixedRow& row : fixed_rows())
        if (tag_editing || !row.needs_tag_editing) append_key_alias(out, row.section, row.keys, row.description);
    for (const auto& [keys, description] : mouse_rows) append_key_alias(out, "Mouse and touch", keys, description);
    return out;
}

// Key names are written out in these sentences and not read from the shortcut table, so a changed
// key binding has to be changed here as well.
std::vector<std::string> tips(bool can_quit) {
    std::vector<std::string> out = {
        "Hold a seek, volume or speed key to repeat it.",
        "Press H or ? any time to open this page; Esc, H or ? closes it.",
        "Every list row, card and button has a right-click menu, with the key beside each command.",
        "Search with / and leave it with Esc: you land where you were.",
        "Drag a file onto the window to play it; drop several to queue them.",
    };
    // Pass the same can_quit here as to sections(), or the tip and the Quit row will disagree.
    if (can_quit) out.push_back("Ctrl+Q quits (Cmd+Q on a Mac).");
    return out;
}

// Where a control has two or more states, the text follows the view so that it tells what a click
// does now. The second part is a literal key hint, which has to be kept in step with the real
// bindings by hand.
Tip chrome_tooltip(uint8_t kind, const ui::ViewModel& view, bool library, uint8_t page) {
    using S = ui::PlaybackState;
    // Kind 0 and anything above 17 reach the default case, the play and pause text.
    switch (kind > 17 ? 0 : kind) {
    case 1: return {"Go back 10 seconds.", "J"};
    case 2: return {"Go forward 10 seconds.", "L"};
    case 3: return {view.muted ? "Unmute the sound." : "Mute the sound.", "M"};
    case 4: return {"Playback speed, from a quarter to four times. [ and ] step it, \\ puts it back to normal.", "[ ]"};
    case 5: return {"Choose the audio track and the subtitles. A switches audio, S switches subtitles.", "A / S"};
    case 6: return {"The playlist: what is queued, and what plays next.", "Q"};
    case 7: return {"Open a file to play.", "O"};
    case 8: return {view.fullscreen ? "Leave fullscreen." : "Play the picture fullscreen.", "F"};
    case 9: return {"Choose a file to play, or drop one on this window.", "O"};
    case 10:
        // The 3 seconds are also written in the description of Command::Previous in
        // command_text(); the two texts need to stay alike.
        return {"Start this one again. Pressed within 3 seconds of the start (or at the start), it goes to the previous item.",
                "P"};
    // The key hint stays even when there is no next item; the sentence alone changes.
    case 11: return {view.has_next ? "Go to the next item in the queue." : "There is no next item in the queue.", "N"};
    case 12:
        return {view.shuffle ? "Shuffle is on: the queue plays in a random order. Click to play in order."
                             : "Shuffle is off. Click to play the queue in a random order.",
                "Z"};
    case 13:
        // 1 is repeat all, 2 is repeat one, and any other value reads as off. The click named in
        // each text follows the cycle off, all, one, off, the same order as in command_text().
        return {view.repeat == 1   ? "Repeat all: the queue starts over when it ends. Click for repeat one."
                : view.repeat == 2 ? "Repeat one: this item plays again. Click to turn repeat off."
                                   : "Repeat is off. Click to repeat the whole queue.",
                "R"};
    case 14: return {"The queue: what plays next. Drag rows to reorder, Delete removes one.", "5"};
    case 15:
        // Page 10 is the visualizer, where the same button leads back out.
        return {page == 10 ? "Leave the visualizer and go back." : "The visualizer: full-screen visuals that move with the music.",
                "V"};
    case 16:
        return {library ? "Switch to the player: the picture and its controls." : "Switch to the library.", "B"};
    case 17:
        return {view.favorite ? "Remove what is playing from your favorites." : "Add what is playing to your favorites.",
                "Ctrl+F"};
    default:
        // Buffering counts as playing, so it offers Pause; the remaining states offer Play.
        return {view.state == S::Buffering || view.state == S::Playing ? "Pause. The track or video stops where it is."
                                                                       : "Play. Carries on from where it stopped.",
                "Space"};
    }
}

Tip rail_tooltip(uint8_t index) {
    // The position in this table is the rail index, which differs from the digit in the hint:
    // index 0 is Now playing with key 6, and index 1 is Albums with key 1. Moving a row changes
    // which rail item gets the text.
    static const std::array<std::pair<std::string_view, std::string_view>, 12> rail = {{
        {"Now playing: the cover, the title and what comes next.", "6"},
        {"Albums: your music as covers.", "1"},
        {"Artists: who is in your library and what they made.", "2"},
        {"Tracks: every song, sortable by title, artist, album, length or date added.", "3"},
        {"Videos: your films and clips as posters, with a mark where you stopped.", "8"},
        {"Favorites: the songs and videos you hearted, ready to play as one queue.", "9"},
        {"History: what you played, newest first, by day. Play, queue or heart a row; Delete takes it out of the history.", "0"},
        {"Playlists: the lists you saved. Import M3U, M3U8 and PLS files here too.", "4"},
        {"Queue: what plays next. Drag rows to reorder them.", "5"},
        {"Search your whole library: albums, artists, songs and videos. Accents and case do not matter.", "/"},
        {"The visualizer: full-screen visuals that move with the music.", "V"},
        {"About Sonderquay: who made it, the version, the links and the licenses.", "F1"},
    }};
    // An index past the table falls back to the first entry, so 12 gives the Now playing text.
    const auto& [text, hint] = rail[index < rail.size() ? index : 0];
    return {std::string(text), std::string(hint)};
}

Tip seek_tooltip() {
    return {"Seek: click or drag along the bar. Left and Right jump 5 seconds, with Shift 30.", "Left / Right"};
}

Tip volume_tooltip(float volume) {
    // Adding 0.5 before the conversion rounds: 0.756 becomes 75.6, then 76.1, shown as 76. No
    // upper limit is applied here, so 1.5 would read 150%.
    const int percent = core::sat_cast<int>(volume * 100 + 0.5f);
    return {"Volume " + std::to_string(percent) + "%. Drag it, scroll over it, or use Up and Down.", "Up / Down"};
}

std::optional<Tip> audio_panel_tooltip(uint8_t row) {
    static const std::array<std::pair<std::string_view, std::string_view>, 7> rows = {{
        {"Fade the end of a song into the start of the next one. Gapless albums are left alone.", "Space"},
        {"How long the fade lasts, 2 to 10 seconds. Left and Right change it.", "Left / Right"},
        {"Even out the loudness between songs, aiming at the level below.", "Space"},
        {"The loudness the automatic level aims at, in LUFS. Left and Right change it.", "Left / Right"},
        {"Level every song on its own, or whole albums so quiet and loud passages keep their balance.", "Space"},
        {"Close the audio settings.", "Esc"},
        {"Back to Settings.", "Esc / Backspace"},
    }};
    // The check has to come before the indexing, which does no bounds check of its own. Unlike
    // rail_tooltip(), there is no fallback entry: row 7 and above give no tooltip.
    if (row >= rows.size()) return std::nullopt;
    return Tip{std::string(rows[row].first), std::string(rows[row].second)};
}

std::string dialog_row_text(std::string_view label, std::string_view description) {
    // Returning early keeps a label without a description from ending in a stray separator.
    if (description.empty()) return std::string(label);
    return std::string(label) + ". " + std::string(description);
}

// Known labels get a sentence that explains the outcome; others become a sentence themselves, so
// "Open file" gives "Open file.". Matching ignores ASCII case.
std::string dialog_button_text(std::string_view label) {
    const std::string lower = core::ascii_lower(label);
    const auto begins = [&](std::string_view p) { return lower.starts_with(p); };
    // "done" has to be the whole label, while "close" is enough as a beginning, so "Close window"
    // lands here too.
    if (lower == "done" || begins("close")) return "Close this dialog.";
    if (begins("later") || begins("cancel")) return "Not now: nothing changes.";
    if (begins("no thanks")) return "No, and do not ask again.";
    // Trimming works on the given label and not on the lower-case copy, which keeps its capitals
    // in the result.
    std::string_view trimmed = label;
    // The ellipsis is one character but several bytes in UTF-8, so the loop removes its full size
    // each time. Three separate dots are not matched.
    constexpr std::string_view ellipsis = "\u2026";
    while (trimmed.ends_with(ellipsis)) trimmed.remove_suffix(ellipsis.size());
    return std::string(trimmed) + ".";
}

namespace {
// Appended piece by piece: g++ 12 at -O3 wrongly warns of overlap in "(" + std::string(...).
std::string in_brackets(std::string_view text) {
    std::string out = "(";
    out += text;
    out += ')';
    return out;
}
}  // namespace

// Each entry is one word with an implied space before it unless it is joined. The compact form has
// 12 entries and the wide one 14, the difference being the two bracketed addresses.
std::vector<AboutWord> about_text(bool compact) {
    std::vector<AboutWord> out;
    for (std::string_view w : {"Please", "provide", "suggestions,", "requests", "&", "bug", "reports", "via"})
        out.push_back({std::string(w)});
    // 4 here and 5 below are the link ids. The bracketed addresses keep the defaults, so they are
    // plain words.
    out.push_back({"X", true, 4});
    if (!compact) out.push_back({in_brackets(social_address)});
    out.push_back({"or"});
    out.push_back({"GitHub", true, 5});
    if (!compact) out.push_back({in_brackets(tracker_address)});
    // Being joined, the mark sits directly against the word before it: "GitHub!" in the compact
    // form, the closing bracket in the wide one.
    out.push_back({"!", false, 0, true});
    return out;
}

}  // namespace kwz::ui::help
