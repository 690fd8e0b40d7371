// The automatic level end to end: a -20 LUFS source through the audio path and the
// limiter toward -14 LUFS, measured by the ffmpeg command's loudness meter.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "kwz-player/src/audio/path.h"
#include "testkit/shell.h"

namespace kwz::player {
namespace {

using testkit::run;

// Integrated loudness of a raw stereo 48 kHz f32 file by ffmpeg's ebur128 filter.
double ffmpeg_lufs(const std::string& path) {
    const std::string log = run("ffmpeg -v info -nostats -nostdin -f f32le -ar 48000 -ac 2 -i '" + path +
                                "' -af ebur128 -f null - 2>&1");
    const size_t summary = log.rfind("Integrated loudness:");
    const size_t at = log.find("I:", summary);
    EXPECT_NE(at, std::string::npos) << log;
    return at == std::string::npos ? 0 : std::stod(log.substr(at + 2));
}

std::vector<float> read_f32(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(f)), {});
    std::vector<float> out(bytes.size() / 4);
    std::memcpy(out.data(), bytes.data(), out.size() * 4);
    return out;
}

void write_f32(const std::string& path, const std::vector<float>& x) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(x.data()), std::streamsize(x.size() * 4));
}

// Runs the source through the path in 20 ms blocks and the limiter as the session's output
// stage does (holding the look-ahead back until the end); gives the output and the largest
// gain change per block.
std::pair<std::vector<float>, float> level(const std::vector<float>& source, std::optional<float> item_lufs) {
    AudioPath path(48000, 2);
    path.auto_level = true;
    path.target_lufs = -14;
    if (item_lufs) path.set_level(true, *item_lufs);
    core::Limiter limiter(2, 48000, -1);
    std::vector<float> out;
    float largest_step = 0;
    const size_t block = 2 * 960;
    for (size_t at = 0; at < source.size(); at += block) {
        const float before = path.current.gain_db;
        path.push_block({{source.begin() + std::ptrdiff_t(at), source.begin() + std::ptrdiff_t(std::min(source.size(), at + block))},
                         48000, 2, int64_t(at / 2 * 1000000 / 48000)});
        largest_step = std::max(largest_step, std::fabs(path.current.gain_db - before));
        const bool last = at + block >= source.size();
        const uint64_t frames = path.pending.size() / 2, keep = limiter.lookahead() + 8;
        const uint64_t release = last ? frames : frames > keep ? frames - keep : 0;
        limiter.process(path.pending, release);
        out.insert(out.end(), path.pending.begin(), path.pending.begin() + std::ptrdiff_t(release * 2));
        path.pending.erase(path.pending.begin(), path.pending.begin() + std::ptrdiff_t(release * 2));
    }
    return {out, largest_step};
}

TEST(AutoLevel, MinusTwentyLufsSourceReachesTheTarget) {
    const auto dir = std::filesystem::temp_directory_path() / ("kwz-level-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string noise = (dir / "noise.raw").string(), src = (dir / "src.raw").string(),
                      out_path = (dir / "out.raw").string();
    run("ffmpeg -v error -nostdin -y -f lavfi -i 'anoisesrc=color=pink:amplitude=0.3:duration=24:seed=7' -ac 2 -ar 48000 "
        "-f f32le '" + noise + "'");
    auto source = read_f32(noise);
    const double measured = ffmpeg_lufs(noise);
    const auto scale = float(std::pow(10.0, (-20.0 - measured) / 20));
    for (float& s : source) s *= scale;
    write_f32(src, source);
    ASSERT_NEAR(ffmpeg_lufs(src), -20.0, 0.1);

    const struct {
        const char* name;
        std::optional<float> item_lufs;
        float max_step;  // dB per 20 ms block
    } cases[] = {{"known loudness", -20.0f, 120 * 0.02f}, {"live meter", std::nullopt, 1.5f * 0.02f}};
    for (const auto& c : cases) {
        const auto [out, step] = level(source, c.item_lufs);
        EXPECT_LE(step, c.max_step + 1e-4f) << c.name;
        // Skip the live meter's settling: it waits for 8 blocks, then rises at 1.5 dB/s.
        const size_t skip = c.item_lufs ? 0 : size_t(2 * 48000 * 6);
        write_f32(out_path, {out.begin() + std::ptrdiff_t(skip), out.end()});
        EXPECT_NEAR(ffmpeg_lufs(out_path), -14.0, 1.0) << c.name;
    }
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace kwz::player
