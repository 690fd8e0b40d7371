/*
 * Turns lengths in microseconds, counts and a video's size and codec into the short texts the
 * library pages show.
 */
#include <cstdio>

#include "kwz-ui/src/lib_ui/draw/paint.h"

namespace kwz::ui {

// Parts of a second are cut off, not rounded: 59,999,999 gives "0:59". Hours appear from exactly
// 3,600,000,000, which gives "1:00:00". Zero or less counts as unknown.
std::string format_duration(int64_t us) {
    if (us <= 0) return "-:--";
    const int64_t secs = us / 1'000'000;
    char buf[48];
    if (us < 3'600'000'000)
        std::snprintf(buf, sizeof buf, "%lld:%02lld", (long long)(secs / 60), (long long)(secs % 60));
    else
        std::snprintf(buf, sizeof buf, "%lld:%02lld:%02lld", (long long)(secs / 3600), (long long)(secs / 60 % 60),
                      (long long)(secs % 60));
    return buf;
}

// Whole minutes, rounded down but never below 1, so a 20 second list reads "1 min". 5,400,000,000
// gives "1 h 30 min".
std::string format_total_length(int64_t us) {
    const int64_t minutes = std::max<int64_t>(us, 0) / 60'000'000;
    if (minutes < 60) return std::to_string(std::max<int64_t>(minutes, 1)) + " min";
    return std::to_string(minutes / 60) + " h " + std::to_string(minutes % 60) + " min";
}

std::string format_count(uint64_t n, std::string_view singular, std::string_view plural) {
    return std::to_string(n) + " " + std::string(n == 1 ? singular : plural);
}

std::string count_and_length(uint64_t n, std::string_view singular, std::string_view plural, int64_t total_us) {
    // Nothing of a known length has no length to tell: an empty list is not a minute long.
    if (total_us <= 0) return format_count(n, singular, plural);
    return format_count(n, singular, plural) + " \u00b7 " + format_total_length(total_us);
}

std::string video_info_line(const library::VideoEntry& video) {
    std::string out;
    // The size needs both sides, and the separator needs a size before it, so a video with only a
    // codec shows just that.
    if (video.width != 0 && video.height != 0) out = std::to_string(video.width) + "x" + std::to_string(video.height);
    if (!video.video_codec.empty()) out += (out.empty() ? "" : " \u00b7 ") + video.video_codec;
    return out;
}

}  // namespace kwz::ui
