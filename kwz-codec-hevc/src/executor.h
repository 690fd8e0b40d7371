#pragma once
// Where the decoder's pictures are decoded and turned into frames: inline on the caller's
// thread, or on workers of a threaded form that implements the same interface. Parsing, the
// picture buffer and output order stay with the decoder; an executor sees only finished
// decisions.
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <vector>

#include "kwz-codec-hevc/src/dpb.h"
#include "kwz-codec-hevc/src/sw/pic.h"
#include "kwz-core/src/picture.h"

namespace kwz::hevc {

namespace sw {
struct Workspace;
class RowHelpers;
}

// The slice segments of one picture as received.
struct PictureSlices {
    std::vector<std::vector<uint8_t>> nals;
    std::vector<SliceSegmentHeader> headers;
    int64_t pts = 0;
};

// A picture ready to decode. `input` points into `slices` (whose elements do not move when
// the task does) and at `picture`.
struct PictureTask {
    PictureSlices slices;
    DecodeInput input;
    std::shared_ptr<HevcPicture> picture;
};

class PictureExecutor : public PictureSink {
public:
    virtual ~PictureExecutor() = default;

    // A buffer for the next picture, of the set's size.
    virtual std::shared_ptr<HevcPicture> new_picture(const Sps& sps) = 0;
    // Decodes the picture. The inline form returns the result; a threaded one returns at once
    // and reports a failure through take_error once the picture's decode has ended.
    virtual Result<void> decode(PictureTask task) = 0;
    // Moves the frames that are ready to `out`, in output order.
    virtual void collect(std::deque<core::VideoFrame>& out) = 0;
    // The first failure of a picture decoded since the last call, in decoding order.
    virtual std::optional<DecodeError> take_error() = 0;
    // Returns once every picture handed in is decoded and every output frame is made.
    virtual void wait_idle() = 0;
    // Pictures and frames still being worked on.
    virtual uint64_t pending() const { return 0; }
    // Forgets the frames and failures not yet collected (after a seek); waits for running work.
    virtual void reset() = 0;
};

// Decodes a task's picture with the given buffers. A picture that fails keeps the rows that
// were final and is concealed below them (mid grey, no motion), so that what predicts from it
// reads the same samples on every executor.
Result<void> decode_task(const PictureTask& task, sw::Workspace& workspace);

// Decodes on the caller's thread; with helpers, wavefront rows also on theirs.
std::unique_ptr<PictureExecutor> new_inline_executor(sw::RowHelpers* helpers = nullptr);

}  // namespace kwz::hevc
