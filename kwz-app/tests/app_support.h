#pragma once
// A data folder and a host with a clock the test moves, and applications to run in them.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "kwz-app/src/lib.h"
#include "kwz-host-desktop/src/storage.h"
#include "kwz-player/src/session/decoder_factory.h"

namespace kwz::app {

inline App make_app(bool reduce_motion = false) {
    return App(std::make_shared<const player::DesktopDecoderFactory>(), reduce_motion);
}

// A data folder of its own and a host whose clock the test moves.
struct Fixture {
    Fixture() : dir(std::filesystem::temp_directory_path() / ("kwz-app-test-" + std::to_string(::getpid()) + "-" + std::to_string(count++))) {
        std::filesystem::remove_all(dir);
        host = std::make_unique<host::DesktopHost>(dir, true, [this] { return now; });
    }
    ~Fixture() { std::filesystem::remove_all(dir); }

    std::string stored(std::string_view key) const {
        auto bytes = host::storage::read_key(host->storage, key);
        return bytes ? std::string(bytes->begin(), bytes->end()) : "<none>";
    }
    void store(std::string_view key, std::string_view text) { host::storage::write_key(host->storage, key, text); }
    void key(char32_t c) {
        host->input.push(core::input::KeyDown{false, {}, core::UiKey::character(c)});
    }
    void frame(App& app, std::chrono::microseconds step = std::chrono::milliseconds(16)) {
        now += step;
        app.update(*host);
    }

    static inline int count = 0;
    std::filesystem::path dir;
    host::Instant now = host::Instant{} + std::chrono::seconds(10);
    std::unique_ptr<host::DesktopHost> host;
};

}  // namespace kwz::app
