#pragma once
// Waiting for what another thread or process brings about, without leaning on its speed.
#include <chrono>
#include <functional>
#include <thread>

namespace kwz::testkit {

// Polls until `done` holds, for a generous 20 s; true when it did.
inline bool eventually(const std::function<bool()>& done) {
    for (int i = 0; i < 4000; ++i) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return done();
}

}  // namespace kwz::testkit
