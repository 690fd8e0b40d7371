/*
 * Holds the host's basic helpers: elapsed time, a test for single-character text, a growing
 * first-in, first-out queue of input events, and the host's construction. In the queue, head_
 * marks the oldest event and count_ the number stored, with positions wrapping at the end of the
 * buffer.
 */
#include "kwz-host-desktop/src/host.h"

#include <unicode/utf8.h>

namespace kwz::host {

int64_t micros_since(Instant start, Instant now) {
    if (now <= start) return 0;
    return std::chrono::duration_cast<std::chrono::microseconds>(now - start).count();
}

// U8_NEXT reads one code point and moves i past it, leaving c negative if malformed. "é" in two
// bytes passes; "ab" stops at 1 of 2 and fails, as does empty text.
std::optional<char32_t> single_character(std::string_view text) {
    const auto* s = reinterpret_cast<const uint8_t*>(text.data());
    const int32_t length = static_cast<int32_t>(std::min<size_t>(text.size(), INT32_MAX));
    int32_t i = 0;
    UChar32 c = -1;
    if (length > 0) U8_NEXT(s, i, length, c);
    if (c < 0 || static_cast<size_t>(i) != text.size()) return std::nullopt;
    return static_cast<char32_t>(c);
}

void InputQueue::push(core::InputEvent event) {
    // Also true for the first push, which makes 8 slots, so the modulo below never divides by
    // zero.
    if (count_ == slots_.size()) {
        // Unroll the ring into a buffer twice the size, oldest first.
        std::vector<core::InputEvent> grown(std::max<size_t>(8, slots_.size() * 2));
        // With 8 full slots and head_ at 3, slots 3 to 7 and then 0 to 2 move to 0 to 7.
        for (size_t i = 0; i < count_; ++i) grown[i] = std::move(slots_[(head_ + i) % slots_.size()]);
        slots_ = std::move(grown);
        head_ = 0;
    }
    slots_[(head_ + count_) % slots_.size()] = std::move(event);
    ++count_;
}

std::optional<core::InputEvent> InputQueue::pop() {
    if (count_ == 0) return std::nullopt;
    core::InputEvent event = std::move(slots_[head_]);
    head_ = (head_ + 1) % slots_.size();
    --count_;
    return event;
}

// The closure copies the clock parameter before it is moved into the member, and started therefore
// reads this->clock.
DesktopHost::DesktopHost(std::filesystem::path data_dir, bool no_audio, Clock clock)
    // The silent output's clock runs on the host clock, so both move together.
    : audio(no_audio, no_audio ? nullptr : make_sdl_backend(),
            [clock] { return uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(clock().time_since_epoch()).count()); }),
      storage(std::move(data_dir)),
      clock(std::move(clock)),
      started(this->clock()) {}

}  // namespace kwz::host
