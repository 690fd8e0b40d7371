// How long a seek takes to play on its target where a film has no sound (its sound stopped at
// 10 s of 12 minutes), against the same seeks in the same film with sound throughout, timed side
// by side in one run: the session pumped every 4 ms as the window does while it plays or waits,
// on the real readers and decoders and the silent output clock. Also the most packet bytes
// queued meanwhile, for the memory the reading ahead costs. Then the same for films of a minute
// stored or timed unlike an encoder's default (120 fps, fragments, late or missing sound, a
// picture that ends or starts late, tracks stored one after the other, times an hour in), each
// beside an ordinary film.
#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "bench/seek_timing.h"

using namespace bench;

namespace {

constexpr int64_t kSecond = 1'000'000;

// testsrc2 at 800 kb/s for 12 minutes with a tone of `sound_s` seconds.
Film make_film(const std::filesystem::path& dir, const char* container, int fps, int sound_s) {
    std::ostringstream name, file, make;
    name << fps << " fps, sound " << sound_s << " s, " << container;
    file << "f" << fps << "s" << sound_s << "." << container;
    const std::string path = (dir / file.str()).string();
    make << "ffmpeg -v error -nostdin -y -f lavfi -i testsrc2=s=320x240:r=" << fps << ":d=720 -f lavfi -i sine=d="
         << sound_s << " -c:v libx264 -preset ultrafast -b:v 800k -g " << 2 * fps << " -c:a aac -t 720 " << path;
    if (!std::filesystem::exists(path) && std::system(make.str().c_str()) != 0) std::exit(1);
    return {name.str(), path};
}

// A minute of testsrc2 at 800 kb/s and a tone as `make` puts them in `file`: "{v}" and "{a}" stand
// for the picture's and the sound's input, "{x}" for the encoding and "{out}" for the file.
Film make_shape(const std::filesystem::path& dir, const char* name, const char* file, std::string make) {
    const std::string path = (dir / file).string();
    auto put = [&](const std::string& key, const std::string& value) {
        for (size_t at; (at = make.find(key)) != std::string::npos;) make.replace(at, key.size(), value);
    };
    put("{v}", "-f lavfi -i testsrc2=s=320x240:d=60");
    put("{a}", "-f lavfi -i sine=d=60");
    put("{x}", "-c:v libx264 -preset ultrafast -b:v 800k -g 50 -c:a aac");
    put("{out}", path);
    put("{tool}", (std::filesystem::path(__FILE__).parent_path().parent_path() / "testkit").string());
    if (!std::filesystem::exists(path) && std::system(("ffmpeg -v error -nostdin -y " + make).c_str()) != 0) std::exit(1);
    return {name, path};
}

}  // namespace

int main() {
    const auto dir = std::filesystem::temp_directory_path() / "kwz-bench-seek-silence";
    std::filesystem::create_directories(dir);
    // From 14 s: +5 s, +5 s, +30 s and -5 s.
    const std::vector<int64_t> steps = {5 * kSecond, 5 * kSecond, 30 * kSecond, -5 * kSecond};
    for (const char* container : {"mkv", "mp4"}) {
        for (const int fps : {25, 60}) {
            const Film silent = make_film(dir, container, fps, 10), whole = make_film(dir, container, fps, 720);
            report(silent, time_seeks(silent, 14 * kSecond, steps), whole, time_seeks(whole, 14 * kSecond, steps));
        }
    }
    // From the start: to 15 s, 25 s, 45 s, 5 s and 0.
    const std::vector<int64_t> hops = {10 * kSecond, 20 * kSecond, -40 * kSecond, -5 * kSecond};
    const Film ordinary = make_shape(dir, "an ordinary film", "ordinary.mp4", "{v} {a} {x} {out}");
    const Timed reference = time_seeks(ordinary, 15 * kSecond, hops);
    const Film shapes[] = {
        make_shape(dir, "120 fps", "r120.mp4", "-f lavfi -i testsrc2=s=320x240:r=120:d=60 {a} {x} {out}"),
        make_shape(dir, "fragments, empty moov", "empty_moov.mp4", "{v} {a} {x} -movflags frag_keyframe+empty_moov {out}"),
        make_shape(dir, "fragments after a filled header", "frag.mp4", "{v} {a} {x} -movflags frag_keyframe {out}"),
        make_shape(dir, "sound 16 s late", "late.mkv", "{v} -itsoffset 16 -f lavfi -i sine=d=44 {x} {out}"),
        make_shape(dir, "no sound from 10 s to 30 s", "hole.mp4",
                   "{v} -f lavfi -i \"sine=d=40,asetpts='PTS+gte(T,10)*20/TB'\" {x} {out}"),
        make_shape(dir, "picture ends at 20 s", "short_picture.mp4", "-f lavfi -i testsrc2=s=320x240:d=20 {a} {x} {out}"),
        make_shape(dir, "picture 6 s late", "late_picture.mkv", "-itsoffset 6 -f lavfi -i testsrc2=s=320x240:d=54 {a} {x} {out}"),
        make_shape(dir, "stored track by track", "by_track.mp4",
                   "{v} {a} {x} {out}.in.mp4 && python3 {tool}/track_by_track.py {out}.in.mp4 {out}"),
        make_shape(dir, "times an hour in", "hour_in.mp4", "{v} {a} {x} -output_ts_offset 3600 {out}"),
    };
    for (const Film& shape : shapes) report(shape, time_seeks(shape, 15 * kSecond, hops), ordinary, reference);
    return 0;
}
