// Equal-power crossfade of the outgoing item into the incoming one.
#include <algorithm>
#include <cmath>

#include "kwz-core/src/num.h"
#include "kwz-player/src/audio/path.h"

namespace kwz::player {
namespace {

constexpr float kHalfPi = 1.5707964f;

// Media time of the first unused sample of a side.
int64_t side_time(int64_t start, uint64_t used, uint32_t rate) {
    return core::sat_add(start, int64_t(static_cast<unsigned __int128>(used) * 1000000 / rate));
}

void drop_front(std::vector<float>& buf, size_t samples) {
    buf.erase(buf.begin(), buf.begin() + std::ptrdiff_t(std::min(samples, buf.size())));
}

}  // namespace

void AudioPath::push_side(SourceStage& stage, std::vector<float>& buf, int64_t& start, uint64_t& used,
                          const PcmBlock& block) {
    PreparedBlock prepared = prepare_block(stage, rate, channels, block);
    if (!prepared.samples) return;
    apply_level(stage, target_lufs, auto_level, rate, channels, *prepared.samples);
    if (!crossfade_mix) return;
    if (buf.empty()) {
        start = prepared.block_time;
        used = 0;
    }
    buf.insert(buf.end(), prepared.samples->begin(), prepared.samples->end());
}

void AudioPath::push_outgoing_block(const PcmBlock& block) {
    if (crossfade_mix) {
        auto& m = *crossfade_mix;
        push_side(current, m.outgoing_buf, m.outgoing_start, m.outgoing_used, block);
    } else {
        PreparedBlock prepared = prepare_block(current, rate, channels, block);
        if (prepared.samples) apply_level(current, target_lufs, auto_level, rate, channels, *prepared.samples);
    }
}

void AudioPath::push_incoming_block(const PcmBlock& block) {
    if (!crossfade_mix) return;
    auto& m = *crossfade_mix;
    push_side(m.incoming, m.incoming_buf, m.incoming_start, m.incoming_used, block);
}

bool AudioPath::mix_crossfade(bool outgoing_ended, bool incoming_ended) {
    const uint64_t c = channels;
    while (crossfade_mix) {
        CrossfadeMix& m = *crossfade_mix;
        const uint64_t remaining = m.length - m.position;
        if (remaining == 0 || (outgoing_ended && m.outgoing_buf.size() < c)) {
            finish_crossfade();
            break;
        }
        const uint64_t out_frames = m.outgoing_buf.size() / c, in_frames = m.incoming_buf.size() / c;
        // An ended incoming item lets the outgoing one fade out over silence.
        uint64_t n = incoming_ended && m.incoming_buf.size() < c ? out_frames : std::min(out_frames, in_frames);
        n = std::min(n, remaining);
        if (!m.past_middle) n = std::min(n, std::max<uint64_t>(m.length / 2 - std::min(m.position, m.length / 2), 1));
        if (n == 0) return false;

        std::vector<float> mixed(n * c);
        for (uint64_t j = 0; j < n; ++j) {
            const float x = std::min(1.0f, (float(j) + float(m.position) + 0.5f) / float(m.length)) * kHalfPi;
            const float fade_out = std::cos(x), fade_in = std::sin(x);
            for (uint64_t k = 0; k < c; ++k) {
                const size_t i = j * c + k;
                const float a = i < m.outgoing_buf.size() ? m.outgoing_buf[i] : 0.0f;
                const float b = i < m.incoming_buf.size() ? m.incoming_buf[i] : 0.0f;
                mixed[i] = a * fade_out + b * fade_in;
            }
        }
        const int64_t time = m.past_middle ? side_time(m.incoming_start, m.incoming_used, rate)
                                           : side_time(m.outgoing_start, m.outgoing_used, rate);
        drop_front(m.outgoing_buf, n * c);
        drop_front(m.incoming_buf, n * c);
        m.outgoing_used += n;
        m.incoming_used += n;
        m.position += n;
        const bool reached_middle = !m.past_middle && m.position >= m.length / 2;
        if (reached_middle) m.past_middle = true;
        const uint32_t incoming_id = m.incoming_id;
        append(time, mixed);
        if (reached_middle) {
            item_id = incoming_id;
            mark_next = true;
        }
    }
    return true;
}

void AudioPath::finish_crossfade() {
    CrossfadeMix m = std::move(*crossfade_mix);
    crossfade_mix.reset();
    if (!m.past_middle) {
        item_id = m.incoming_id;
        mark_next = true;
    }
    const int64_t time = side_time(m.incoming_start, m.incoming_used, rate);
    // Cut short: rise from the incoming item's present weight to full level within 10 ms.
    if (m.position < m.length && !m.incoming_buf.empty()) {
        const float s = std::sin(std::min(1.0f, float(m.position) / float(m.length)) * kHalfPi);
        const uint64_t whole = m.incoming_buf.size() / channels;
        const uint64_t k = std::max<uint64_t>(std::min<uint64_t>(rate / 100, whole), 1);
        for (uint64_t i = 0; i < std::min(k, whole); ++i) {
            const float g = s + (1 - s) * float(i + 1) / float(k);
            for (uint64_t ch = 0; ch < channels; ++ch) m.incoming_buf[i * channels + ch] *= g;
        }
    }
    current = std::move(m.incoming);
    append(time, m.incoming_buf);
}

}  // namespace kwz::player
