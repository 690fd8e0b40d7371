// The library files' saves on the generated library of 100,000 tracks, 2,000 videos, 10,000
// plays and 1,000 favourites, with 20 playlists of 1,000 tracks: each file's encoding and its
// write into a data folder (the file and the folder flushed), as the window's thread makes them,
// in milliseconds and as a ratio to writing a 16-byte record the same way, measured in the same
// run. Times are the median of five in wall-clock time: a write waits for the disk.
//   bench-library_saves [DIR]      the data folder to write in (default: a temporary one)
//   bench-library_saves store DIR  writes the five files into DIR and stops: a data folder
//                                  for the real program (see bench/write_back.sh)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string_view>
#include <vector>

#include "bench/big_library.h"
#include "kwz-host-desktop/src/storage.h"
#include "kwz-library/src/persist/persist.h"

namespace {

using namespace kwz;
using Encode = std::vector<uint8_t> (*)(library::Library&);

struct File {
    std::string_view key;
    Encode encode;
};

constexpr File kFiles[] = {
    {library::kIndexKey, library::save_library_index}, {library::kVideosKey, library::save_videos},
    {library::kPlaylistsKey, library::save_playlists}, {library::kFavoritesKey, library::save_favorites},
    {library::kHistoryKey, library::save_history},
};

library::Library big_library() {
    library::Library lib = bench::generated_library(1'000, 2'000);
    lib.rebuild_index();
    for (uint32_t p = 0; p < 20; ++p) {
        std::vector<uint32_t> ids(1'000);
        for (uint32_t i = 0; i < ids.size(); ++i) ids[i] = 1 + (p * 4'999 + i * 97) % 100'000;
        lib.add_to_playlist(lib.create_playlist("Playlist " + std::to_string(p)), ids);
    }
    return lib;
}

template <class F>
double median_ms(F&& f) {
    std::vector<double> samples;
    for (int run = 0; run < 5; ++run) {
        const auto t0 = std::chrono::steady_clock::now();
        f();
        samples.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    }
    std::ranges::nth_element(samples, samples.begin() + 2);
    return samples[2];
}

}  // namespace

int main(int argc, char** argv) {
    const std::string_view mode = argc > 1 ? argv[1] : "";
    library::Library lib = big_library();
    if (mode == "store") {
        if (argc < 3) return std::fprintf(stderr, "store DIR\n"), 2;
        const host::Storage storage(argv[2]);
        for (const File& file : kFiles)
            if (!host::storage::write_key(storage, file.key, file.encode(lib))) return 1;
        return 0;
    }
    namespace fs = std::filesystem;
    const fs::path dir = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path() / "kwz-bench-library-saves";
    fs::create_directories(dir);
    const host::Storage storage(dir);
    const std::vector<uint8_t> small(16, 7);
    const double reference =
        median_ms([&] { (void)host::storage::write_key(storage, "bench/small", std::span(small)); });
    std::printf("%-22s %9.2f ms\n", "reference: 16 bytes", reference);
    std::printf("(%zu tracks, %zu videos, %zu plays, %zu favourites, %zu playlists)\n", lib.tracks.size(),
                lib.videos.size(), lib.plays.size(), lib.favorites.size(), lib.playlists.size());
    double all = 0;
    for (const File& file : kFiles) {
        std::vector<uint8_t> bytes;
        const double encode = median_ms([&] { bytes = file.encode(lib); });
        const double write = median_ms([&] { (void)host::storage::write_key(storage, file.key, std::span(bytes)); });
        all += encode + write;
        std::printf("%-22s %9.2f ms encode + %7.2f ms write  x%-7.1f (%zu bytes)\n", std::string(file.key).c_str(),
                    encode, write, (encode + write) / reference, bytes.size());
    }
    std::printf("%-22s %9.2f ms  x%.1f\n", "all five", all, all / reference);
    if (argc < 2) fs::remove_all(dir);
}
