// A 10,000-row Tracks page at 1920 x 1080 with its layout cached: the layer copy plus the
// whole-window frame at the top, middle and end of the list, against the goal of 4 ms and as
// a ratio to the layer copy alone; the layout build is timed apart. Times are the thread's
// processor time.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>

#include "bench/timing.h"
#include "kwz-ui/src/theming.h"
#include "kwz-ui/src/ui.h"

namespace {

using namespace kwz;

constexpr uint32_t W = 1920, H = 1080;

using bench::median_cpu_us;

library::Library ten_thousand_tracks() {
    library::Library lib;
    for (uint32_t i = 1; i <= 10'000; ++i) {
        lib.tracks.push_back({.id = i,
                              .rel_path = "Artist " + std::to_string(i % 97) + "/Album " + std::to_string(i / 12) + "/" +
                                          std::to_string(i) + ".flac",
                              .title = "Song number " + std::to_string(i),
                              .artist = "Artist " + std::to_string(i % 97),
                              .album = "Album " + std::to_string(i / 12),
                              .duration = int64_t(120 + i % 300) * 1'000'000,
                              .track_no = uint16_t(i % 12 + 1)});
    }
    lib.next_id = 10'001;
    lib.rebuild_index();
    return lib;
}

}  // namespace

int main() {
    ui::Palette::builtin().apply_globals();
    const library::Library lib = ten_thousand_tracks();
    ui::Ui u(true);
    u.set_size(W, H, 1);
    u.show_page(ui::page::tracks);
    ui::ViewModel view;
    ui::Canvas layer(W, H), frame(W, H);
    u.update_backdrop(layer, view, nullptr);
    const ui::FrameInputs inputs{ui::LibraryContext{lib}};

    const double copy = median_cpu_us([&] { std::memcpy(frame.pixels().data(), layer.pixels().data(), size_t(W) * H * 4); });
    const double build = median_cpu_us([&] {
        u.layout.reset();
        u.draw_frame(frame, view, inputs);
    });
    std::printf("%-34s %9.1f us\n", "layer copy", copy);
    std::printf("%-34s %9.1f us (layout build and one frame)\n", "first frame of the page", build);
    for (const auto& [name, fraction] : {std::pair{"frame at the top", 0.0f}, {"frame in the middle", 0.5f},
                                         {"frame at the end", 1.0f}}) {
        u.scroll = fraction * u.layout->content_height;
        const double us = median_cpu_us([&] {
            std::memcpy(frame.pixels().data(), layer.pixels().data(), size_t(W) * H * 4);
            u.draw_frame(frame, view, inputs);
        });
        std::printf("%-34s %9.1f us   %6.2fx layer copy   %s 4 ms goal\n", name, us, us / copy,
                    us < 4000 ? "within the" : "OVER the");
    }
}
