#pragma once
// Wavefront rows: when a picture is one slice segment whose CTB rows are coded as separate
// substreams (entropy_coding_sync_enabled_flag), each row can be decoded on its own thread
// once the row above is two CTBs ahead, starting from the contexts that row had after its
// second CTB. The result is the one-thread decode's, error for error.
#include <memory>
#include <optional>

#include "kwz-codec-hevc/src/sw/pic.h"

namespace kwz::hevc {

namespace ctu {
struct Scratch;
}

namespace sw {

// Rows of a picture that other threads may take.
class RowWork {
public:
    virtual ~RowWork() = default;
    // Takes rows no thread has taken and decodes them, until none is left.
    virtual void help(ctu::Scratch& scratch) = 0;
};

// Threads that take part in the rows of a picture decoded on another thread.
class RowHelpers {
public:
    virtual ~RowHelpers() = default;
    // Lets idle helpers call work->help(); returns at once. Help that comes after the rows are
    // all taken does nothing.
    virtual void offer(std::shared_ptr<RowWork> work) = 0;
};

// Decodes the picture by rows on this thread and the workspace's helpers when it has that
// form and helpers exist; nothing otherwise.
std::optional<Result<void>> decode_wavefront(const DecodeInput& input, Workspace& ws);

}  // namespace sw
}  // namespace kwz::hevc
