#pragma once
// A window, an event loop and a clock that the window-run tests control.
#include <sstream>

#include "sonderquay/src/handler.h"
#include "kwz-host-desktop/tests/test_support.h"
#include "kwz-player/src/session/decoder_factory.h"

namespace kwz::sonderquay::test {

class FakeWindow final : public host::HostWindow {
public:
    std::pair<uint32_t, uint32_t> inner_size() const override { return {width, height}; }
    float scale() const override { return window_scale; }
    bool is_fullscreen() const override { return fullscreen; }
    bool is_maximized() const override { return maximized; }
    void set_title(const std::string& t) override { titles.push_back(t); }
    void set_cursor(host::Cursor c) override { cursors.push_back(c); }
    void set_fullscreen(bool on) override { fullscreen = on; }
    void request_redraw() override { ++redraw_requests; }
    void raise() override { ++raises; }
    std::expected<host::Present, std::string> make_present() override {
        if (surface_error) return std::unexpected(*surface_error);
        return [this](std::span<const uint8_t>, uint32_t, uint32_t, const ui::PixelBox&) { ++presents; };
    }

    uint32_t width = 0, height = 0;
    float window_scale = 1.0f;
    bool fullscreen = false, maximized = false;
    std::optional<std::string> surface_error;
    std::vector<std::string> titles;
    std::vector<host::Cursor> cursors;
    int redraw_requests = 0;
    int presents = 0;
    int raises = 0;
};

class FakeLoop final : public host::EventLoop {
public:
    float scale_factor() const override { return scale; }
    std::expected<std::shared_ptr<host::HostWindow>, std::string> create_window(const host::WindowAttributes& a) override {
        asked = a;
        if (window_error) return std::unexpected(*window_error);
        window = std::make_shared<FakeWindow>();
        window->width = a.width;
        window->height = a.height;
        window->window_scale = scale;
        window->maximized = a.maximized;
        window->fullscreen = a.fullscreen;
        window->surface_error = surface_error;
        return window;
    }
    void wait_until(host::Instant d) override { deadline = d; }
    void exit() override { ++exits; }

    float scale = 1.0f;
    std::optional<std::string> window_error;
    std::optional<std::string> surface_error;
    std::optional<host::WindowAttributes> asked;
    std::shared_ptr<FakeWindow> window;
    host::Instant deadline{};
    int exits = 0;
};

// A handler over a fresh data folder, with a clock that moves only when told. "{dir}" at
// the start of an argument stands for a fresh folder for the run's own files.
struct HostRun {
    explicit HostRun(std::vector<std::string> args = {}) {
        for (auto& a : args)
            if (a.starts_with("{dir}")) a = data.path().string() + a.substr(5);
        auto parsed = host::cli::parse(args);
        EXPECT_TRUE(parsed) << parsed.error();
        options = *parsed;
        // These runs never reach a session bus; the media controls' own tests use a private one.
        options.no_media_keys = true;
        auto host = std::make_unique<host::DesktopHost>(data.path() / "data", true, [this] { return now; });
        host->default_folders = [] { return host::roots::DefaultFolders{}; };  // not the user's own
        auto scripted = SmokeState::create(options, host->started);
        host->keep_frame = scripted && scripted->wants_screenshot();
        handler = std::make_unique<HostHandler>(app::App(std::make_shared<const player::DesktopDecoderFactory>(), false), options, std::move(host), std::move(scripted), err);
    }

    host::DesktopHost& host() { return *handler->host; }
    void advance(std::chrono::nanoseconds d) { now += d; }
    // The stored value once the records the app writes on a thread of their own are written.
    std::string stored(std::string_view key) {
        handler->app.finish_library_writes(host());
        auto bytes = host::storage::read_key(host().storage, key);
        return bytes ? std::string(bytes->begin(), bytes->end()) : "<none>";
    }

    host::test::TempDir data;
    host::Instant now = host::Instant{} + std::chrono::seconds(100);
    host::CliOptions options;
    std::ostringstream err;
    FakeLoop loop;
    std::unique_ptr<HostHandler> handler;
};

}  // namespace kwz::sonderquay::test
