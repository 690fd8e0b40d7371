// A camera's MOV of ten minutes, its picture H.264 and its sound PCM (16 or 24 bits, 48 kHz
// stereo) stored a frame per sample, against the same film with AAC sound, side by side in one
// run: the time to open it and the heap its demuxer keeps (the sample index), the seeks of the
// session (its PCM sound refused), and, given the program, the program's peak RSS playing each
// for 25 s with seeks under Xvfb. Seek times are the median of five rounds:
//   bench-camera_mov [build/sonderquay/sonderquay]
#include <malloc.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench/seek_timing.h"
#include "kwz-demux/src/lib.h"

using namespace bench;

namespace {

constexpr int64_t kSecond = 1'000'000;

void run_or_stop(const std::string& command) {
    if (std::system(command.c_str()) != 0) {
        std::fprintf(stderr, "failed: %s\n", command.c_str());
        std::exit(1);
    }
}

// One picture encoded once, then muxed with each sound, so that the films differ in their sound.
Film make_film(const std::filesystem::path& dir, const char* name, const char* sound) {
    const std::string picture = (dir / "picture.mp4").string(), path = (dir / (std::string(sound) + ".mov")).string();
    if (!std::filesystem::exists(picture))
        run_or_stop("ffmpeg -v error -nostdin -y -f lavfi -i testsrc2=s=640x360:r=30:d=600 -c:v libx264 -preset veryfast "
                    "-pix_fmt yuv420p " + picture);
    if (!std::filesystem::exists(path))
        run_or_stop("ffmpeg -v error -nostdin -y -i " + picture + " -f lavfi -i sine=d=600:sample_rate=48000 -map 0:v -map 1:a "
                    "-c:v copy -c:a " + sound + " -ac 2 " + path);
    return {name, path};
}

// Bytes allocated, small blocks and mapped ones (a large index's) alike.
size_t heap_in_use() {
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

struct Opened {
    double open_ms = 0;
    size_t index_bytes = 0;  // heap held while the demuxer is open
};

Opened open_film(const Film& film) {
    const size_t before = heap_in_use();
    const auto t0 = Clock::now();
    auto file = host::FileSource::open(film.path);
    auto demuxer = demux::Demuxer::open_for_playback(std::make_unique<host::FileSource>(std::move(*file)));
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    if (!demuxer) {
        std::fprintf(stderr, "%s: %s\n", film.name.c_str(), demuxer.error().display().c_str());
        std::exit(1);
    }
    return {ms, heap_in_use() - before};
}

// The program's peak RSS in KiB, playing the film from its start with 5 s jumps forward and
// back, to the end and to the start; its report's furthest position and note are shown.
long program_peak_kib(const std::string& program, const Film& film, const std::filesystem::path& dir) {
    const std::string rss = (dir / "rss.txt").string(), data = (dir / "data").string(), json = (dir / "report.json").string();
    std::filesystem::remove_all(data);
    run_or_stop("SDL_AUDIODRIVER=dummy xvfb-run -a -s '-screen 0 1280x720x24' /usr/bin/time -f %M -o " + rss + " " + program +
                " --data-dir " + data + " --report " + json + " --no-media-keys --exit-after 25 --press 5:Right --press 8:Right"
                " --press 11:Right --press 14:Left --press 17:End --press 18:Home " + film.path + " >/dev/null 2>&1");
    std::printf("  the program on %s: ", film.name.c_str());
    std::fflush(stdout);
    run_or_stop("python3 -c 'import json,sys; r=json.load(open(sys.argv[1])); print(r[\"max_position_ms\"], \"ms at most;\", "
                "r[\"failure\"] or \"no note\")' " + json);
    long kib = 0;
    std::ifstream(rss) >> kib;
    return kib;
}

// Each seek's median over rounds (a single seek on a busy machine varies by tens of ms).
Timed median(std::vector<Timed> rounds) {
    Timed out = rounds.front();
    for (size_t i = 0; i < out.seek_ms.size(); ++i) {
        std::vector<double> times;
        for (const Timed& r : rounds) times.push_back(r.seek_ms[i]);
        std::ranges::sort(times);
        out.seek_ms[i] = times[times.size() / 2];
    }
    for (const Timed& r : rounds) out.most_queued = std::max(out.most_queued, r.most_queued);
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    const auto dir = std::filesystem::temp_directory_path() / "kwz-bench-camera-mov";
    std::filesystem::create_directories(dir);
    // The AAC film first, then the PCM ones, each as the same picture.
    const Film films[] = {make_film(dir, "AAC", "aac"), make_film(dir, "PCM s16le", "pcm_s16le"),
                          make_film(dir, "PCM s24le", "pcm_s24le")};
    // From 14 s: +10 s, +10 s, +60 s, -10 s, +300 s; the films take turns, round after round.
    const std::vector<int64_t> steps = {10 * kSecond, 10 * kSecond, 60 * kSecond, -10 * kSecond, 300 * kSecond};
    constexpr int kRounds = 5;
    std::vector<std::vector<Timed>> rounds(std::size(films));
    for (int r = 0; r < kRounds; ++r)
        for (size_t i = 0; i < std::size(films); ++i) rounds[i].push_back(time_seeks(films[i], 14 * kSecond, steps));
    const Film& aac = films[0];
    const Timed aac_seeks = median(rounds[0]);
    const Opened aac_opened = open_film(aac);
    const long aac_peak = argc > 1 ? program_peak_kib(argv[1], aac, dir) : 0;
    for (size_t i = 1; i < std::size(films); ++i) {
        const Film& film = films[i];
        const Opened opened = open_film(film);
        std::printf("Median of %d rounds: ", kRounds);
        report(film, median(rounds[i]), aac, aac_seeks);
        std::printf("  open: %.1f ms against %.1f ms; index heap %.2f MiB against %.2f MiB (x%.2f)\n", opened.open_ms,
                    aac_opened.open_ms, double(opened.index_bytes) / (1 << 20), double(aac_opened.index_bytes) / (1 << 20),
                    double(opened.index_bytes) / double(aac_opened.index_bytes));
        if (argc > 1) {
            const long peak = program_peak_kib(argv[1], film, dir);
            std::printf("  program peak RSS: %.1f MiB against %.1f MiB (x%.2f)\n", double(peak) / 1024, double(aac_peak) / 1024,
                        double(peak) / double(aac_peak));
        }
    }
    return 0;
}
