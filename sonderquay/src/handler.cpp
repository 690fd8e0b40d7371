// The handlers of the window run that do not depend on the window shell: opening the
// window, the per-frame tick, the quit path and the opening of paths.
#include <cmath>
#include <unistd.h>

#include "kwz-app/src/messages.h"
#include "kwz-core/src/text.h"
#include "kwz-host-desktop/src/mpris.h"
#include "sonderquay/src/handler.h"

namespace kwz::sonderquay {
namespace {

using namespace std::chrono_literals;

constexpr uint32_t logical_width = 1280, logical_height = 720;
constexpr uint32_t min_logical_width = 480, min_logical_height = 270;

uint32_t physical(uint32_t logical, float scale) {
    return std::max<uint32_t>(1, static_cast<uint32_t>(std::lround(logical * static_cast<double>(scale))));
}

std::string path_text(const std::filesystem::path& path) { return core::utf8_lossy(path.native()); }

std::string name_of(const std::filesystem::path& path) {
    return path.has_filename() ? path_text(path.filename()) : path_text(path);
}

std::string some_of(const std::vector<std::string>& names) {
    if (names.size() == 1) return names[0];
    return names[0] + " and " + (names.size() == 2 ? names[1] : std::to_string(names.size() - 1) + " more");
}

// What naming paths from a start folder that could not name them in full keeps from later
// starts: folders are no library roots, and files stay out of the saved queue. Subtitles are
// never kept, so they go unsaid; empty when nothing is left to say.
std::string typed_names_notice(const std::vector<std::filesystem::path>& typed, std::error_code why) {
    std::vector<std::string> folders, files;
    for (const auto& path : typed) {
        std::error_code ec;
        if (std::filesystem::is_directory(path, ec)) folders.push_back(path_text(path));
        else if (!app::is_subtitle_file_name(name_of(path))) files.push_back(path_text(path));
    }
    if (folders.empty() && files.empty()) return {};
    std::string text = "The folder Sonderquay was started in ";
    if (why == std::errc::no_such_file_or_directory) text += "is gone: ";
    else if (why == std::errc::filename_too_long) text += "is too deep for a full path: ";
    else text += "cannot be found (" + host::io_error_text(why) + "): ";
    if (!folders.empty()) text += some_of(folders) + " can't be added to the library";
    if (!folders.empty() && !files.empty()) text += ", and ";
    if (!files.empty()) text += some_of(files) + " won't be in the queue at the next start";
    return text + ".";
}

}  // namespace

HostHandler::HostHandler(app::App&& app, host::CliOptions options, std::unique_ptr<host::DesktopHost> host,
                         std::optional<SmokeState> scripted, std::ostream& err)
    : app(std::move(app)),
      options(std::move(options)),
      host(std::move(host)),
      scripted(std::move(scripted)),
      next_wake(this->host->clock()),
      last_frame_at(next_wake - 1s),
      clipboard_text([] { return std::optional<std::string>(); }),
      err_(&err) {
    this->app.pause_on_start = this->options.paused;
}

void HostHandler::resumed(host::EventLoop& loop) {
    if (window) return;
    const auto stored_bytes = host::storage::read_key(host->storage, "desktop/window");
    const auto stored = stored_bytes ? host::window::parse_stored_window(*stored_bytes) : std::nullopt;
    if (stored_bytes && !stored)
        app.set_aside_damaged_record(*host, "desktop/window", "window size", "the window opens at its first size",
                                     *stored_bytes);
    const float scale = loop.scale_factor();
    host::WindowAttributes attributes{.title = "Sonderquay",
                                .width = physical(logical_width, scale),
                                .height = physical(logical_height, scale),
                                .min_width = physical(min_logical_width, scale),
                                .min_height = physical(min_logical_height, scale),
                                .fullscreen = options.fullscreen};
    if (options.window) {
        attributes.width = physical(options.window->width, scale);
        attributes.height = physical(options.window->height, scale);
    } else if (stored) {
        attributes.width = stored->width;
        attributes.height = stored->height;
        attributes.maximized = stored->maximized;
    }

    auto created = loop.create_window(attributes);
    if (!created) {
        *err_ << "sonderquay: cannot create the window: " << created.error() << '\n';
        exit_code = 1;
        loop.exit();
        return;
    }
    std::shared_ptr<host::HostWindow> shown = std::move(*created);
    const auto [w, h] = shown->inner_size();
    host->width = std::max(w, 1u);
    host->height = std::max(h, 1u);
    host->scale = shown->scale();
    if (auto present = shown->make_present()) host->present = std::move(*present);
    else *err_ << "sonderquay: cannot draw to the window: " << present.error() << '\n';
    push_input(core::input::Resized{host->width, host->height, host->scale});
    if (options.fullscreen) app.fullscreen = true;
    window = shown;
    if (!options.no_media_keys) register_media_controls();

    // A restored root that is not there now stays a root, unwalked, until it comes back.
    if (const auto roots = host::storage::read_key(host->storage, "desktop/roots"))
        for (const auto& folder : host::window::parse_stored_roots(*roots))
            if (!host->roots.add_folder(folder)) host->roots.insert(folder);
    host->roots.roots_changed = false;

    // A relative name that cannot be made absolute (the start folder is gone, or too deep for
    // a full path) is opened as typed, as the system still resolves it from here; it is never
    // stored, which is said once.
    std::vector<std::filesystem::path> paths, typed;
    std::error_code unnamed;
    for (const auto& file : std::exchange(options.files, {})) {
        auto absolute = host::cli::start_path(file);
        if (!absolute) {
            unnamed = absolute.error();
            typed.push_back(host::cli::argument_path(file));
        }
        paths.push_back(absolute ? std::move(*absolute) : typed.back());
    }
    open_paths(paths, OpenMode::Replace);
    if (const std::string notice = typed_names_notice(typed, unnamed); !notice.empty())
        app.keep_notice(notice, host->now_us());
    window->request_redraw();
}

void HostHandler::register_media_controls() {
    auto controls = host::HostMediaControls::create(host::controls_name(instance.busy, ::getpid()), host->storage);
    if (!controls) {
        *err_ << "sonderquay: media controls are not available: " << controls.error() << '\n';
        return;
    }
    host->media_controls = std::move(*controls);
}

std::chrono::nanoseconds HostHandler::wake_interval() const {
    using ui::PlaybackState;
    const PlaybackState state = app.view.state;
    if (state == PlaybackState::Opening || state == PlaybackState::Buffering || state == PlaybackState::Playing)
        return 4ms;
    if (app.activity) return 8ms;
    return 16ms;
}

void HostHandler::tick(host::EventLoop& loop) {
    if (exiting) return;
    flush_key();
    const host::Instant now = host->clock();
    if (now >= next_wake || redraw) {
        const bool gated = now < last_frame_at || now - last_frame_at < 2ms;
        if (!gated) {
            run_frame(loop, now);
            next_wake = host->clock() + wake_interval();
        }
    }
    loop.wait_until(std::min(next_wake, host->clock() + wake_interval()));
}

void HostHandler::run_frame(host::EventLoop& loop, host::Instant now) {
    redraw = false;
    last_frame_at = now;
    host->audio.advance_silent_clock();
    if (scripted)
        for (auto& event : scripted->due_presses(now)) host->input.push(std::move(event));
    while (auto result = dialogs.poll()) take_dialog_result(std::move(*result));
    links.reap();
    take_window_requests(loop);
    instance.follow(*err_);
    take_handed_files();
    if (!dropped.empty()) {
        const auto paths = std::exchange(dropped, {});
        host->input.push(core::input::FileHover{false});
        redraw = true;
        hovering = false;
        open_paths(paths, OpenMode::Replace);
    }

    app.update(*host);
    if (host->services && *host->services->restart) {
        // The user chose to restart into the installed update: this frame's requests are dropped.
        quit(loop);
        return;
    }

    if (host->roots.roots_changed) {
        host->roots.roots_changed = false;
        save_roots();
    }
    // The application wrote back what the folder lost; the window's size goes with it.
    if (std::exchange(folder_write_backs, app.folder_write_backs) != app.folder_write_backs) save_window_size();
    for (auto& request : std::exchange(app.host_requests, {})) carry_out(std::move(request));
    if (quit_requested) quit(loop);
    if (window) follow_window();

    const int64_t now_us = host->now_us();
    if (scripted && scripted->observe(app, *host, host->clock(), *err_)) quit(loop);
    if (scripted) scripted->live_report(app, *host, host->clock());
    if (host->audio.ring().device_lost.load())
        app.ui.set_status(
            "The audio device went away (unplugged, or the sound server restarted). Press play to start it again.",
            now_us);
}

void HostHandler::take_window_requests(host::EventLoop& loop) {
    if (!host->media_controls) return;
    for (const host::WindowRequest request : host->media_controls->take_window_requests()) {
        if (request == host::WindowRequest::Quit) quit(loop);
        else if (window) window->raise();
    }
}

// Files a later start of the program handed over join the queue, the first of a start's
// playing, so that nothing queued before them, by this window or a start at the same moment,
// is lost.
void HostHandler::take_handed_files() {
    if (!instance.listener) return;
    for (const auto& request : instance.listener->poll(host->clock())) {
        open_paths(request.paths, request.play ? OpenMode::AddAndPlay : OpenMode::Add);
        if (window) window->raise();
    }
}

void HostHandler::carry_out(host::HostRequest request) {
    std::visit(
        [&](auto& r) {
            using R = std::decay_t<decltype(r)>;
            if constexpr (std::is_same_v<R, host::request::OpenFiles>) dialogs.open_files(false);
            else if constexpr (std::is_same_v<R, host::request::AddToQueue>) dialogs.open_files(true);
            else if constexpr (std::is_same_v<R, host::request::AddLibraryFolder>) dialogs.add_folder();
            else if constexpr (std::is_same_v<R, host::request::ImportPlaylist>) dialogs.import_playlist();
            else if constexpr (std::is_same_v<R, host::request::ChooseCoverPicture>) dialogs.choose_cover();
            else if constexpr (std::is_same_v<R, host::request::Quit>) quit_requested = true;
            else if constexpr (std::is_same_v<R, host::request::OpenLink>) links.open(r.url);
            else if constexpr (std::is_same_v<R, host::request::ExportPlaylist>) dialogs.save_file(std::move(r.file_name), std::move(r.content));
            else if constexpr (std::is_same_v<R, host::request::RescanLibraryFolder>) host->roots.rescan(r.root);
            else if constexpr (std::is_same_v<R, host::request::RemoveLibraryFolder>) {
                host->roots.forget(r.root);
                save_roots();
            }
        },
        request);
}

void HostHandler::take_dialog_result(host::DialogResult result) {
    if (auto* files = std::get_if<host::dialog::PickedFiles>(&result); files && files->import) {
        // Lists chosen to import become library playlists; dropped and opened ones are queued.
        for (const auto& path : files->paths) app.import_picked_list(path, host->now_us());
    } else if (files) {
        open_paths(files->paths, files->add ? OpenMode::Add : OpenMode::Replace);
    } else if (auto* folder = std::get_if<host::dialog::PickedFolder>(&result)) {
        open_paths({folder->path}, OpenMode::Add);
    } else if (auto* status = std::get_if<host::dialog::StatusText>(&result)) {
        app.ui.set_status(std::move(status->text), host->now_us());
    } else if (auto* cover = std::get_if<host::dialog::PickedCover>(&result)) {
        app.take_cover_picture(std::move(cover->name), std::move(cover->bytes), host->now_us());
    }
}

void HostHandler::follow_window() {
    const host::Cursor wanted = host::window::wanted_cursor(app.ui, app.view.state);
    if (wanted != cursor) {
        cursor = wanted;
        window->set_cursor(wanted);
    }
    if (const auto change = std::exchange(host->fullscreen_request, std::nullopt)) {
        window->set_fullscreen(*change);
        app.fullscreen = *change;
    }
    std::string wanted_title = host::window::window_title(app.view.title, app.view.artist);
    if (wanted_title != title) {
        window->set_title(wanted_title);
        title = std::move(wanted_title);
    }
}

void HostHandler::quit(host::EventLoop& loop) {
    if (exiting) return;
    exiting = true;
    app.hold_position(host->now_us());
    dialogs.end();
    host->fetches.stop();
    app.save_library_at_quit(*host);
    if (host->roots.roots_changed) {
        host->roots.roots_changed = false;
        save_roots();
    }
    app.save_history_if_changed(*host);  // the playing item's row is otherwise written only every 15 s
    app.save_resume_position(*host, true);
    app.resume_saves.finish(host->storage);
    if (const auto lost = app.resume_saves.lost_report()) *err_ << "sonderquay: " << *lost << "\n";
    app.save_queue(*host, host->now_us(), true);
    save_window_size();
    // The roots, the history and the window size above went to the thread of the records;
    // what could not be written, there or by the queue's writer, is said for what it is.
    app.finish_library_writes(*host);
    if (const auto lost = app.library_lost_report()) *err_ << "sonderquay: " << *lost << "\n";
    if (scripted) scripted->write_report(app, *host, *err_);
    loop.exit();
}

// In full screen the record keeps the size of an earlier run.
void HostHandler::save_window_size() {
    if (!window || window->is_fullscreen()) return;
    const auto [w, h] = window->inner_size();
    app.write_record(*host, "desktop/window",
                     std::to_string(w) + " " + std::to_string(h) + (window->is_maximized() ? " 1" : " 0"));
}

void HostHandler::save_roots() {
    std::string text;
    for (const auto& folder : host->roots.folders()) {
        if (!text.empty()) text += '\n';
        text += path_text(folder);
    }
    app.write_record(*host, "desktop/roots", text);
}

void HostHandler::open_paths(const std::vector<std::filesystem::path>& paths, OpenMode mode) {
    const int64_t now = host->now_us();
    // Kept over other texts for a while: a first start's library scan would hide it at once.
    auto couldnt_open = [&](const std::string& failure) {
        app.keep_notice(app::messages::couldnt_open("", core::DecodeError::host(failure)), now);
    };
    std::vector<std::filesystem::path> files;
    bool folder_added = false;
    for (const auto& path : paths) {
        std::error_code ec;
        if (std::filesystem::is_directory(path, ec)) {
            // A root is stored: one named only from the start folder is left out (said by the
            // resumed handler).
            if (!path.is_absolute()) continue;
            host->roots.add(path);
            folder_added = true;
        } else {
            // A pipe, socket or device is queued too: opening refuses it without waiting, and
            // its skip is said in its turn, after those of the entries before it.
            files.push_back(path);
        }
    }
    if (folder_added) save_roots();
    if (files.empty()) {
        redraw = true;
        return;
    }
    std::vector<std::filesystem::path> lists, subtitles, media;
    for (const auto& file : files) {
        const std::string name = name_of(file);
        auto& group = app::is_list_file_name(name) ? lists : app::is_subtitle_file_name(name) ? subtitles : media;
        group.push_back(file);
    }
    for (const auto& list : lists) {
        auto opened = app.open_file(path_text(list));
        if (!opened) couldnt_open(opened.error());
        else app.file_tasks.push(app::list_read_task(std::move(*opened), path_text(list), app.file_results));
    }
    if (!media.empty()) {
        const auto state = app.view.state;
        const bool plays =
            mode != OpenMode::Add || state == ui::PlaybackState::Idle || state == ui::PlaybackState::Failed;
        if (plays) {
            app.save_resume_position(*host, true);
            if (mode == OpenMode::Replace) app.queue.clear();
        }
        std::optional<uint32_t> first;
        for (const auto& file : media) {
            const uint32_t id = app.queue_path(path_text(file), name_of(file));
            if (!first) first = id;
        }
        app.forget_preloaded_next();
        if (plays) {
            app.pick_view_pending = true;
            app.play_entry(*host, *first, now);
        } else {
            app.ui.set_status("Added " + std::to_string(media.size()) + " to the playlist", now);
            app.pending_open.reset();
        }
    }
    for (const auto& file : subtitles) {
        auto opened = app.open_file(path_text(file));
        if (!opened) {
            couldnt_open(opened.error());
        } else if (!app.session) {
            app.ui.set_status("Open a video first, then add its subtitles.", now);
        } else {
            const std::string name = opened->name();
            app.session->add_subtitle_file(std::make_unique<host::FileSource>(std::move(*opened)), name);
            app.ui.set_status("Subtitles: " + name, now);
        }
    }
    app.build_view(now);
    redraw = true;
}

}  // namespace kwz::sonderquay
