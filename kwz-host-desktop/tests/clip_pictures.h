#pragma once
// Which picture of a clip a screenshot of the player view shows. Pictures are compared as
// ffmpeg scales them to 160x90 grey, both the clip's and the screenshot's, over the band
// between the title and the controls, less the pause sign.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "testkit/shell.h"

namespace kwz::host::test {

constexpr int kGreyWidth = 160, kGreyHeight = 90;
constexpr size_t kGreySize = size_t(kGreyWidth) * kGreyHeight;

inline bool compared(int x, int y) { return y >= 14 && y <= 58 && !(x >= 70 && x <= 90 && y >= 34 && y <= 50); }

inline std::string grey_pictures(const std::filesystem::path& input) {
    return testkit::run("ffmpeg -v error -nostdin -i '" + input.string() + "' -vf scale=160:90,format=gray -f rawvideo -");
}

// Microsecond times of the clip's pictures in presentation order.
inline std::vector<int64_t> picture_times(const std::filesystem::path& clip) {
    std::istringstream lines(testkit::run("ffprobe -v error -select_streams v:0 -show_entries frame=pts_time -of csv=p=0 '" +
                                          clip.string() + "'"));
    std::vector<int64_t> out;
    for (std::string line; std::getline(lines, line);)
        if (!line.empty()) out.push_back(std::llround(std::stod(line) * 1e6));
    std::ranges::sort(out);
    return out;
}

// Correlation of two grey pictures over the compared pixels, brightness and contrast
// aside (the player view dims the picture under its controls).
inline double correlation(const uint8_t* a, const uint8_t* b) {
    double sa = 0, sb = 0, saa = 0, sbb = 0, sab = 0, n = 0;
    for (int y = 0; y < kGreyHeight; ++y)
        for (int x = 0; x < kGreyWidth; ++x) {
            if (!compared(x, y)) continue;
            const double p = a[y * kGreyWidth + x], q = b[y * kGreyWidth + x];
            sa += p, sb += q, saa += p * p, sbb += q * q, sab += p * q, n += 1;
        }
    const double cov = sab - sa * sb / n, va = saa - sa * sa / n, vb = sbb - sb * sb / n;
    return va > 0 && vb > 0 ? cov / std::sqrt(va * vb) : 0;
}

struct ShownPicture {
    int64_t time = -1;  // microseconds; -1 when nothing could be compared
    double score = -2;  // correlation with the screenshot
};

// The clip's picture most like the one in the screenshot.
inline ShownPicture shown_picture(const std::filesystem::path& clip, const std::filesystem::path& shot) {
    const std::string pictures = grey_pictures(clip), seen = grey_pictures(shot);
    const std::vector<int64_t> times = picture_times(clip);
    EXPECT_EQ(seen.size(), kGreySize);
    EXPECT_EQ(pictures.size(), times.size() * kGreySize);
    if (seen.size() != kGreySize || pictures.size() != times.size() * kGreySize) return {};
    const auto* base = reinterpret_cast<const uint8_t*>(pictures.data());
    ShownPicture best;
    for (size_t k = 0; k < times.size(); ++k) {
        const double score = correlation(base + k * kGreySize, reinterpret_cast<const uint8_t*>(seen.data()));
        if (score > best.score) best = {times[k], score};
    }
    return best;
}

}  // namespace kwz::host::test
