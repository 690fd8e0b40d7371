// The playback pump's cost per frame while a 1080p H.264 + AAC file plays at 60 frames a
// second (median and 99th percentile, next to the pump's 8 ms budget), and the time from
// opening the item to its first picture; the reference is the same file's pictures decoded
// on one thread with no session around them, measured in the same run.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <vector>

#include "bench/media_item.h"
#include "kwz-demux/src/lib.h"
#include "kwz-host-desktop/src/audio/output.h"
#include "kwz-host-desktop/src/source.h"
#include "kwz-player/src/session/session.h"

using namespace kwz;
using Clock = std::chrono::steady_clock;

namespace {

// Only scales the printed ratios: a pump of 2 ms shows as 0.25 of the budget, and going over it
// does not fail the run.
constexpr double kPumpBudgetMs = 8.0;

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

// Milliseconds per picture of the inline decoder over the whole file's video.
double reference_ms_per_picture(const std::string& path) {
    auto file = host::FileSource::open(path);
    auto demuxer = demux::Demuxer::open_for_playback(std::make_unique<host::FileSource>(std::move(*file)));
    const auto& tracks = demuxer->tracks();
    const auto video = std::ranges::find(tracks, core::TrackKind::Video, &core::StreamInfo::kind);
    auto decoder = player::DesktopDecoderFactory().open_video_inline(*video);
    uint64_t pictures = 0;
    // The clock starts after opening, so the figure covers reading packets from the file as well
    // as decoding them.
    const auto t0 = Clock::now();
    while (auto packet = demuxer->next_packet()) {
        if (!*packet) break;
        if ((*packet)->track_id != video->track_id) continue;
        (void)(*decoder)->send_packet(**packet);
        // Pictures are taken after each packet until none is ready; the break leaves only this
        // inner loop, and the next packet follows.
        while (auto f = (*decoder)->receive_frame()) {
            if (!*f) break;
            ++pictures;
        }
    }
    (void)(*decoder)->drain();
    // H.264 decoders can hold pictures back for reordering, so those released by the drain are
    // counted too.
    while (auto f = (*decoder)->receive_frame()) {
        if (!*f) break;
        ++pictures;
    }
    // The floor of 1 avoids a division by zero when nothing was decoded.
    return ms_since(t0) / double(std::max<uint64_t>(pictures, 1));
}

// Takes its own copy, so sorting leaves the caller's samples in the order they were measured. The
// samples must not be empty.
double percentile(std::vector<double> v, double p) {
    std::ranges::sort(v);
    // With 360 samples, 0.5 picks index 180 and 0.99 index 356; the clamp keeps p = 1 on the last
    // one.
    return v[std::min(v.size() - 1, size_t(p * double(v.size())))];
}

}  // namespace

int main() {
    const auto dir = std::filesystem::temp_directory_path() / "kwz-bench-session";
    std::filesystem::create_directories(dir);
    const std::string file = (dir / "1080p.mp4").string();
    // A file left by an earlier run is used again, so a change to the command below needs the old
    // file deleted to take effect.
    if (!std::filesystem::exists(file)) {
        const std::string make = "ffmpeg -v error -nostdin -y -f lavfi -i testsrc2=size=1920x1080:rate=30:duration=6 "
                                 "-f lavfi -i sine=frequency=440:sample_rate=48000:duration=6 -c:v libx264 -preset fast "
                                 "-pix_fmt yuv420p -c:a aac " + file;
        if (std::system(make.c_str()) != 0) return 1;
    }
    // Finishes before the session exists, so the two decodes never compete for the processor.
    const double reference = reference_ms_per_picture(file);

    host::AudioOutput output(true);  // the silent clock: real time, no device
    player::OutputSink<host::AudioOutput> sink(output);
    core::RgbaImage picture;
    int64_t wakeup = INT64_MAX;
    // Taken before the session opens: it is the zero of the session's clock and of the time to the
    // first picture, which therefore includes opening the item.
    const auto start = Clock::now();
    player::PumpContext ctx{sink, picture,
                            [&] { return int64_t(std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count()); },
                            wakeup};
    player::Session session = player::Session::open(bench::open_item(file), std::make_shared<player::DesktopDecoderFactory>());
    session.play();
    std::vector<double> pump_ms;
    // Stays negative until a picture arrives, and prints as -1.0 if none does.
    double first_picture_ms = -1;
    auto next_frame = Clock::now();
    // The 20 s limit ends the run if the 6 s film never reaches state 4.
    while (session.state_code() != 4 && ms_since(start) < 20'000) {
        // Moved on before each pump and outside the timed part, so its cost is not counted.
        output.advance_silent_clock();
        const auto t0 = Clock::now();
        session.pump(ctx);
        pump_ms.push_back(ms_since(t0));
        if (first_picture_ms < 0 && picture.serial > 0) first_picture_ms = ms_since(start);
        // Counted from the previous deadline, not from now, so pumping time does not stretch the
        // period: after a 3 ms pump the sleep is about 13.7 ms.
        next_frame += std::chrono::microseconds(16'667);
        std::this_thread::sleep_until(next_frame);
    }
    const double median = percentile(pump_ms, 0.5), p99 = percentile(pump_ms, 0.99);
    std::printf("1080p H.264 + AAC, %zu pumps at 60 Hz, %llu pictures shown, %llu dropped\n", pump_ms.size(),
                (unsigned long long)session.frames_shown, (unsigned long long)session.frames_dropped);
    std::printf("pump per frame: median %.3f ms, 99th percentile %.3f ms (budget %.0f ms: %.2f and %.2f of it)\n", median,
                p99, kPumpBudgetMs, median / kPumpBudgetMs, p99 / kPumpBudgetMs);
    std::printf("open to first picture: %.1f ms\n", first_picture_ms);
    std::printf("reference, one picture decoded inline: %.3f ms; pump median / reference = %.2f, p99 / reference = %.2f\n",
                reference, median / reference, p99 / reference);
    return 0;
}
