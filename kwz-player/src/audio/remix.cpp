#include "kwz-player/src/audio/remix.h"

#include <algorithm>
#include <array>

namespace kwz::player {
namespace {

constexpr float kSide = 0.707f;
constexpr std::array<float, 2> kNoWeight = {0, 0};

struct Weights {
    std::array<std::array<float, 2>, 8> lr{};  // per input channel, for left and right
    float divisor[2] = {1, 1};
};

Weights weights_for(uint64_t channels) {
    using W = std::array<float, 2>;
    static const std::array<std::array<W, 8>, 9> table = {{
        {},
        {{{1, 1}}},
        {{{1, 0}, {0, 1}}},
        {{{1, 0}, {0, 1}, {kSide, kSide}}},
        {{{1, 0}, {0, 1}, {kSide, 0}, {0, kSide}}},
        {{{1, 0}, {0, 1}, {kSide, kSide}, {kSide, 0}, {0, kSide}}},
        {{{1, 0}, {0, 1}, {kSide, kSide}, {0, 0}, {kSide, 0}, {0, kSide}}},
        {{{1, 0}, {0, 1}, {kSide, kSide}, {0, 0}, {0.5f, 0.5f}, {kSide, 0}, {0, kSide}}},
        {{{1, 0}, {0, 1}, {kSide, kSide}, {0, 0}, {kSide, 0}, {0, kSide}, {kSide, 0}, {0, kSide}}},
    }};
    Weights w;
    w.lr = table[std::min<uint64_t>(channels, 8)];
    for (int side = 0; side < 2; ++side) {
        float sum = 0;
        for (const auto& ch : w.lr) sum += ch[side];
        w.divisor[side] = std::max(sum, 1.0f);
    }
    return w;
}

}  // namespace

std::vector<float> remix_channels(std::span<const float> samples, uint64_t from, uint64_t to) {
    if (from == to) return {samples.begin(), samples.end()};
    from = std::max<uint64_t>(from, 1);
    const uint64_t frames = samples.size() / from;
    const Weights w = weights_for(from);
    std::vector<float> out(frames * (to == 1 ? 1 : 2));
    for (uint64_t f = 0; f < frames; ++f) {
        const float* x = samples.data() + f * from;
        float left = 0, right = 0;
        if (from == 1) {
            left = right = x[0];
        } else {
            for (uint64_t c = 0; c < from; ++c) {
                const auto& lr = c < w.lr.size() ? w.lr[c] : kNoWeight;  // beyond 8: nothing
                left += x[c] * lr[0];
                right += x[c] * lr[1];
            }
            if (from > 2) {
                left /= w.divisor[0];
                right /= w.divisor[1];
            }
        }
        if (to == 1) {
            out[f] = (left + right) * 0.5f;
        } else {
            out[2 * f] = left;
            out[2 * f + 1] = right;
        }
    }
    return out;
}

}  // namespace kwz::player
