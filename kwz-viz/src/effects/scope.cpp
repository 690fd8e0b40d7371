// Effect 1: the newest waveform as a glowing trace, triggered on a rising zero crossing so a
// steady tone stands still, over a trail that fades back to the dim backdrop.
#include <algorithm>
#include <cmath>

#include "kwz-core/src/num.h"
#include "kwz-viz/src/lib/visualizer.h"

namespace kwz::viz {
namespace {

// The newest rising zero crossing at or before start, looking back at most n/2 samples.
size_t trigger(std::span<const float> s, size_t start) {
    size_t i = start;
    for (size_t looked = 0; looked < s.size() / 2 && i > 0; ++looked, --i)
        if (s[i - 1] <= 0 && 0 < s[i]) return i - 1;
    return start;
}

}  // namespace

void Visualizer::draw_scope(const FrameStep& frame) {
    fade_trail(frame.reduce_motion ? 230 : 204);
    const int64_t centre = core::sat_cast<int32_t>(float(height) * 0.5f);
    if (centre >= 0 && uint64_t(centre) < height)
        for (uint64_t x = 0; x < width; ++x) add_pixel(int64_t(x), centre, 46.8f, 31.5f, 78.3f, 1.0f);

    const std::span<const float> s = frame.samples;
    const size_t n = s.size();
    if (n < 32) return;
    const float amp = std::fmin(0.6f * level + 0.7f, 1.4f) * 0.34f * float(height);
    const size_t half = std::min<size_t>(n / 2, 1024), start = n - half;
    const size_t t = trigger(s, start);
    if (width < 2) return;

    const auto y_at = [&](uint64_t x) {
        const float pos = float(half - 1) * float(x) / float(width) + float(t);
        const size_t j = std::min<size_t>(core::sat_cast<uint32_t>(pos), n - 2);
        const float r = pos - float(j);
        const float v = std::clamp((1.0f - r) * s[j] + r * s[j + 1], -1.0f, 1.0f);
        return float(height) / 2 - v * amp;
    };
    const float brighten = 0.12f * beat + 1.0f;
    float y_prev = y_at(0);
    for (uint64_t x = 1; x < width; ++x) {
        const float y = y_at(x);
        const Colour colour = palette_colour((x * 256) / width + 20);
        const float xa = float(x - 1), xb = float(x);
        add_glow_line(xa, y_prev, xb, y, colour, 0.07f * brighten, 4);
        add_glow_line(xa, y_prev, xb, y, colour, 0.3f * brighten, 2);
        add_glow_line(xa, y_prev, xb, y, rgb(255, 239, 251), 0.1f, 0);
        y_prev = y;
    }
}

}  // namespace kwz::viz
