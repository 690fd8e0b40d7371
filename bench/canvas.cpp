// Canvas hot paths at 1920 x 1080, each as time per call and as a ratio to a plain memset or
// memcpy of the same pixels measured in the same run.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <thread>
#include <vector>

#include "bench/timing.h"
#include "kwz-par/src/worker_pool.h"
#include "kwz-ui/src/draw.h"
#include "kwz-ui/src/font.h"
#include "kwz-ui/src/kernels.h"
#include "kwz-ui/src/ui.h"

namespace {

using kwz::ui::Canvas;
using kwz::ui::Paint;
using kwz::ui::Rect;
using kwz::ui::Rgba;

constexpr uint32_t W = 1920, H = 1080;

using bench::report;
using bench::time_us;

}  // namespace

int main() {
    Canvas canvas(W, H);
    std::vector<uint8_t> scratch(size_t(W) * H * 4), source(size_t(W) * H * 4, 7);
    const auto memset_us = [&](size_t pixels) {
        return time_us([&] { std::memset(scratch.data(), int(pixels & 0x7f), pixels * 4); });
    };
    const auto memcpy_us = [&](size_t pixels) {
        return time_us([&] { std::memcpy(scratch.data(), source.data(), pixels * 4); });
    };
    const double frame_set = memset_us(size_t(W) * H), frame_copy = memcpy_us(size_t(W) * H);
    std::printf("kernels: %s\n", kwz::ui::kernels::active().name);

    // A full-window dim scrim under a dialog, with each kernel version.
    const Paint scrim = Paint::solid(Rgba::from_rgba(0, 0, 0, 140));
    report("scrim (fill_rect)", time_us([&] { canvas.fill_rect({0, 0, W, H}, scrim, 1); }), "memset", frame_set);
    for (const kwz::ui::kernels::Kernels* k :
         {&kwz::ui::kernels::scalar(), &kwz::ui::kernels::sse2(), kwz::ui::kernels::avx2()}) {
        if (!k) continue;
        char name[64];
        std::snprintf(name, sizeof name, "  run blend, %s", k->name);
        report(name, time_us([&] { k->run_blend(canvas.pixels().data(), size_t(W) * H, scrim.first, 141); }),
               "memset", frame_set);
    }

    // The dialog's shadow: 560 x 360, blur 40, over the area it covers.
    const Rect dialog{680, 360, 560, 360};
    const float margin = 1.5f * 40 + 1;
    const size_t shadow_px = size_t(dialog.w + 2 * margin + 1) * size_t(dialog.h + 2 * margin + 1);
    report("dialog shadow (blur 40)",
           time_us([&] { canvas.draw_shadow(dialog, 18, 12, 40, Rgba::from_rgb_hex(0x05020f), 0.8f); }), "memset",
           memset_us(shadow_px));

    // A 1280 x 720 picture scaled to the whole window, on this thread and over a pool.
    std::mt19937 rng(1);
    std::vector<uint8_t> picture(size_t(1280) * 720 * 4);
    for (auto& b : picture) b = uint8_t(rng());
    report("picture blit 1280x720 -> window",
           time_us([&] { canvas.blit_scaled({0, 0, W, H}, picture, 1280, 720, nullptr); }), "memcpy", frame_copy);
    kwz::par::WorkerPool pool(kwz::par::pool_threads_for(std::thread::hardware_concurrency()));
    char pooled[64];
    std::snprintf(pooled, sizeof pooled, "  same over %llu threads", static_cast<unsigned long long>(pool.threads()));
    report(pooled, time_us([&] { canvas.blit_scaled({0, 0, W, H}, picture, 1280, 720, &pool); }), "memcpy",
           frame_copy);
    report("picture blit 1920x1080 -> window",
           time_us([&] { canvas.blit_scaled({0, 0, W, H}, source, W, H, nullptr); }), "memcpy", frame_copy);

    // 100 characters of already cached text.
    kwz::ui::FontSet fonts = kwz::ui::FontSet::load();
    const char* line =
        "The quick brown fox jumps over the lazy dog while 42 dancers sing \xe2\x80\x9cNocturne\xe2\x80\x9d at 3:07 a.m. Encore!!";
    const float size = 16;
    const float width = fonts.measure(kwz::ui::face_regular, line, size, 0);
    fonts.draw_text(canvas, kwz::ui::face_regular, size, 20, 500, line, Rgba::from_rgb_hex(0xffeffb), 1, 0);
    report("100 characters of warm text",
           time_us([&] {
               fonts.draw_text(canvas, kwz::ui::face_regular, size, 20, 500, line, Rgba::from_rgb_hex(0xffeffb), 1, 0);
           }),
           "memset of its box", memset_us(size_t(width) * size_t(size * 1.25f)));

    // A whole frame under the Settings dialog over a paused video: the layer copied, the
    // player view, the scrim, the card with its shadow, three rows and five stacked buttons.
    kwz::ui::ViewModel view;
    view.state = kwz::ui::PlaybackState::Paused;
    view.has_video = true;
    view.duration = 600'000'000;
    view.position = 75'000'000;
    kwz::ui::ServicesPanel settings;
    settings.title = "Settings";
    settings.compact = true;
    settings.paragraphs = {"Sonderquay 1.0.0-rc9.1"};
    for (const char* row : {"Show tooltips", "Change the visualizer's effect by itself", "Pause history"})
        settings.switches.push_back({row, "", true});
    for (const char* button : {"Audio settings\u2026", "Theme\u2026", "Visualizer order: in turn",
                               "Visualizer cycle time: 1 min", "Close"})
        settings.buttons.push_back({button, false, true});
    settings.buttons.back().primary = true;
    view.services_panel = settings;
    Canvas layer(W, H);
    layer.blit_scaled({0, 0, W, H}, picture, 1280, 720, nullptr);
    // The program draws with its worker pool installed.
    kwz::par::install_worker_pool();
    // On a busy machine the median drifts with the load: the frame is also reported as the
    // best of many, against the best layer copy, in wall time and in this thread's processor
    // time (which waiting for a core does not count).
    const auto copy_layer = [&] { std::memcpy(canvas.pixels().data(), layer.pixels().data(), canvas.pixels().size()); };
    const auto best_cpu_us = [](const std::function<void()>& fn, int runs) {
        fn();
        double best = 1e300;
        for (int i = 0; i < runs; ++i) best = std::min(best, bench::cpu_us_of(fn));
        return best;
    };
    const double best_copy = bench::best_us(copy_layer, 400), best_copy_cpu = best_cpu_us(copy_layer, 400);
    for (const float scale : {1.0f, 2.0f}) {
        kwz::ui::Ui ui(true);
        ui.set_size(W, H, scale);
        ui.keyboard_mode = true;
        const auto frame = [&] {
            copy_layer();
            ui.draw_player(canvas, view);
        };
        char name[64];
        std::snprintf(name, sizeof name, "frame with a dialog, scale %.0f", double(scale));
        report(name, time_us(frame), "memcpy (goal: under 4 ms)", frame_copy);
        std::snprintf(name, sizeof name, "  best of 200, scale %.0f", double(scale));
        report(name, bench::best_us(frame, 200), "best layer copy", best_copy);
        std::snprintf(name, sizeof name, "  best of 200 processor, scale %.0f", double(scale));
        report(name, best_cpu_us(frame, 200), "best layer copy (processor)", best_copy_cpu);
    }
    return 0;
}
