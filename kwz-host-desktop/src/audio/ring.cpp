/*
 * Swaps in a silent buffer, allocating and freeing outside the lock so the audio callback waits
 * less.
 */
#include "kwz-host-desktop/src/audio/ring.h"

#include <algorithm>

namespace kwz::host {

void OutputRing::reset(uint32_t rate, uint16_t channels) {
    std::vector<float> fresh(std::max<uint64_t>(uint64_t(rate) * channels, 1), 0.0f);
    std::lock_guard guard(lock);
    samples.swap(fresh);
    read = write = 0;
}

}  // namespace kwz::host
