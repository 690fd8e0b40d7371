#pragma once
// Slice data of a picture: the job that decodes every slice of one picture into the
// per-picture arrays and publishes them for reconstruction.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "kwz-codec-h264/src/decoder/buffer_pool.h"
#include "kwz-codec-h264/src/decoder/picture.h"
#include "kwz-codec-h264/src/transform.h"

namespace kwz::h264 {

// One slice of the current picture, parsed up to its slice data.
struct PendingSlice {
    std::vector<uint8_t> rbsp;  // after the NAL header, emulation prevention removed
    SliceHeader header;         // holds the shared SPS and PPS
    std::shared_ptr<const DequantTables> dequant;
    std::shared_ptr<MotionSlot> colocated;  // B slices: motion of list 1 entry 0
    ReconSlice recon;
};

struct SliceDataJob {
    std::vector<PendingSlice> slices;
    bool fallback = false;
    uint32_t fallback_pic_id = 0;
    std::shared_ptr<MotionSlot> motion_slot;
    std::shared_ptr<HandOverSlot> hand_over;
    std::shared_ptr<std::atomic<uint64_t>> reset_generation;
    std::shared_ptr<BufferPool> buffers;  // null: fresh arrays
    uint64_t width_mbs = 0;
    uint64_t height_mbs = 0;
    uint64_t generation = 0;  // reset_generation when the job was made
    uint32_t pic_id = 0;
};

namespace slice {

// Told, while slice data is decoded, how many macroblock rows from the top are final: no
// later macroblock or slice of the picture changes their records, motion or coefficients.
class RowSink {
public:
    virtual ~RowSink() = default;
    // Rows [0, rows) of `parsed` are final; `rows` grows from call to call, and the last call
    // names every row. `coeffs` and `pcm` are the coefficient store of the macroblocks decoded
    // since the store last started again (the parsed picture's own arrays are not filled): the
    // sink is done with the final rows when it returns, and the store may then start again.
    virtual void rows_final(ParsedPicture& parsed, std::span<const int16_t> coeffs, std::span<const uint8_t> pcm,
                            uint64_t rows) = 0;
};

// Decodes every slice in order, publishes the motion field and the parsed picture, and
// returns the first error any slice produced. A sink hears of rows as they become final.
Result<void> decode_picture_slices(SliceDataJob job, RowSink* sink = nullptr);

// The boxed job a job pool runs (its result dropped). Destroyed without having run, it marks
// the picture's hand-over and motion slots abandoned, so no stage or later picture waits
// for them forever.
std::move_only_function<void()> slice_data_job(SliceDataJob job);

}  // namespace slice
}  // namespace kwz::h264
