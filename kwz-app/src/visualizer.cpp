// The visualizer's per-frame step and the Visualizer page's commands.
#include <algorithm>

#include "kwz-app/src/lib.h"
#include "kwz-app/src/messages.h"

namespace kwz::app {
namespace {

// Shortest time between two renders, in microseconds: about 33 a second here, about 22 for large
// windows. 1920x1080 is 2,073,600 pixels and keeps the short interval; 2560x1440 takes the long
// one.
constexpr int64_t render_interval = 30'000;
constexpr int64_t large_render_interval = 45'000;  // from 2,200,001 window pixels
constexpr uint64_t large_window = 2'200'000;

// Zero maps to zero, so the state must start from another value for the numbers to vary.
uint32_t xorshift32(uint32_t x) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return x;
}

}  // namespace

// Takes over the session's sound data, moves the effect cycle on when its time is up, then renders
// if the interval has passed. Without a session a shown visualizer still renders, from the samples
// last copied.
void App::tick_visualizer(int64_t now) {
    const bool shown = ui.library_open && ui.visualizer && !ui.detail.open() &&
                       (ui.library_page == ui::now_playing_page || ui.library_page == ui::visualizer_page);
    if (session) {
        session->viz_wanted = shown;
        if (!shown) {
            // Dropped while hidden, so that old sound data is not taken in when the page is shown
            // again.
            session->viz_features.clear();
            session->viz_samples.clear();
            return;
        }
        // Absorbed on each shown tick, even one that renders nothing, because the list is emptied
        // right after.
        for (const player::VizFeatures& f : session->viz_features) visualizer.absorb_features(f, ui.reduce_motion);
        session->viz_features.clear();
        viz_samples.assign(session->viz_samples.begin(), session->viz_samples.end());
    } else if (!shown) {
        return;
    }

    if (ui.reduce_motion || !settings.viz_cycle) {
        // Holding the start at the present means that cycling gets a full period once it is
        // allowed again.
        viz_changed_at = now;
    } else {
        if (viz_changed_at == 0) viz_changed_at = now;
        if (now - viz_changed_at >= int64_t(settings.viz_secs) * 1'000'000) {
            viz_changed_at = now;
            uint32_t step = 1;
            if (settings.viz_random) {
                viz_rng = xorshift32(viz_rng);
                // Gives 1 to 9, so a random change does not draw a step of 0.
                step = viz_rng % 9 + 1;
            }
            visualizer.effect = uint8_t((visualizer.effect + step) % viz::effect_count);
            view_dirty = true;
            // Zero puts the last render far in the past, so the new effect does not wait for the
            // interval below.
            viz_rendered_at = 0;
        }
    }

    const int64_t interval =
        uint64_t(ui.width) * ui.height > large_window ? large_render_interval : render_interval;
    // The interval does not hold back rendering until a first frame exists.
    if (now - viz_rendered_at < interval && visualizer.frame_count != 0) return;
    viz_rendered_at = now;
    const uint64_t before = visualizer.frame_count;
    const bool live = view.state == PlaybackState::Buffering || view.state == PlaybackState::Playing;
    visualizer.render(ui.width, ui.height, viz::VizArgs{viz_samples, now, live, ui.reduce_motion});
    // A redraw is requested only if render really produced a frame, which the counter shows.
    if (visualizer.frame_count != before) {
        ++viz_frames;
        view_dirty = redraw_needed = true;
    }
}

void App::run_visualizer_action(host::DesktopHost& host, const UiCommand& command, int64_t now) {
    switch (static_cast<VisualizerAction>(command.tag)) {
    case VisualizerAction::StepEffect:
        // The added effect_count keeps the sum from going below zero on a step back, so one step
        // back from effect 0 reaches the last effect.
        visualizer.effect = uint8_t((visualizer.effect + viz::effect_count + command.step() % viz::effect_count) %
                                    viz::effect_count);
        // Restarts the cycling period, so an effect chosen by hand stays for the full time.
        viz_changed_at = now;
        view_dirty = true;
        viz_rendered_at = 0;
        ui.set_status(std::string(viz::effect_name(visualizer.effect)), now);
        break;
    case VisualizerAction::NextColorScheme:
        visualizer.scheme = uint8_t((visualizer.scheme + 1) % viz::scheme_count);
        viz_rendered_at = 0;
        ui.set_status(std::string(viz::scheme_name(visualizer.scheme)), now);
        break;
    case VisualizerAction::ToggleTitle:
        ui.visualizer_title = !ui.visualizer_title;
        redraw_needed = true;
        break;
    case VisualizerAction::ToggleAnimation:
        ui.visualizer = !ui.visualizer;
        redraw_needed = view_dirty = true;
        viz_rendered_at = 0;
        break;
    case VisualizerAction::ToggleEffectCycling: {
        settings.viz_cycle = !settings.viz_cycle;
        viz_changed_at = now;
        save_app_settings(host);
        std::string text = "Cycling off";
        if (settings.viz_cycle && ui.reduce_motion) text = "Cycling on, but motion is reduced: effects stay put";
        else if (settings.viz_cycle)
            text = std::string("Cycling effects: ") + (settings.viz_random ? "random" : "in turn") + ", every " +
                   messages::duration_label(settings.viz_secs);
        ui.set_status(std::move(text), now);
        break;
    }
    default:
        break;  // the other library actions arrive with the library
    }
    // Rebuilt at once, so the view already carries the new effect, scheme and cycling state when
    // this returns.
    build_view(now);
}

}  // namespace kwz::app
