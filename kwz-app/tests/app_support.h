#pragma once
// A data folder and a host with a clock the test moves, and applications to run in them.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "kwz-app/src/lib.h"
#include "kwz-host-desktop/src/storage.h"
#include "kwz-player/src/session/decoder_factory.h"

namespace kwz::app {

// A 16-bit stereo WAV of a 440 Hz sine at 48 kHz.
inline void write_sine_wav(const std::filesystem::path& path, double seconds) {
    const uint32_t frames = uint32_t(seconds * 48000), bytes = frames * 4;
    std::string out = "RIFF";
    auto u32 = [&](uint32_t v) { for (int i = 0; i < 4; ++i) out += char(v >> (8 * i)); };
    auto u16 = [&](uint16_t v) { out += char(v), out += char(v >> 8); };
    u32(36 + bytes);
    out += "WAVEfmt ";
    u32(16), u16(1), u16(2), u32(48000), u32(48000 * 4), u16(4), u16(16);
    out += "data";
    u32(bytes);
    for (uint32_t i = 0; i < frames; ++i) {
        const auto v = int16_t(8000 * std::sin(2 * 3.14159265358979 * 440 * i / 48000));
        u16(uint16_t(v)), u16(uint16_t(v));
    }
    std::ofstream(path, std::ios::binary) << out;
}

inline App make_app(bool reduce_motion = false) {
    return App(std::make_shared<const player::DesktopDecoderFactory>(), reduce_motion);
}

// A data folder of its own and a host whose clock the test moves.
struct Fixture {
    Fixture() : dir(std::filesystem::temp_directory_path() / ("kwz-app-test-" + std::to_string(::getpid()) + "-" + std::to_string(count++))) {
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        host = std::make_unique<host::DesktopHost>(dir, true, [this] { return now; });
        host->default_folders = [] { return host::roots::DefaultFolders{}; };  // not the user's own
    }
    ~Fixture() { std::filesystem::remove_all(dir); }

    std::string stored(std::string_view key) const {
        auto bytes = host::storage::read_key(host->storage, key);
        return bytes ? std::string(bytes->begin(), bytes->end()) : "<none>";
    }
    // The same once the app's records, written on a thread of their own, are on disk.
    std::string stored(App& app, std::string_view key) const {
        app.finish_library_writes(*host);
        return stored(key);
    }
    void store(std::string_view key, std::string_view text) { host::storage::write_key(host->storage, key, text); }
    void key(char32_t c) {
        host->input.push(core::input::KeyDown{false, {}, core::UiKey::character(c)});
    }
    void frame(App& app, std::chrono::microseconds step = std::chrono::milliseconds(16)) {
        now += step;
        host->audio.advance_silent_clock();
        app.update(*host);
    }
    // A frame, but while a folder's walk runs on its thread the clock stands still and the
    // frame comes a moment later in real time: however long a loaded machine takes over the
    // walk, it is not taken for a folder that does not answer.
    void frame_beside_walks(App& app) {
        if (host->roots.walks_running().empty()) return frame(app);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        frame(app, std::chrono::microseconds(0));
    }
    // Frames of 16 ms for the given time.
    void run(App& app, std::chrono::microseconds span) {
        for (auto t = std::chrono::microseconds(0); t < span; t += std::chrono::milliseconds(16)) frame(app);
    }
    // Frames until the view shows the state, at most `limit` of them; true when it did.
    bool run_until(App& app, PlaybackState state, int limit = 200) {
        for (int i = 0; i < limit; ++i) {
            if (app.view.state == state) return true;
            frame(app);
        }
        return app.view.state == state;
    }
    int64_t us() const { return host->now_us(); }
    std::filesystem::path file(const std::string& name) const { return dir / name; }
    // Queues the file and plays it.
    uint32_t play(App& app, const std::filesystem::path& path) {
        const uint32_t id = app.queue.push(path.string(), path.filename().string(), std::nullopt);
        app.play_entry(*host, id, us());
        return id;
    }

    static inline int count = 0;
    std::filesystem::path dir;
    host::Instant now = host::Instant{} + std::chrono::seconds(10);
    std::unique_ptr<host::DesktopHost> host;
};

}  // namespace kwz::app
