#include "kwz-app/src/lib.h"

#include <algorithm>
#include <variant>

#include "kwz-app/src/messages.h"
#include "kwz-app/src/offers.h"
#include "kwz-core/src/text.h"

namespace kwz::app {
namespace {

// The 1 x 1 canvas of opaque #07060d that stands until the first frame sizes it.
ui::Canvas unit_canvas() { return ui::Canvas(1, 1); }

// A stored text record as `parse` reads it; none when it is not there. One that is not
// UTF-8 or that `parse` refuses is kept aside and told, `outcome` saying what the program
// does without it, and gives none too.
template <typename Parse>
auto read_record(App& app, const host::DesktopHost& host, std::string_view key, std::string_view label,
                 std::string_view outcome, Parse parse) -> decltype(parse(std::string_view())) {
    const auto bytes = app.stored_record(host, key);
    if (!bytes) return std::nullopt;
    const std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
    decltype(parse(text)) parsed;
    if (core::utf8_lossy(text) == text) parsed = parse(text);
    if (!parsed) app.set_aside_damaged_record(host, key, label, outcome, *bytes);
    return parsed;
}

constexpr std::string_view defaults_used = "the defaults are used";

// "the value of a does not read, so it is at its default", or of "a and b", "they are".
std::string unread_text(const std::vector<std::string>& keys) {
    return keys.size() == 1 ? "the value of " + keys[0] + " does not read, so it is at its default"
                            : "the values of " + and_list(keys) + " do not read, so they are at their defaults";
}

// A settings record cut short (its last line without the line feed that ends every line), or
// holding a value its reader does not take, keeps what it holds, the values it lost at their
// defaults; it is kept aside and told like a refused one, then written whole from what was
// read, so the next start does not tell it again. A key it lacks is no damage: a record
// written before that key was added lacks it, and the key takes its default. `unread` gives
// the keys whose values the reader did not take.
template <typename Parse, typename Text, typename Unread>
auto read_settings(App& app, const host::DesktopHost& host, std::string_view key, std::string_view label,
                   std::string_view outcome, Parse parse, Text text_of, Unread unread) {
    std::vector<std::string> damage;
    std::string stored;
    auto parsed = read_record(app, host, key, label, outcome, [&](std::string_view text) {
        // The cut line may hold a value cut short ("-1" of "-18"): it is not read.
        const std::string_view whole = text.substr(0, text.rfind('\n') + 1);
        auto got = parse(whole);
        if (!got) return got;
        if (whole.size() != text.size()) damage.emplace_back("it is incomplete; the values it lacks are at their defaults");
        if (const auto keys = unread(whole); !keys.empty()) damage.push_back(unread_text(keys));
        stored = std::string(text);
        return got;
    });
    if (damage.empty()) return parsed;
    std::string told;
    for (const std::string& part : damage) told += (told.empty() ? "" : "; ") + part;
    const auto bytes = std::span(reinterpret_cast<const uint8_t*>(stored.data()), stored.size());
    if (app.keep_damaged_record(host, key, label, told, bytes)) app.write_record(host, key, text_of(*parsed));
    return parsed;
}

// Every value of a record the reader takes whatever it holds.
std::vector<std::string> none_unread(std::string_view) { return {}; }

bool ends_with_any(std::string_view name, std::initializer_list<std::string_view> endings) {
    const std::string lower = core::ascii_lower(name);
    return std::ranges::any_of(endings, [&](std::string_view e) { return lower.ends_with(e); });
}

}  // namespace

bool is_subtitle_file_name(std::string_view name) {
    return name.size() >= 4 && ends_with_any(name, {".srt", ".vtt", ".ass", ".ssa"});
}

bool is_list_file_name(std::string_view name) { return ends_with_any(name, {".m3u8", ".m3u", ".pls"}); }

bool names_from_start_folder(std::string_view path) {
    return !path.empty() && !path.starts_with('/') && !path.contains("://");
}

App::App(player::FactoryHandle decoders, bool reduce_motion)
    : ui(reduce_motion),
      decoders(std::move(decoders)),
      open_file([](const std::string& path) { return host::FileSource::open(path); }),
      base_canvas(unit_canvas()),
      frame_canvas(unit_canvas()) {
    ui.visualizer = !reduce_motion;
    library_jobs.decoders = this->decoders;
    ui.needs_redraw = true;
}

void App::update(host::DesktopHost& host) {
    can_open_links = can_edit_tags = can_quit = true;
    first_run_record(host);
    if (!theme_read) read_theme(host);

    const int64_t now1 = host.now_us();
    last_update = now1;
    handle_input(host, now1);
    take_form_answers(host, now1);
    if (!audio_settings_read) read_audio_settings(host);
    sync_session_settings();
    if (!settings_read) read_app_settings(host);
    update_offers(host, now1);

    pump(host);
    const int64_t now2 = host.now_us();
    if (pause_on_start && session && session->play_requested) pause_on_start = false;  // played: later items play
    restore_step(host, now2);
    session_events(now2);
    preload_next(now2);
    advance_after_end(host, now2);
    move_past_failure(host, now2);

    take_list_reads(host, now2);
    library_step(host, now2);
    prepare_queue_room();
    if (!theme_fetches.empty()) theme_fetch_step(host);
    pick_view_for_opened_item();
    refresh_now_playing();
    if (!queue_restored && library_loaded) restore_queue(host);
    if (pending_open) open_pending(host, now2);

    follow_data_folder(host);
    save_resume_position(host, false);
    resume_saves.step(host.storage, now2);
    save_queue(host, now2, false);
    step_library_writes(host);
    retry_library_saves(host);

    const int64_t now3 = host.now_us();
    last_update = now3;
    tick_visualizer(now3);
    keep_read_only_notice(host, now3);
    keep_save_failure_notice(now3);
    keep_no_device_notice(host, now3);
    build_view(now3);
    sync_media_controls(host, now3);
    draw(host, now3);
}

void App::handle_input(host::DesktopHost& host, int64_t now) {
    while (auto event = host.input.pop()) {
        if (const auto* open = std::get_if<core::input::OpenPath>(&*event)) open_path_event(host, open->path, now);
        const auto* paste = std::get_if<core::input::Paste>(&*event);
        if (paste && services_dialog == ServicesDialog::ThemePage) {
            theme_paste_text(paste->text, now);
            continue;
        }
        const bool library_view = ui.library_open || ui.home;
        const auto commands =
            library_view ? ui.on_library_event(*event, now, view, library_context()) : ui.handle_event(*event, now, view);
        for (const auto& command : commands) run_command(host, command, now);
        build_view(now);
    }
}

void App::open_path_event(host::DesktopHost& host, const std::string& path, int64_t now) {
    auto opened = open_file(path);
    if (!opened) {
        ui.set_status(messages::couldnt_open("", core::DecodeError::host(opened.error())), now);
        return;
    }
    const std::string name = opened->name();
    if (is_subtitle_file_name(name) && session) {
        session->add_subtitle_file(std::make_unique<host::FileSource>(std::move(*opened)), name);
        ui.set_status("Subtitles: " + name, now);
        build_view(now);
    } else if (!is_list_file_name(name)) {
        save_resume_position(host, true);
        queue.clear();
        const uint32_t id = queue.push("", name, std::nullopt);
        queue.jump_to(id);
        queue.prepare_next_cycle();
        pick_view_pending = true;
        open_source(host, std::move(*opened), id, now);
    } else {
        file_tasks.push(list_read_task(std::move(*opened), path, file_results));
    }
}

void App::first_run_record(host::DesktopHost& host) {
    if (!setup.loaded) {
        const auto parsed = read_settings(*this, host, "settings/setup", "first-run record",
                                          "the program started as on a first run", SetupState::parse,
                                          [](const SetupState& s) { return s.to_text(); }, none_unread);
        if (parsed) {
            setup = *parsed;
            setup.pending_player_face = setup.face == Face::Player;
            ui.set_library_open(setup.face != Face::Player);
        } else {
            setup = SetupState{.face = Face::Library, .loaded = true, .first_run = true, .dirty = true};
            ui.set_library_open(true);
        }
        view_dirty = redraw_needed = true;
    }
    if (!setup.folders_done && library_loaded) add_default_folders(host);
    settle_face();
    if (setup.dirty) {
        setup.dirty = false;
        write_record(host, "settings/setup", setup.to_text());
    }
}

void App::add_default_folders(host::DesktopHost& host) {
    setup.folders_done = setup.dirty = true;
    // Only a library without folders gets the user's own; restored roots count as folders.
    if (!library.roots.empty() || !host.roots.folders().empty()) return;
    auto found = host.default_folders();
    host.roots.note = found.note;
    for (const auto& folder : found.folders) host.roots.add_folder(folder.path);
    if (!found.note) return;
    setup.note = found.note;
    ui.set_status(*found.note, host.now_us());
}

void App::settle_face() {
    if (setup.pending_player_face) {
        // The player face waits for the saved queue's restore.
        if (!queue_restored) return;
        setup.pending_player_face = false;
        if (!session && queue.entries().empty() && !ui.library_open) {
            ui.set_library_open(true);
            view_dirty = redraw_needed = true;
        }
    }
    const Face now_shown = ui.library_open ? Face::Library : Face::Player;
    if (setup.face != now_shown) {
        setup.face = now_shown;
        setup.dirty = true;
    }
}

void App::read_theme(const host::DesktopHost& host) {
    theme_read = true;
    auto theme = read_record(*this, host, "settings/theme", "theme", "the built-in theme is used", ui::theme::parse);
    if (!theme) return;
    theme_ui::show_theme(theme);
    active_theme = std::move(theme);
    view_dirty = redraw_needed = true;
}

void App::read_audio_settings(const host::DesktopHost& host) {
    audio_settings_read = true;
    const auto text_of = [](const player::AudioSettings& s) { return s.text(); };
    const player::AudioSettings unlike{.crossfade = true, .auto_level = true, .level_mode = player::LevelMode::Album,
                                       .crossfade_secs = 6, .target_lufs = -15};
    const auto unread = [&](std::string_view text) {
        return unread_keys(text, player::AudioSettings::parse, text_of, unlike);
    };
    const auto parsed =
        read_settings(*this, host, "settings/audio", "audio settings", defaults_used, player::AudioSettings::parse, text_of, unread);
    if (parsed) audio_settings = *parsed;
}

void App::read_app_settings(const host::DesktopHost& host) {
    settings_read = true;
    const auto text_of = [](const AppSettings& s) { return s.to_text(); };
    const AppSettings unlike{.skipped = "1.0", .last_check = 1, .viz_secs = 30, .tooltips = false, .viz_cycle = true,
                             .viz_random = true, .auto_check = true, .history_paused = true,
                             .integration = OfferState::Never, .default_player = OfferState::Done};
    const auto unread = [&](std::string_view text) { return unread_keys(text, AppSettings::parse, text_of, unlike); };
    auto parsed = read_settings(*this, host, "settings/app", "settings", defaults_used, AppSettings::parse, text_of, unread);
    if (parsed) settings = std::move(*parsed);
}

}  // namespace kwz::app
