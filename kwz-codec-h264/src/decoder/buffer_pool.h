#pragma once
// Per-picture arrays kept for the next pictures: a 1080p picture's motion field, macroblock
// records and coefficients are megabytes, and fresh ones cost an allocation and a page fault
// per 4 KB on first touch. Shared by the parser and the stages that finish with the arrays
// (on any thread); a few sets are kept, the rest are freed.
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "kwz-codec-h264/src/decoder/picture.h"
#include "kwz-core/src/page_allocator.h"

namespace kwz::h264 {

class BufferPool : public std::enable_shared_from_this<BufferPool> {
public:
    // A field of the size, motionless when new, else with the motion its last picture left:
    // slice data writes or clears every block, so no whole-picture sweep clears it first.
    // Dropping the last reference hands it back.
    std::shared_ptr<MotionField> motion_field(uint64_t width_mbs, uint64_t height_mbs);
    // A picture with `count` macroblock records (as the last picture left them, like the
    // motion) and empty (reused) arrays; its arrays come back when it is destroyed.
    std::unique_ptr<ParsedPicture> parsed_picture(uint64_t count);

    // Takes the arrays of a picture being destroyed.
    void keep(ParsedPicture& picture);
    // Takes back a field whose last holder dropped it.
    void keep(std::unique_ptr<MotionField> field);

private:

    struct Arrays {
        std::vector<MbInfo> mbs;
        core::PagedUninitVector<int16_t> coeffs;
        std::vector<uint8_t> pcm;
        std::vector<ReconSlice> slices;
    };
    static constexpr size_t kKept = 4;

    std::mutex mutex_;
    std::vector<std::unique_ptr<MotionField>> fields_;
    std::vector<Arrays> arrays_;
};

// Sample planes of one picture without border samples, in one block of storage (mapped in
// huge pages where the system grants them); each plane is followed by slack bytes so vector
// loads near its end stay inside the block.
struct PictureSamples {
    PictureSamples() = default;
    // The planes view `storage`: a copy would view the original's.
    PictureSamples(const PictureSamples&) = delete;
    PictureSamples& operator=(const PictureSamples&) = delete;

    std::vector<uint8_t, core::PageAllocator<uint8_t>> storage;
    std::span<uint8_t> planes[3];
    uint64_t width_mbs = 0;
    uint64_t height_mbs = 0;
};

// Plane sets shared by the decoder's pictures and the frames handed out that view them. A set
// comes back when its last holder drops it, on whichever thread, and only then is it handed
// out again; a few sets are kept, the rest are freed.
class PlanePool : public std::enable_shared_from_this<PlanePool> {
public:
    explicit PlanePool(size_t kept) : kept_(kept) {}
    // A set of the size: a kept one as its last picture left it, else a new one of grey (128).
    std::shared_ptr<PictureSamples> take(uint64_t width_mbs, uint64_t height_mbs);
    // Takes back a set whose last holder dropped it.
    void keep(std::unique_ptr<PictureSamples> samples);

private:

    const size_t kept_;
    std::mutex mutex_;
    std::vector<std::unique_ptr<PictureSamples>> free_;
};

}  // namespace kwz::h264
