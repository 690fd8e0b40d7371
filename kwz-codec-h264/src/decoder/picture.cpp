/*
 * Sets up the records passed between decoder stages and paces the waits on them. wait_step is what
 * a PictureSlot waiter calls after each look that finds nothing.
 */
#include "kwz-codec-h264/src/decoder/picture.h"

#include "kwz-codec-h264/src/decoder/buffer_pool.h"

#include <algorithm>
#include <cstring>

namespace kwz::h264 {

MotionField::MotionField(uint64_t width, uint64_t height) : width_mbs(width), height_mbs(height) {
    // Vectors, then pictures, then indices: each array starts aligned to its element.
    const size_t blocks = width * height * 16, groups = width * height * 4;
    const size_t vectors = 2 * blocks * sizeof(MotionVector), pictures = 2 * groups * sizeof(int32_t);
    storage_.resize(vectors + pictures + 2 * groups);
    // Bytes of 0xff read as -1 in both the 32-bit picture ids and the 8-bit indices, so one fill
    // marks every block as having no reference.
    std::memset(storage_.data() + vectors, 0xff, pictures + 2 * groups);
    uint8_t* at = storage_.data();
    for (int l = 0; l < 2; ++l) mv[l] = {reinterpret_cast<MotionVector*>(at + l * blocks * sizeof(MotionVector)), blocks};
    at += vectors;
    for (int l = 0; l < 2; ++l) ref_pic[l] = {reinterpret_cast<int32_t*>(at + l * groups * sizeof(int32_t)), groups};
    at += pictures;
    for (int l = 0; l < 2; ++l) ref_idx[l] = {reinterpret_cast<int8_t*>(at + l * groups), groups};
}

ParsedPicture::~ParsedPicture() {
    // The destructor body runs before the members are destroyed, so the pool still finds the
    // arrays intact.
    if (pool) pool->keep(*this);
}

std::shared_ptr<MotionSlot> make_motion_slot(uint64_t width_mbs, uint64_t height_mbs) {
    auto slot = std::make_shared<MotionSlot>();
    slot->put(std::make_shared<const MotionField>(width_mbs, height_mbs));
    return slot;
}

MbInfo MbInfo::blank() {
    MbInfo m;
    std::memset(&m, 0, sizeof m);
    std::memset(m.intra_modes, -1, sizeof m.intra_modes);
    return m;
}

}  // namespace kwz::h264

namespace kwz::h264 {
namespace {
std::atomic<WaitHook> g_wait_hook{nullptr};
}

void install_wait_hook(WaitHook hook) { g_wait_hook.store(hook); }

void wait_step(uint32_t n) {
    WaitHook hook = g_wait_hook.load(std::memory_order_relaxed);
    if (n <= 40 || !hook) {
        cpu_pause();
        return;
    }
    // The park time doubles every four looks: 25 microseconds for n = 41 to 44, 50 from 45, 800
    // from 61, then 1600 cut to 1000 from 65 on.
    uint32_t shift = std::min<uint32_t>((n - 41) / 4, 6);
    hook(std::min<uint32_t>(25u << shift, 1000));
}

}  // namespace kwz::h264
