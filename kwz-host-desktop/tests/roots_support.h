#pragma once
// Waiting for folder walks, which finish on threads of their own.
#include <chrono>
#include <thread>
#include <vector>

#include "kwz-host-desktop/src/roots.h"

namespace kwz::host::test {

// Polls until `count` listings arrived or a generous deadline passed.
template <class Poll>
std::vector<RootListing> wait_for_listings(Poll&& poll, size_t count) {
    std::vector<RootListing> out;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (out.size() < count && std::chrono::steady_clock::now() < deadline) {
        if (auto listing = poll()) out.push_back(std::move(*listing));
        else std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return out;
}

inline std::vector<RootListing> wait_for_listings(LibraryRoots& roots, size_t count) {
    return wait_for_listings([&] { return roots.poll_walks(); }, count);
}

}  // namespace kwz::host::test
