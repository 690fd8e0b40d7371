#pragma once
// An index built on a thread of its own, so that the rebuilds of a long scan leave the frames
// free. The build reads the tracks as they stand when it starts; until it is taken or
// cancelled, those tracks must stay as they are and in place: tracks may only be appended
// within the room the list had reserved.
#include <atomic>
#include <cstddef>
#include <optional>
#include <span>
#include <thread>

#include "kwz-library/src/index/derived.h"
#include "kwz-library/src/index/index.h"

namespace kwz::library {

struct BuiltIndex {
    LibraryIndex index;
    TrackSortParts sort_parts;  // made with the index, which the first page after it asks for
};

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
    // The tracks the running build reads, from the front of the list; 0 without a build.
    size_t reading() const { return running() ? reading_ : 0; }
    // The finished build, once done; `wait` waits for a running one.
    std::optional<BuiltIndex> take(bool wait);
    // Waits for a running build and drops it.
    void cancel();

private:
    std::thread worker_;
    std::atomic<bool> done_ = false;
    size_t reading_ = 0;
    BuiltIndex built_;  // written by the worker until done_
};

}  // namespace kwz::library
