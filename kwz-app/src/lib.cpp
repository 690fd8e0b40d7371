#include "kwz-app/src/lib.h"

#include <variant>

#include "kwz-core/src/text.h"

namespace kwz::app {
namespace {

// The 1 x 1 canvas of opaque #07060d that stands until the first frame sizes it.
ui::Canvas unit_canvas() { return ui::Canvas(1, 1); }

std::optional<std::string> read_text(const host::DesktopHost& host, std::string_view key) {
    auto bytes = host::storage::read_key(host.storage, key);
    if (!bytes) return std::nullopt;
    const std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
    if (core::utf8_lossy(text) != text) return std::nullopt;  // not valid UTF-8
    return std::string(text);
}

}  // namespace

App::App(bool reduce_motion) : ui(reduce_motion), base_canvas(unit_canvas()), frame_canvas(unit_canvas()) {
    ui.visualizer = !reduce_motion;
    ui.redraw = true;
}

void App::update(host::DesktopHost& host) {
    can_open_links = can_edit_tags = can_quit = true;
    first_run_record(host);

    const int64_t now1 = host.now_us();
    last_update = now1;
    handle_input(host, now1);
    if (!audio_settings_read) read_audio_settings(host);
    if (!settings_read) read_app_settings(host);

    const int64_t now3 = host.now_us();
    last_update = now3;
    build_view(now3);
    draw(host, now3);
}

void App::handle_input(host::DesktopHost& host, int64_t now) {
    while (auto event = host.input.pop()) {
        const bool library_view = ui.library_open || ui.idle_screen;
        const auto commands = library_view ? ui.on_library_event(*event) : ui.handle_event(*event);
        for (const auto& command : commands) run_command(host, command, now);
        build_view(now);
    }
}

void App::first_run_record(host::DesktopHost& host) {
    if (!setup.loaded) {
        const auto text = read_text(host, "settings/setup");
        const auto parsed = text ? SetupState::parse(*text) : std::nullopt;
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
    // The face follows the library view once the pending player face is settled, which
    // waits for the saved queue's restore.
    if (!setup.pending_player_face) {
        const Face now_shown = ui.library_open ? Face::Library : Face::Player;
        if (setup.face != now_shown) {
            setup.face = now_shown;
            setup.dirty = true;
        }
    }
    if (setup.dirty) {
        setup.dirty = false;
        host::storage::write_key(host.storage, "settings/setup", setup.to_text());
    }
}

void App::read_audio_settings(const host::DesktopHost& host) {
    audio_settings_read = true;
    const auto text = read_text(host, "settings/audio");
    if (!text) return;
    if (auto parsed = player::AudioSettings::parse(*text)) audio_settings = *parsed;
}

void App::read_app_settings(const host::DesktopHost& host) {
    settings_read = true;
    const auto text = read_text(host, "settings/app");
    if (!text) return;
    if (auto parsed = AppSettings::parse(*text)) settings = std::move(*parsed);
}

void App::run_command(host::DesktopHost& host, const UiCommand& command, int64_t /*now*/) {
    switch (command.command()) {
    case Command::OpenFiles:
        host_requests.emplace_back(host::request::OpenFiles{});
        break;
    case Command::AddToQueue:
        host_requests.emplace_back(host::request::AddToQueue{});
        break;
    case Command::ToggleFullscreen:
        fullscreen = !fullscreen;
        host.fullscreen_request = fullscreen;
        break;
    case Command::SetLibraryOpen:
    case Command::ToggleLibrary:
        ui.set_library_open(command.command() == Command::ToggleLibrary ? !ui.library_open : command.byte != 0);
        view_dirty = redraw_needed = true;
        break;
    case Command::Quit:
        if (can_quit) host_requests.emplace_back(host::request::Quit{});
        break;
    default:
        // The commands of playback, the library and the services arrive with those parts.
        break;
    }
}

}  // namespace kwz::app
