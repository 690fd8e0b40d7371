// The window run over SDL: its event loop with timed waits, the window, its software
// surface and the present operation that copies frames into it.
#include "sonderquay/src/handler.h"

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include <langinfo.h>

#include <SDL2/SDL.h>
#include <SDL2/SDL_syswm.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "kwz-host-desktop/src/fonts.h"
#include "kwz-host-desktop/src/icon.h"
#include "kwz-host-desktop/src/install_env.h"
#include "kwz-host-desktop/src/present.h"
#include "kwz-par/src/worker_pool.h"
#include "kwz-platform-video/src/mediafoundation.h"
#include "kwz-player/src/session/decoder_factory.h"

namespace kwz::sonderquay {
namespace {

// The scale factor of X windows: the desktop's Xft.dpi over 96.
float x11_scale() {
    const char* driver = SDL_GetCurrentVideoDriver();
    if (!driver || std::strcmp(driver, "x11") != 0) return 1.0f;
    Display* display = XOpenDisplay(nullptr);
    if (!display) return 1.0f;
    const char* resources = XResourceManagerString(display);
    const float scale = host::window::scale_from_resources(resources ? resources : "");
    XCloseDisplay(display);
    return scale;
}

// One row of canvas words into the surface's own pixel format.
void convert_row(const uint8_t* src, uint8_t* dst, uint32_t count, uint32_t format) {
    switch (format) {
    case SDL_PIXELFORMAT_RGB888:
    case SDL_PIXELFORMAT_ARGB8888:
        host::present::swap_red_blue(reinterpret_cast<const uint32_t*>(src), reinterpret_cast<uint32_t*>(dst), count);
        break;
    case SDL_PIXELFORMAT_BGR888:
    case SDL_PIXELFORMAT_ABGR8888:
        std::memcpy(dst, src, size_t(count) * 4);
        break;
    default:
        SDL_ConvertPixels(static_cast<int>(count), 1, SDL_PIXELFORMAT_RGBA32, src, static_cast<int>(count) * 4, format,
                          dst, static_cast<int>(count) * SDL_BYTESPERPIXEL(format));
        break;
    }
}

// SDL writes WM_NAME in the locale's own encoding (a type named "UTF-8" here), which clients
// in the C locale cannot read; the forms all clients read are STRING or, for a title beyond
// Latin-1, COMPOUND_TEXT, which Xlib picks. _NET_WM_NAME holds the title in UTF-8 as it is.
void set_icccm_name(SDL_Window* window, const std::string& title) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return;
    char* list[] = {const_cast<char*>(title.c_str())};
    XTextProperty name{};
    if (Xutf8TextListToTextProperty(info.info.x11.display, list, 1, XStdICCTextStyle, &name) != Success) return;
    XSetWMName(info.info.x11.display, info.info.x11.window, &name);
    XFree(name.value);
    XFlush(info.info.x11.display);
}

class SdlWindow final : public host::HostWindow, public std::enable_shared_from_this<SdlWindow> {
public:
    SdlWindow(SDL_Window* window, float scale) : window_(window), scale_(scale) {}
    ~SdlWindow() override {
        for (SDL_Cursor* c : cursors_)
            if (c) SDL_FreeCursor(c);
        SDL_DestroyWindow(window_);
    }

    std::pair<uint32_t, uint32_t> inner_size() const override {
        int w = 0, h = 0;
        SDL_GetWindowSizeInPixels(window_, &w, &h);
        return {static_cast<uint32_t>(std::max(w, 0)), static_cast<uint32_t>(std::max(h, 0))};
    }
    float scale() const override { return scale_; }
    bool is_fullscreen() const override { return SDL_GetWindowFlags(window_) & SDL_WINDOW_FULLSCREEN; }
    bool is_maximized() const override { return SDL_GetWindowFlags(window_) & SDL_WINDOW_MAXIMIZED; }
    void set_title(const std::string& title) override {
        SDL_SetWindowTitle(window_, title.c_str());
        set_icccm_name(window_, title);
    }

    void set_cursor(host::Cursor cursor) override {
        if (cursor == host::Cursor::Hidden) {
            SDL_ShowCursor(SDL_DISABLE);
            return;
        }
        static constexpr SDL_SystemCursor shapes[] = {SDL_SYSTEM_CURSOR_ARROW, SDL_SYSTEM_CURSOR_HAND,
                                                      SDL_SYSTEM_CURSOR_SIZEALL};
        const size_t i = static_cast<size_t>(cursor);
        if (!cursors_[i]) cursors_[i] = SDL_CreateSystemCursor(shapes[i]);
        if (cursors_[i]) SDL_SetCursor(cursors_[i]);
        SDL_ShowCursor(SDL_ENABLE);
    }

    void set_fullscreen(bool on) override { SDL_SetWindowFullscreen(window_, on ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0); }

    void raise() override {
        if (SDL_GetWindowFlags(window_) & SDL_WINDOW_MINIMIZED) SDL_RestoreWindow(window_);
        SDL_RaiseWindow(window_);
    }

    void request_redraw() override {
        SDL_Event event{};
        event.type = SDL_WINDOWEVENT;
        event.window.event = SDL_WINDOWEVENT_EXPOSED;
        event.window.windowID = SDL_GetWindowID(window_);
        SDL_PushEvent(&event);
    }

    std::expected<host::Present, std::string> make_present() override {
        if (!SDL_GetWindowSurface(window_)) return std::unexpected(std::string(SDL_GetError()));
        return [self = shared_from_this()](std::span<const uint8_t> rgba, uint32_t w, uint32_t h,
                                           const ui::PixelBox& changed) { self->present(rgba, w, h, changed); };
    }

private:
    // Copies the changed part of what the frame and the surface have in common (the surface
    // follows the window's size, which may already differ from the frame's) and shows that part.
    void present(std::span<const uint8_t> rgba, uint32_t w, uint32_t h, const ui::PixelBox& changed) {
        if (w == 0 || h == 0 || w > INT32_MAX || h > INT32_MAX || rgba.size() / 4 / w < h) return;
        SDL_Surface* surface = SDL_GetWindowSurface(window_);
        if (!surface) return;
        const uint32_t bytes_per_pixel = SDL_BYTESPERPIXEL(surface->format->format);
        const ui::PixelBox common{0, 0, std::min<uint32_t>(w, static_cast<uint32_t>(surface->w)),
                                  std::min<uint32_t>(h, static_cast<uint32_t>(surface->h))};
        // A new surface holds nothing of the frames shown before.
        const bool fresh = surface != filled_.surface || surface->w != filled_.w || surface->h != filled_.h;
        filled_ = {surface, surface->w, surface->h};
        const ui::PixelBox box = fresh ? common : changed.intersect(common);
        if (box.empty()) return;
        if (SDL_MUSTLOCK(surface) && SDL_LockSurface(surface) != 0) return;
        for (uint32_t y = box.y0; y < box.y1; ++y) {
            convert_row(rgba.data() + (size_t(y) * w + box.x0) * 4,
                        static_cast<uint8_t*>(surface->pixels) + size_t(y) * surface->pitch + size_t(box.x0) * bytes_per_pixel,
                        box.x1 - box.x0, surface->format->format);
        }
        if (SDL_MUSTLOCK(surface)) SDL_UnlockSurface(surface);
        const SDL_Rect shown{static_cast<int>(box.x0), static_cast<int>(box.y0), static_cast<int>(box.x1 - box.x0),
                             static_cast<int>(box.y1 - box.y0)};
        SDL_UpdateWindowSurfaceRects(window_, &shown, 1);
    }

    SDL_Window* window_;
    float scale_;
    struct {
        SDL_Surface* surface = nullptr;
        int w = 0, h = 0;
    } filled_;  // the surface the last frame was copied into
    SDL_Cursor* cursors_[3] = {};
};

// Without a usable picture the window keeps the system's default icon.
void set_icon(SDL_Window* window) {
    auto icon = host::window_icon();
    if (!icon) return;
    SDL_Surface* surface =
        SDL_CreateRGBSurfaceWithFormatFrom(icon->pixels.data(), static_cast<int>(icon->width), static_cast<int>(icon->height),
                                           32, static_cast<int>(icon->width) * 4, SDL_PIXELFORMAT_RGBA32);
    if (!surface) return;
    SDL_SetWindowIcon(window, surface);
    SDL_FreeSurface(surface);
}

class SdlLoop final : public host::EventLoop {
public:
    SdlLoop() : scale_(x11_scale()) {}

    float scale_factor() const override { return scale_; }

    std::expected<std::shared_ptr<host::HostWindow>, std::string> create_window(const host::WindowAttributes& asked) override {
        // A size asked for at a high scale, or remembered from a larger screen, may not fit:
        // such a window is shrunk to the usable area and centred in it, title bar in view.
        host::WindowAttributes a = asked;
        int x = SDL_WINDOWPOS_UNDEFINED, y = SDL_WINDOWPOS_UNDEFINED;
        SDL_Rect usable{};
        if (SDL_GetDisplayUsableBounds(0, &usable) == 0 && usable.w > 0 && usable.h > 0) {
            a = host::window::fitted(asked, uint32_t(usable.w), uint32_t(usable.h));
            if (a.width != asked.width || a.height != asked.height) {
                x = usable.x + (usable.w - int(a.width)) / 2;
                y = usable.y + (usable.h - int(a.height)) / 2;
            }
        }
        uint32_t flags = SDL_WINDOW_RESIZABLE;
        if (a.maximized) flags |= SDL_WINDOW_MAXIMIZED;
        if (a.fullscreen) flags |= SDL_WINDOW_FULLSCREEN_DESKTOP;
        SDL_Window* w = SDL_CreateWindow(a.title.c_str(), x, y, static_cast<int>(a.width), static_cast<int>(a.height), flags);
        if (!w) return std::unexpected(std::string(SDL_GetError()));
        set_icccm_name(w, a.title);
        SDL_SetWindowMinimumSize(w, static_cast<int>(a.min_width), static_cast<int>(a.min_height));
        set_icon(w);
        return std::make_shared<SdlWindow>(w, scale_);
    }

    void wait_until(host::Instant deadline) override { deadline_ = deadline; }
    void exit() override { exit_ = true; }

    void run(HostHandler& handler) {
        handler.resumed(*this);
        SDL_Event event;
        while (!exit_) {
            while (!exit_ && SDL_PollEvent(&event)) deliver(handler, event);
            if (exit_) break;
            handler.tick(*this);
            if (exit_) break;
            const auto wait = std::chrono::ceil<std::chrono::milliseconds>(deadline_ - std::chrono::steady_clock::now());
            if (wait.count() > 0 && SDL_WaitEventTimeout(&event, static_cast<int>(wait.count())))
                deliver(handler, event);
        }
    }

private:
    void deliver(HostHandler& handler, SDL_Event& event) {
        handler.window_event(*this, event);
        if (event.type == SDL_DROPFILE || event.type == SDL_DROPTEXT) SDL_free(event.drop.file);
    }

    float scale_;
    host::Instant deadline_{};
    bool exit_ = false;
};

std::optional<std::string> sdl_clipboard_text() {
    if (!SDL_HasClipboardText()) return std::nullopt;
    char* text = SDL_GetClipboardText();
    std::optional<std::string> out;
    if (text && *text) out = text;
    SDL_free(text);
    return out;
}

// Window titles (and typed text) reach X through the C library's character type, which stays
// "C" (Latin-1 to Xlib) until set: the title's UTF-8 bytes would show as Latin-1 and never
// reach _NET_WM_NAME. Only the character type is taken from the environment, and made UTF-8
// when the environment's is not, so numbers and everything else keep the C formats.
void use_utf8_character_type() {
    if (std::setlocale(LC_CTYPE, "") && std::string_view(::nl_langinfo(CODESET)) == "UTF-8") return;
    std::setlocale(LC_CTYPE, "C.UTF-8");
}

// Starts SDL's video with the window's X class set to the application id, which docks match
// with the desktop entry's StartupWMClass. SDL takes the class from its variable when the
// video starts; one the user set wins, and ours is not passed on to programs started later.
bool init_video() {
    constexpr const char* wm_class = "SDL_VIDEO_X11_WMCLASS";
    use_utf8_character_type();
    const bool ours = !std::getenv(wm_class);
    if (ours) ::setenv(wm_class, std::string(host::app_id).c_str(), 0);
    const bool started = SDL_Init(SDL_INIT_VIDEO) == 0;
    if (ours) ::unsetenv(wm_class);
    return started;
}

// Ends SDL after everything that used it is gone.
struct SdlSession {
    ~SdlSession() { SDL_Quit(); }
};

}  // namespace

namespace window {

int run(host::CliOptions options, const std::filesystem::path& data_dir, std::vector<std::string> args) {
    // Settled before anything shows: a start whose files went to the running instance ends here.
    auto claimed = host::instance::claim(data_dir, options.files, std::cerr);
    if (const auto* handed = std::get_if<host::instance::HandedOver>(&claimed)) return handed->exit_code;
    auto& claim = std::get<host::instance::Claim>(claimed);
    // The frame is shown from a plain software surface by the window system's own copy,
    // never through a GPU texture (SDL's default on X11).
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    if (!init_video()) {
        std::cerr << "sonderquay: cannot open a window: " << SDL_GetError() << '\n';
        return 1;
    }
    SdlSession sdl;
    par::install_worker_pool();
    auto host = std::make_unique<host::DesktopHost>(data_dir, options.no_audio);
    host->storage.set_owner(claim.owner);
    auto scripted = SmokeState::create(options, host->started);
    host->keep_frame = scripted && scripted->wants_screenshot();
    if (!scripted || options.app_services) {
        host->services = std::make_unique<host::services::DesktopServices>(host::services::manifest_address(options.update_manifest),
                                                                     std::move(args));
    }
    const char* reduce = std::getenv("KWZ_REDUCE_MOTION");
    // Streams the software decoders refuse go to the platform's hardware decoders, where there are any.
    auto decoders = std::make_shared<const player::DesktopDecoderFactory>(platform_video::platform_backend());
    app::App application(std::move(decoders), reduce && std::string_view(reduce) == "1");
    application.ui.fonts.set_fallback(host::system_fonts::fallback());
    SdlLoop loop;
    int exit_code = 0;
    std::unique_ptr<host::services::DesktopServices> services;
    {
        HostHandler handler(std::move(application), std::move(options), std::move(host), std::move(scripted));
        handler.clipboard_text = sdl_clipboard_text;
        handler.instance = std::move(claim);
        loop.run(handler);
        exit_code = handler.exit_code;
        if (handler.host->services && *handler.host->services->restart) services = std::move(handler.host->services);
    }
    // The window, the media controls and the instance lock are gone before the new version starts.
    if (services) {
        if (auto started = services->updater.start_installed_version(); !started) {
            std::cerr << "sonderquay: could not start the new version: " << update::update_error_text(started.error())
                      << '\n';
        }
    }
    return exit_code;
}

}  // namespace window
}  // namespace kwz::sonderquay
