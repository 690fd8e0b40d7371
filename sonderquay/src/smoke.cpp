#include "sonderquay/src/smoke.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <expected>
#include <memory>

#include <png.h>

#include "kwz-app/src/lib.h"
#include "kwz-core/src/text.h"
#include "kwz-host-desktop/src/regular_file.h"
#include "kwz-host-desktop/src/source.h"
#include "kwz-ui/src/failure.h"
#include "kwz-ui/src/lib_ui/tagform/tagform.h"
#include "kwz-ui/src/tooltip.h"

namespace kwz::sonderquay {
namespace {

using core::NamedKey;
using core::UiKey;

// Strips a case-insensitive prefix.
bool take_prefix(std::string_view& text, std::string_view prefix) {
    if (text.size() < prefix.size() || core::ascii_lower(text.substr(0, prefix.size())) != prefix) return false;
    text.remove_prefix(prefix.size());
    return true;
}

std::optional<UiKey> named_key(std::string_view text) {
    static const std::pair<std::string_view, UiKey> names[] = {
        {"space", UiKey::named(NamedKey::Space)},   {"enter", UiKey::named(NamedKey::Enter)},
        {"return", UiKey::named(NamedKey::Enter)},  {"esc", UiKey::named(NamedKey::Escape)},
        {"escape", UiKey::named(NamedKey::Escape)}, {"left", UiKey::named(NamedKey::Left)},
        {"right", UiKey::named(NamedKey::Right)},   {"up", UiKey::named(NamedKey::Up)},
        {"down", UiKey::named(NamedKey::Down)},     {"home", UiKey::named(NamedKey::Home)},
        {"end", UiKey::named(NamedKey::End)},       {"tab", UiKey::name("Tab")},
        {"pageup", UiKey::name("PageUp")},          {"pagedown", UiKey::name("PageDown")},
        {"delete", UiKey::name("Delete")},          {"backspace", UiKey::name("Backspace")},
    };
    const std::string lower = core::ascii_lower(text);
    for (const auto& [name, key] : names)
        if (lower == name) return key;
    return std::nullopt;
}

std::string error_text(int errnum) { return host::io_error_text(std::error_code(errnum, std::generic_category())); }

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

using File = std::unique_ptr<std::FILE, FileCloser>;

// Creates or empties a file to write; a pipe or a device at the path is refused rather than
// waited on.
std::expected<File, std::string> create_file(const std::filesystem::path& path) {
    auto fd = host::open_regular(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (!fd) return std::unexpected(fd.error().text());
    File file(::fdopen(fd->get(), "wb"));
    if (!file) return std::unexpected(error_text(errno));
    fd->release();
    return file;
}

// Writes the whole file; the error is the system's text.
std::optional<std::string> write_file(const std::filesystem::path& path, std::string_view bytes) {
    auto file = create_file(path);
    if (!file) return file.error();
    if (std::fwrite(bytes.data(), 1, bytes.size(), file->get()) != bytes.size()) return error_text(errno);
    if (std::fclose(file->release()) != 0) return error_text(errno);
    return std::nullopt;
}

// Encodes RGBA rows as an 8-bit RGBA PNG; the error is the system's or the encoder's text.
std::optional<std::string> write_png(const std::filesystem::path& path, std::span<const uint8_t> rgba, uint32_t width,
                                     uint32_t height) {
    auto file = create_file(path);
    if (!file) return file.error();
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = width;
    image.height = height;
    image.format = PNG_FORMAT_RGBA;
    if (!png_image_write_to_stdio(&image, file->get(), 0, rgba.data(), 0, nullptr)) {
        std::string message = image.message;
        png_image_free(&image);
        return message;
    }
    if (std::fclose(file->release()) != 0) return error_text(errno);
    return std::nullopt;
}

std::string_view state_name(ui::PlaybackState state) {
    static constexpr std::string_view names[] = {"Idle", "Opening", "Paused", "Buffering", "Playing", "Ended", "Failed"};
    return names[static_cast<size_t>(state)];
}

std::string fixed(double value, int decimals) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, value);
    return buf;
}

std::string yes_no(bool value) { return value ? "true" : "false"; }

template <typename Items, typename Pred>
std::string count_of(const Items& items, Pred pred) {
    return std::to_string(std::ranges::count_if(items, pred));
}

// A JSON array of values already in their JSON form.
std::string json_array(const std::vector<std::string>& items) {
    std::string out = "[";
    for (size_t i = 0; i < items.size(); ++i) {
        if (i) out += ", ";
        out += items[i];
    }
    out += ']';
    return out;
}

// The open menus' rows, every level, top level first, each with its label and rectangle.
std::string menu_rows(const ui::Ui& ui) {
    std::vector<std::string> rows;
    for (const ui::OpenMenu& level : ui.menus)
        for (size_t i = 0; i < level.entries.size() && i < level.row_rects.size(); ++i) {
            const ui::Rect& r = level.row_rects[i];
            rows.push_back("{\"label\":" + smoke::json_string(level.entries[i].label) + ",\"rect\":{\"x\":" +
                           fixed(r.x, 1) + ",\"y\":" + fixed(r.y, 1) + ",\"w\":" + fixed(r.w, 1) + ",\"h\":" +
                           fixed(r.h, 1) + "}}");
        }
    return json_array(rows);
}

// Each playlist's name and its entries' titles (the track's, else the entry's path).
std::string playlist_texts(const library::Library& library) {
    std::vector<std::string> lists;
    for (const library::Playlist& p : library.playlists) {
        std::vector<std::string> titles;
        for (const library::PlaylistEntry& e : p.entries) {
            const library::Track* t = e.track ? library.track(*e.track) : nullptr;
            titles.push_back(smoke::json_string(t ? t->display_title() : std::string_view(e.path)));
        }
        lists.push_back("{\"name\":" + smoke::json_string(p.name) + ",\"tracks\":" + json_array(titles) + "}");
    }
    return json_array(lists);
}

// The queue as its rows show it: title, length and whether the library knows the entry.
std::string queue_row_texts(const ui::ViewModel& view) {
    std::vector<std::string> rows;
    for (size_t n = 0; n < view.queue_rows->size(); ++n) {
        const ui::QueueRow r = view.queue_rows->row(n);
        rows.push_back("{\"title\":" + smoke::json_string(r.title) + ",\"duration_ms\":" +
                       std::to_string(r.duration / 1000) + ",\"library\":" + (r.library_item ? "true" : "false") + "}");
    }
    return json_array(rows);
}

}  // namespace

namespace smoke {

std::optional<ParsedKey> parse_key(std::string_view text) {
    if (text.empty()) return std::nullopt;
    ParsedKey parsed{UiKey::character(0), {}};
    for (bool more = true; more;) {
        more = false;
        for (auto [prefix, flag] : {std::pair{std::string_view("ctrl+"), &parsed.mods.ctrl},
                                    std::pair{std::string_view("shift+"), &parsed.mods.shift},
                                    std::pair{std::string_view("alt+"), &parsed.mods.alt}}) {
            if (take_prefix(text, prefix)) {
                *flag = true;
                more = true;
            }
        }
    }
    if (text.empty()) return std::nullopt;
    if (auto key = named_key(text)) parsed.key = std::move(*key);
    else if (auto c = host::single_character(text)) parsed.key = UiKey::character(*c);
    else return std::nullopt;
    return parsed;
}

std::string json_string(std::string_view text) {
    std::string out = "\"";
    for (char ch : text) {
        if (ch == '"') out += "\\\"";
        else if (ch == '\\') out += "\\\\";
        else if (static_cast<unsigned char>(ch) < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(ch));
            out += buf;
        } else out += ch;
    }
    return out + "\"";
}

}  // namespace smoke

std::string audio_backend_text(const host::AudioOutput& audio) {
    switch (audio.state()) {
    case host::AudioOutput::State::Closed: return "closed";
    case host::AudioOutput::State::Device: return "sdl:" + (audio.device_name().empty() ? std::string("default") : audio.device_name());
    case host::AudioOutput::State::Silent: break;
    }
    return "none";
}

std::optional<SmokeState> SmokeState::create(const host::CliOptions& options, host::Instant started) {
    if (!options.scripted()) return std::nullopt;
    SmokeState s;
    for (const auto& press : options.presses)
        if (auto parsed = smoke::parse_key(press.key))
            s.schedule.push_back({std::move(parsed->key), press.seconds, parsed->mods});
    std::ranges::stable_sort(s.schedule, [](const ScheduledPress& a, const ScheduledPress& b) {
        return std::strong_order(a.at, b.at) < 0;
    });
    s.exit_after = options.exit_after;
    s.screenshot_after = options.screenshot_after;
    s.screenshot = options.screenshot;
    s.report_path = options.report;
    s.started = started;
    return s;
}

double SmokeState::seconds_since_start(host::Instant now) const {
    return std::chrono::duration<double>(now - started).count();
}

std::vector<core::InputEvent> SmokeState::due_presses(host::Instant now) {
    const double elapsed = seconds_since_start(now);
    std::vector<core::InputEvent> events;
    size_t due = 0;
    while (due < schedule.size() && schedule[due].at <= elapsed) {
        const ScheduledPress& p = schedule[due++];
        events.emplace_back(core::input::KeyDown{false, p.mods, p.key});
        events.emplace_back(core::input::KeyUp{p.mods, p.key});
    }
    schedule.erase(schedule.begin(), schedule.begin() + static_cast<ptrdiff_t>(due));
    return events;
}

bool SmokeState::observe(const app::App& app, const host::DesktopHost& host, host::Instant now, std::ostream& err) {
    const double t = seconds_since_start(now);
    const int64_t position = app.view.position;
    if (app.view.state == ui::PlaybackState::Ended) saw_ended = true;
    if (app.view.state == ui::PlaybackState::Playing) {
        saw_playing = true;
        if (position >= 1'000'000) {
            if (!first_sample) first_sample = Sample{t, position};
            last_sample = Sample{t, position};
        }
    }
    max_position = std::max(max_position, position);
    if (app.ui.status) last_status = *app.ui.status;
    if (screenshot_after && !screenshot_taken && t >= *screenshot_after) take_screenshot(host, err);
    return exit_after && t >= *exit_after;
}

void SmokeState::take_screenshot(const host::DesktopHost& host, std::ostream& err) {
    screenshot_taken = true;
    if (!screenshot) return;
    if (host.last_frame.size() != size_t(host.width) * host.height * 4) {
        err << "sonderquay: no picture to save yet\n";
        return;
    }
    if (auto failure = write_png(*screenshot, host.last_frame, host.width, host.height))
        err << "sonderquay: could not write " << screenshot->string() << ": " << *failure << '\n';
}

void SmokeState::live_report(app::App& app, host::DesktopHost& host, host::Instant now) {
    if (!report_path || seconds_since_start(now) < next_live_report) return;
    next_live_report = seconds_since_start(now) + 0.1;
    // Renamed into place so that a reader never sees half a report. A failure is said once,
    // by the report written at exit.
    std::filesystem::path part = *report_path;
    part += ".part";
    std::error_code ec;
    if (!write_file(part, report(app, host))) std::filesystem::rename(part, *report_path, ec);
}

void SmokeState::write_report(app::App& app, host::DesktopHost& host, std::ostream& err) {
    if (!screenshot_taken) take_screenshot(host, err);
    if (!report_path) return;
    if (auto failure = write_file(*report_path, report(app, host)))
        err << "sonderquay: could not write " << report_path->string() << ": " << *failure << '\n';
}

std::string SmokeState::report(app::App& app, host::DesktopHost& host) const {
    const ui::ViewModel& view = app.view;
    const library::Library& library = app.library;
    const double span = first_sample && last_sample ? last_sample->t - first_sample->t : 0.0;
    std::string ratio = "null";
    if (first_sample && last_sample && span >= 1.0)
        ratio = fixed(static_cast<double>(last_sample->position - first_sample->position) / 1e6 / span, 4);
    std::vector<std::string> roots;
    for (const auto& root : library.roots) roots.push_back(smoke::json_string(root.label));
    const auto& settings = app.audio_settings;
    // The player control's tooltip showing now, if any.
    const auto tooltip = app.ui.library_open ? std::nullopt
                                             : ui::chrome_tooltip(app.ui, view, ui::player_chrome::layout(app.ui, view));

    // The label of the dialog control holding the keyboard focus.
    std::string dialog_focus = "null";
    if (view.services_panel && app.ui.dialog_focus) {
        const auto& d = *view.services_panel;
        const size_t i = *app.ui.dialog_focus;
        if (i < d.switches.size()) dialog_focus = smoke::json_string(d.switches[i].label);
        else if (i - d.switches.size() < d.buttons.size()) dialog_focus = smoke::json_string(d.buttons[i - d.switches.size()].label);
    }
    // Why this window saves nothing to the data folder, as the window says it.
    const auto read_only = host.storage.read_only_notice();
    static constexpr std::array<std::string_view, 3> panel_states = {"open", "from_settings", "closed"};
    // What the window says went wrong with the open item, where it stays in view.
    const auto failure = ui::shown_failure(app.ui, view);

    const std::pair<std::string_view, std::string> fields[] = {
        {"version", smoke::json_string(host::version_text)},
        {"state", smoke::json_string(state_name(view.state))},
        {"saw_playing", yes_no(saw_playing)},
        {"saw_ended", yes_no(saw_ended)},
        {"position_ms", std::to_string(view.position / 1000)},
        {"max_position_ms", std::to_string(max_position / 1000)},
        {"duration_ms", view.duration ? std::to_string(*view.duration / 1000) : "-1"},
        {"clock_ratio", ratio},
        {"clock_span_s", fixed(span, 3)},
        {"title", smoke::json_string(view.title)},
        {"artist", smoke::json_string(view.artist)},
        {"queue_len", std::to_string(app.queue.entries().size())},
        {"queue_rows", queue_row_texts(view)},
        {"favorite", yes_no(view.favorite)},
        {"video_frames", std::to_string(host.picture.serial)},
        // The picture the window holds now: an item that shows none (a song after a film) has
        // none, whatever played before it.
        {"video_size", json_array({std::to_string(host.picture.width), std::to_string(host.picture.height)})},
        {"frames_presented", std::to_string(host.frames_presented)},
        {"window", json_array({std::to_string(host.width), std::to_string(host.height), fixed(host.scale, 2)})},
        {"audio_backend", smoke::json_string(audio_backend_text(host.audio))},
        {"audio_frames_written", std::to_string(host.audio.frames_written())},
        {"audio_frames_played", std::to_string(host.audio.ring().frames_played.load())},
        // The device went away, or none could be opened: either way nothing is heard.
        {"audio_failed", yes_no(host.audio.ring().device_lost.load() || host.audio.open_failure())},
        {"media_controls", yes_no(host.media_controls != nullptr)},
        {"read_only", read_only ? smoke::json_string(*read_only) : "null"},
        {"mode", smoke::json_string(app.ui.library_open ? "library" : "player")},
        {"library_page", std::to_string(app.ui.library_page)},
        {"fullscreen", yes_no(view.fullscreen)},
        {"library_tracks", std::to_string(library.index.listing.size())},
        {"library_albums", std::to_string(library.index.albums.size())},
        {"library_videos", count_of(library.videos, [](const auto& v) { return !v.unreadable; })},
        {"library_playable_tracks",
         count_of(library.index.listing, [&](size_t at) { return !library.tracks[at].abs_path.empty(); })},
        {"library_playable_videos", count_of(library.videos, [](const auto& v) { return !v.unreadable && !v.abs_path.empty(); })},
        {"library_roots_connected", count_of(library.roots, [](const auto& r) { return r.present; })},
        {"library_roots", json_array(roots)},
        {"library_busy", yes_no(app.library_activity.has_value())},
        {"dialog", view.services_panel ? smoke::json_string(view.services_panel->title) : "null"},
        {"dialog_focus", dialog_focus},
        {"audio_panel", smoke::json_string(panel_states[std::min<size_t>(app.ui.audio_panel, 2)])},
        {"first_run", yes_no(app.setup.first_run)},
        {"crossfade", yes_no(settings.crossfade)},
        {"crossfade_secs", std::to_string(settings.crossfade_secs)},
        {"auto_level", yes_no(settings.auto_level)},
        {"target_lufs", std::to_string(settings.target_lufs)},
        {"level_mode", smoke::json_string(settings.level_mode == player::LevelMode::Track ? "track" : "album")},
        {"menu_levels", std::to_string(app.ui.menus.size())},
        {"shortcut_page", yes_no(app.ui.page_state != 255)},
        {"page_scroll", std::to_string(static_cast<int64_t>(app.ui.page_scroll))},
        {"tooltip", tooltip ? smoke::json_string(tooltip->text) : "null"},
        {"last_status", last_status ? smoke::json_string(*last_status) : "null"},
        {"failure", failure ? smoke::json_string(*failure) : "null"},
        {"prompt", app.ui.playlist_prompt ? smoke::json_string(app.ui.playlist_prompt->text) : "null"},
        {"tag_form", app.ui.tag_form ? ui::tag_form::report(app.ui) : "null"},
        {"menu", menu_rows(app.ui)},
        {"playlists", playlist_texts(library)},
    };
    std::string out = "{\n";
    for (size_t i = 0; i < std::size(fields); ++i) {
        out += "  \"" + std::string(fields[i].first) + "\": " + fields[i].second;
        out += i + 1 < std::size(fields) ? ",\n" : "\n";
    }
    return out + "}\n";
}

}  // namespace kwz::sonderquay
