#include "kwz-player/src/audio/position.h"

#include <algorithm>

#include "kwz-core/src/fatal.h"
#include "kwz-core/src/num.h"

namespace kwz::player {

int64_t play_point(const AudioPath& path, uint64_t buffered_frames, int64_t latency_us) {
    const __int128 latency_frames = static_cast<__int128>(path.rate) * latency_us / 1'000'000;
    const __int128 point = static_cast<__int128>(path.written) - buffered_frames - latency_frames;
    return int64_t(std::clamp<__int128>(point, INT64_MIN, INT64_MAX));
}

const PositionMark& mark_at(const AudioPath& path, int64_t frame) {
    const auto after = std::upper_bound(path.positions.begin(), path.positions.end(), frame,
                                        [](int64_t f, const PositionMark& m) { return f < static_cast<__int128>(m.output_frame); });
    return after == path.positions.begin() ? path.positions.front() : *(after - 1);
}

int64_t media_time_from(const AudioPath& path, const PositionMark& mark, int64_t frame) {
    if (path.rate == 0) core::fatal("audio path without a rate");
    const __int128 since = static_cast<__int128>(frame) - mark.output_frame;
    if (path.speed == 1.0) {
        const __int128 t = mark.media_time + since * 1'000'000 / path.rate;
        return int64_t(std::clamp<__int128>(t, INT64_MIN, INT64_MAX));
    }
    const double scaled = path.speed * (double(since) * 1'000'000.0) / path.rate;
    const __int128 t = static_cast<__int128>(mark.media_time) + core::sat_cast<int64_t>(scaled);
    return int64_t(std::clamp<__int128>(t, INT64_MIN, INT64_MAX));
}

std::optional<int64_t> played_position(const AudioPath& path, uint64_t buffered_frames, int64_t latency_us) {
    if (path.positions.empty()) return std::nullopt;
    const int64_t point = play_point(path, buffered_frames, latency_us);
    return media_time_from(path, mark_at(path, point), point);
}

std::optional<int64_t> appended_end_time(const AudioPath& path) {
    if (path.positions.empty()) return std::nullopt;
    const int64_t end = int64_t(std::min<uint64_t>(path.appended, INT64_MAX));
    return media_time_from(path, path.positions.back(), end);
}

}  // namespace kwz::player
