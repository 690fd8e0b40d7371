#pragma once
// An index built on a thread of its own, so that the rebuilds of a long scan leave the frames
// free. The build reads the tracks as they stand when it starts; until it is taken or
// cancelled, those tracks must stay as they are and in place: tracks may only be appended
// within the room the list had reserved.
#include <atomic>
#include <optional>
#include <set>
#include <span>
#include <thread>

#include "kwz-library/src/index/derived.h"
#include "kwz-library/src/index/index.h"
#include "kwz-library/src/scan/lookup.h"

namespace kwz::library {

struct BuiltIndex {
    LibraryIndex index;
    // Made with the index, which the first page after it asks for: the order ranks, and the
    // ascending track orders the tracks alone decide, by TrackSort value.
    KeyRanks title_ranks;
    std::array<KeyRanks, 2> artist_album_ranks;
    std::vector<std::vector<uint32_t>> orders;
    // The pictures the tracks show, and how many tracks the build read: tracks appended
    // since are the library's to add.
    std::set<ArtKey> track_art;
    size_t track_count = 0;
};

// The keys of the pictures the tracks show.
std::set<ArtKey> track_art_keys(std::span<const Track> tracks);

class IndexBuild {
public:
    IndexBuild() = default;
    // A copy of the library starts without a build; one moved or assigned over waits for
    // its own, which reads the tracks being replaced.
    IndexBuild(const IndexBuild&) {}
    IndexBuild(IndexBuild&& other) noexcept { other.cancel(); }
    IndexBuild& operator=(const IndexBuild&);
    IndexBuild& operator=(IndexBuild&& other) noexcept;
    ~IndexBuild() { cancel(); }

    // Starts building from `tracks`, dropping any build before it.
    void start(std::span<const Track> tracks);
    bool running() const { return worker_.joinable(); }
    // Waits until a running build is done, leaving it to be taken.
    void wait_done() const {
        if (running()) done_.wait(false, std::memory_order_acquire);
    }
    // The finished build, once done; `wait` waits for a running one.
    std::optional<BuiltIndex> take(bool wait);
    // Waits for a running build and drops it.
    void cancel();
    // Keeps the index a build replaced until the next build frees it on its thread.
    void retire(BuiltIndex replaced) { retired_ = std::move(replaced); }
    // The same for the path maps of a scan that ended.
    void retire(PathLookup tracks, PathLookup videos) {
        retired_paths_.push_back(std::move(tracks));
        retired_paths_.push_back(std::move(videos));
    }

private:
    std::thread worker_;
    std::atomic<bool> done_ = false;
    BuiltIndex built_;  // written by the worker until done_
    BuiltIndex retired_;
    std::vector<PathLookup> retired_paths_;
};

}  // namespace kwz::library
