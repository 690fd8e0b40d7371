#pragma once
// Sessions played to their end through SDL's disk audio driver, which writes every frame it
// is given to a file (interleaved 32-bit floats).
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <thread>

#include "kwz-host-desktop/src/audio/output.h"
#include "kwz-host-desktop/src/source.h"
#include "kwz-host-desktop/tests/test_support.h"
#include "kwz-player/src/session/session.h"

namespace kwz::player::test {

// The disk driver's file as samples.
inline std::vector<float> read_floats(const std::string& bytes) {
    std::vector<float> out(bytes.size() / 4);
    std::memcpy(out.data(), bytes.data(), out.size() * 4);
    return out;
}

inline MediaItem file_item(const std::string& path) {
    auto file = host::FileSource::open(path);
    EXPECT_TRUE(file) << path;
    return MediaItem::from_source(std::make_unique<host::FileSource>(std::move(*file)));
}

// Pumps `s` until it has ended; each pump's events go to `on_event`.
inline void play_through_disk(Session& s, const std::string& file, const std::function<void(const SessionEvent&)>& on_event) {
    host::test::EnvVar driver("SDL_AUDIODRIVER", "disk");
    host::test::EnvVar path("SDL_DISKAUDIOFILE", file.c_str());
    host::test::EnvVar delay("SDL_DISKAUDIODELAY", "1");
    host::AudioOutput output(false);
    OutputSink<host::AudioOutput> sink(output);
    core::RgbaImage picture;
    int64_t wakeup = INT64_MAX;
    const auto start = std::chrono::steady_clock::now();
    PumpContext ctx{sink, picture,
                    [&] {
                        return int64_t(std::chrono::duration_cast<std::chrono::microseconds>(
                                           std::chrono::steady_clock::now() - start)
                                           .count());
                    },
                    wakeup};
    s.play();
    const auto deadline = start + std::chrono::minutes(3);
    while (s.state_code() != 4 && std::chrono::steady_clock::now() < deadline) {
        s.pump(ctx);
        for (const SessionEvent& e : s.events) on_event(e);
        s.events.clear();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(s.state_code(), 4);
    EXPECT_EQ(output.state(), host::AudioOutput::State::Device);
}  // closing the device ends SDL's thread and the file

}  // namespace kwz::player::test
