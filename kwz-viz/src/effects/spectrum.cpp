// Effect 0: the 32 smoothed bands as bars with peak marks and a reflection, over the glow.
#include <algorithm>
#include <cmath>

#include "kwz-core/src/num.h"
#include "kwz-viz/src/lib/visualizer.h"

namespace kwz::viz {
namespace {

// Adds a colour given as float channels to every pixel of rows [r0, r1) and columns [c0, c1).
void add_span(Visualizer& v, int64_t r0, int64_t r1, int64_t c0, int64_t c1, float r, float g, float b) {
    // Clipping the bounds up front lets callers pass spans that stick out of the buffer; a
    // reversed or empty span draws nothing.
    for (int64_t y = std::max<int64_t>(r0, 0); y < std::min<int64_t>(r1, int64_t(v.height)); ++y)
        for (int64_t x = std::max<int64_t>(c0, 0); x < std::min<int64_t>(c1, int64_t(v.width)); ++x)
            v.add_pixel(x, y, r, g, b, 1.0f);
}

void add_scaled(Visualizer& v, int64_t r0, int64_t r1, int64_t c0, int64_t c1, Colour colour, float s) {
    add_span(v, r0, r1, c0, c1, s * float(colour & 255), s * float((colour >> 8) & 255), s * float((colour >> 16) & 255));
}

}  // namespace

void Visualizer::draw_spectrum() {
    paint_backdrop(0.5f * bass + 0.35f);
    const int64_t w = int64_t(width), h = int64_t(height);
    const int64_t m = std::max<int64_t>(w / 14, 6);
    const int64_t inner = w - 2 * m;
    // Aims at seven pixels per bar, between 20 and 64 bars. A width of 1280 gives a margin of 91,
    // an inner width of 1098 and 64 bars of about 17 pixels.
    const int64_t n = inner < 140 ? 20 : std::min<int64_t>(inner / 7, 64);
    const float bw = float(inner) / float(n);
    const int64_t base_row = core::sat_cast<int32_t>(0.74f * float(h));
    const float max_height = 0.62f * float(h);
    const float brighten = 0.12f * beat + 1.0f;

    for (int64_t i = 0; i < n; ++i) {
        // Spreads the bars over bands 0 to 31 and blends the two neighbours. With 64 bars, bar 32
        // has f = 15.75 and mixes bands 15 and 16; the last has f = 31, where k_next is held at 31
        // to stay inside the array.
        const float f = float(i) * 31.0f / float(n - 1);
        const size_t k = size_t(f), k_next = std::min<size_t>(k, 30) + 1;
        const float r = f - float(k);
        const float lev = std::clamp((1.0f - r) * bands[k] + r * bands[k_next], 0.0f, 1.0f);
        const float pk = (1.0f - r) * band_peaks[k] + r * band_peaks[k_next];
        // The power lowers quiet bands more than loud ones: a level of 0.5 gives 0.42 of the full
        // height.
        const float bar = std::pow(lev, 1.25f) * max_height;
        const int64_t hp = core::sat_cast<int32_t>(bar);
        const int64_t x0 = core::sat_cast<int32_t>(bw * float(i)) + m;
        const int64_t x1 = core::sat_cast<int32_t>(bw * float(i + 1)) + m;
        // Scheme 3 spreads the bars over entries 0 to 228 with 64 bars; the other schemes use only
        // 8 to 134.
        const Colour colour = palette_colour(size_t(scheme == 3 ? (i * 232) / n : ((i * 256) / n) / 2 + 8));

        add_rect(int32_t(x0 - 1), int32_t(base_row - hp - 2), int32_t(x1), int32_t(base_row), colour, 0.1f * brighten);
        // Stopping one column early leaves a gap before the next bar.
        const int64_t c1 = std::min(x1 - 1, w);
        for (int64_t y = base_row - hp; y < base_row; ++y) {
            // Brightness rises from about half at the foot to the full 0.9 at the top; the fmax
            // avoids dividing by a bar of height 0.
            const float s = (float(base_row - y) * 0.55f / std::fmax(bar, 1.0f) + 0.45f) * 0.9f * brighten;
            add_scaled(*this, y, y + 1, x0, c1, colour, s);
        }
        const float p = std::clamp(pk, 0.0f, 1.0f);
        if (p > 0.03f) {
            // The peak goes through the same curve as the bar, so a peak equal to the level sits
            // directly on the bar's top.
            const int64_t py = core::sat_cast<int32_t>(std::pow(p, 1.25f) * max_height);
            add_span(*this, base_row - py - 2, base_row - py, x0, c1, 216.75f, 203.15f, 213.35f);
        }
        // The reflection is 0.35 of the bar's height and fades downwards. It starts two rows below
        // base_row, leaving that row free for the baseline.
        const int64_t rh = core::sat_cast<int32_t>(0.35f * bar);
        for (int64_t d = 0; d < rh; ++d) {
            const float s = (1.0f - float(d) / std::fmax(0.35f * bar, 1.0f)) * 0.3f * brighten;
            add_scaled(*this, base_row + 2 + d, base_row + 3 + d, x0, c1, colour, s);
        }
    }
    // The baseline appears only while at least one peak mark could be drawn, so it vanishes in
    // silence.
    if (std::ranges::any_of(band_peaks, [](float p) { return p > 0.03f; }))
        add_span(*this, base_row, base_row + 1, m - 2, w - m + 2, 94.5f, 65.5f, 127.5f);
}

}  // namespace kwz::viz
