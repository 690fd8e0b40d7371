#include "kwz-codec-h264/src/decoder/picture.h"

#include "kwz-codec-h264/src/decoder/buffer_pool.h"

#include <algorithm>
#include <cstring>

namespace kwz::h264 {

MotionField::MotionField(uint64_t width, uint64_t height) : width_mbs(width), height_mbs(height) {
    for (int l = 0; l < 2; ++l) {
        mv[l].resize(width * height * 16);
        ref_idx[l].assign(width * height * 4, -1);
        ref_pic[l].assign(width * height * 4, -1);
    }
}

ParsedPicture::~ParsedPicture() {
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
    uint32_t shift = std::min<uint32_t>((n - 41) / 4, 6);
    hook(std::min<uint32_t>(25u << shift, 1000));
}

}  // namespace kwz::h264
