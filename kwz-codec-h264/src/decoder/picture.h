#pragma once
// Records that carry a picture between the stages of the decoder: parse (caller's thread),
// slice data (a job) and reconstruction (the stage). A picture is known across stages only
// by its pic_id.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <variant>
#include <vector>

#include "kwz-codec-h264/src/decoder/slice_header.h"
#include "kwz-core/src/page_allocator.h"
#include "kwz-core/src/plane.h"
#include "kwz-core/src/uninit_vector.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace kwz::h264 {

inline void cpu_pause() {
#if defined(__x86_64__) || defined(__i386__)
    _mm_pause();
#endif
}

// The process-wide park callback (microseconds); installed once by the worker pool.
using WaitHook = void (*)(uint32_t micros);
void install_wait_hook(WaitHook hook);

// One empty look of a spin wait, the n-th (from 1): a processor pause for the first 40
// looks (or always without a hook), then parks through the hook for a growing time.
void wait_step(uint32_t n);

// A cell holding at most one value, shared between threads and guarded by a one-byte spin
// lock. The lock is held only to swap or copy the content. A slot whose producer will never
// run is marked abandoned, which ends every wait on it.
template <class T>
class PictureSlot {
public:
    // Marks the slot as never to be filled.
    void abandon() { abandoned_.store(true, std::memory_order_release); }
    // Waits until the slot holds a value and takes it; an empty value once it is abandoned.
    T wait_take() {
        return wait([this] { return take(); });
    }
    // Waits until the slot holds a value and copies it; an empty value once it is abandoned.
    T wait_peek() const {
        return wait([this] { return peek(); });
    }

    void put(T value) {
        lock();
        std::swap(value_, value);
        unlock();
        // the previous content (now in `value`) is dropped outside the lock
    }
    T take() {
        lock();
        T v = std::exchange(value_, T{});
        unlock();
        return v;
    }
    T peek() const {
        lock();
        T v = value_;
        unlock();
        return v;
    }

private:
    template <class Look>
    T wait(Look look) const {
        for (uint32_t n = 1;; n = n == UINT32_MAX ? n : n + 1) {
            if (T v = look()) return v;
            if (abandoned_.load(std::memory_order_acquire)) return look();
            wait_step(n);
        }
    }
    void lock() const {
        for (;;) {
            uint8_t expected = 0;
            if (lock_.compare_exchange_weak(expected, 1, std::memory_order_acquire)) return;
            while (lock_.load(std::memory_order_relaxed) != 0) cpu_pause();
        }
    }
    void unlock() const { lock_.store(0, std::memory_order_release); }

    mutable std::atomic<uint8_t> lock_{0};
    std::atomic<bool> abandoned_{false};
    T value_{};
};

struct MotionVector {
    int16_t x = 0;
    int16_t y = 0;
    friend bool operator==(const MotionVector&, const MotionVector&) = default;
};

// Motion of every block of a picture: vectors per 4x4 block, reference indices and the
// pic_id of the referenced picture per 8x8 block, for both lists. The arrays share one block
// of storage, in huge pages where the system grants them: a new field costs a few page faults.
struct MotionField {
    std::span<MotionVector> mv[2];
    std::span<int8_t> ref_idx[2];
    std::span<int32_t> ref_pic[2];
    uint64_t width_mbs = 0;
    uint64_t height_mbs = 0;

    // Motionless: zero vectors, no reference.
    MotionField(uint64_t width, uint64_t height);
    MotionField(const MotionField&) = delete;
    MotionField& operator=(const MotionField&) = delete;
    size_t mv_index(uint64_t mb_x, uint64_t mb_y, int x, int y) const {
        return (4 * mb_y + y) * (4 * width_mbs) + 4 * mb_x + x;
    }
    size_t ref_index(uint64_t mb_x, uint64_t mb_y, int x8, int y8) const {
        return (2 * mb_y + y8) * (2 * width_mbs) + 2 * mb_x + x8;
    }

private:
    std::vector<uint8_t, core::PageAllocator<uint8_t>> storage_;
};

using MotionSlot = PictureSlot<std::shared_ptr<const MotionField>>;

// A shared motion slot already holding a fresh (motionless) field, for substitute pictures.
std::shared_ptr<MotionSlot> make_motion_slot(uint64_t width_mbs, uint64_t height_mbs);

// One entry of a slice's reference list. `index` is a DPB index while parsing and a
// position in the reconstruction stage's picture list during reconstruction.
struct SliceRef {
    uint64_t index = 0;
    int32_t poc = 0;
    uint32_t pic_id = 0;
    bool long_term = false;
};

enum MbFlag : uint16_t {
    kMbIntra = 1 << 0,
    kMbI16x16 = 1 << 1,
    kMbPcm = 1 << 2,
    kMbSkip = 1 << 3,
    kMbTransform8x8 = 1 << 4,
    kMbDirect = 1 << 5,  // B_Skip or B_Direct_16x16
    kMbI4x4 = 1 << 6,
    kMbI8x8 = 1 << 7,
    kMbSingleMotion = 1 << 8,
};

// What slice data leaves for one macroblock (raster order). On one whole cache line: a record
// written or read touches only its own line.
struct alignas(64) MbInfo {
    int8_t intra_modes[16];     // Intra4x4/8x8 modes per 4x4 block (raster), -1 when none
    uint8_t total_coeff[16];
    uint8_t total_coeff_chroma[8];
    uint32_t coded_block_mask;  // bits 0..23 4x4 blocks, 24..29 64-value groups
    uint32_t coeff_offset;      // into CoeffStore::coeffs, or ::pcm for I_PCM
    uint16_t slice_num;         // 0: no slice decoded the macroblock
    uint16_t mb_flags;
    uint8_t qp_cb, qp_cr;
    uint16_t nonzero_mask;
    uint8_t qp;
    uint8_t cbp;
    uint8_t chroma_pred_mode;
    uint8_t direct8x8_mask;
    uint8_t dc_coded;
    uint8_t i16_mode;

    static MbInfo blank();
};
static_assert(sizeof(MbInfo) == 64);

// What reconstruction and the loop filter need of one slice.
struct ReconSlice {
    std::vector<SliceRef> ref_list0;
    std::vector<SliceRef> ref_list1;
    int32_t poc = 0;
    bool constrained_intra_pred_flag = false;
    uint8_t weighting_mode = 0;  // 0 none, 1 explicit, 2 implicit (3 treated as none)
    std::optional<PredWeightTable> pred_weight_table;
    uint8_t disable_deblocking_filter_idc = 0;
    int8_t filter_offset_a = 0;
    int8_t filter_offset_b = 0;
};

class BufferPool;

// What a slice-data job publishes for reconstruction.
struct ParsedPicture {
    ParsedPicture() = default;
    ParsedPicture(const ParsedPicture&) = delete;
    ParsedPicture& operator=(const ParsedPicture&) = delete;
    // Hands the arrays back to `pool`, when the picture came from one.
    ~ParsedPicture();

    std::vector<MbInfo> mbs;
    std::vector<ReconSlice> slices;  // entry n - 1 for slice number n
    core::PagedUninitVector<int16_t> coeffs;
    std::vector<uint8_t> pcm;
    bool fallback = false;
    uint32_t fallback_pic_id = 0;
    std::shared_ptr<const MotionField> motion;
    uint64_t width_mbs = 0;
    uint64_t height_mbs = 0;
    uint32_t pic_id = 0;
    bool stale = false;
    std::shared_ptr<BufferPool> pool;
};

using HandOverSlot = PictureSlot<std::unique_ptr<ParsedPicture>>;

// A cropped picture ready to become a VideoFrame.
struct FinishedPicture {
    core::Plane planes[3];
    uint64_t width = 0;
    uint64_t height = 0;
    uint64_t strides[3] = {0, 0, 0};
    int64_t timestamp = 0;
    int32_t poc = 0;
    bool full_range = false;
    uint8_t matrix_coefficients = 2;
};

namespace msg {
struct Reconstruct {
    std::shared_ptr<HandOverSlot> slot;
    // Set only for an executor that runs slice data itself: the job that fills `slot`.
    std::move_only_function<void()> slice_data;
    uint32_t pic_id = 0;
    uint64_t width_mbs = 0;
    uint64_t height_mbs = 0;
};
struct FillMissing {
    std::vector<uint32_t> pic_ids;
    bool copy = false;
    uint32_t source_pic_id = 0;
    uint64_t width_mbs = 0;
    uint64_t height_mbs = 0;
};
struct Output {
    uint64_t crop_x = 0, crop_y = 0, width = 0, height = 0;
    int64_t timestamp = 0;
    uint32_t pic_id = 0;
    int32_t poc = 0;
    uint8_t matrix_coefficients = 2;
    bool full_range = false;
};
struct Release {
    uint32_t pic_id = 0;
};
struct Reset {};
}  // namespace msg

using ReconMessage = std::variant<msg::Reconstruct, msg::FillMissing, msg::Output, msg::Release, msg::Reset>;

}  // namespace kwz::h264

