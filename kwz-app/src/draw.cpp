#include <algorithm>

#include "kwz-app/src/lib.h"
#include "kwz-ui/src/player.h"

namespace kwz::app {
namespace {

// The view's position at the resolution its display needs, so a running clock alone does
// not force a frame: 250 ms in the library, 50 ms over visible player controls, none when
// the controls are hidden.
int64_t coarse_position(int64_t position, bool library_like, float chrome) {
    if (!library_like && chrome <= 0.01f) return 0;
    const int64_t step = library_like ? 250'000 : 50'000;
    return position - position % step;
}

}  // namespace

void App::draw(host::DesktopHost& host, int64_t now) {
    const uint32_t w = std::max<uint32_t>(host.width, 1), h = std::max<uint32_t>(host.height, 1);
    if (frame_canvas.width() != w || frame_canvas.height() != h) {
        base_canvas.resize(w, h);
        frame_canvas.resize(w, h);
        view_dirty = redraw_needed = true;
    }
    ui.set_size(w, h, host.scale);
    const bool animating = ui.tick(now, view);

    const bool idle = view.state == PlaybackState::Idle;
    if (ui.home != idle) {
        ui.home = idle;
        ui.needs_redraw = true;
    }
    const bool library_like = idle || ui.library_open;
    const LayoutMarks marks{!idle, library_like, ui.detail.open(), ui.library_page,
                            ui.visualizer && ui.library_page == 0};
    if (layout_marks != marks) {
        layout_marks = marks;
        view_dirty = true;
    }

    const core::RgbaImage& picture = host.picture;
    const uint64_t serial_before = drawn_serial;
    if (picture.serial != drawn_serial || view_dirty) {
        // The library's backdrop shows no video picture, so a new one alone leaves it as it is.
        if (library_like && view_dirty) {
            const ui::BackdropPicture viz_picture{visualizer.pixels, visualizer.width, visualizer.height};
            ui.update_backdrop(base_canvas, view, &viz_picture);
        }
        else if (!library_like) ui::draw_backdrop(base_canvas, view, picture.width ? &picture : nullptr);
        drawn_serial = picture.serial;
        picture_size = {picture.width, picture.height};
        view_dirty = false;
    }

    ViewModel snapshot = view;
    snapshot.position = coarse_position(snapshot.position, library_like, ui.chrome_visibility);
    const bool changed = !drawn_view || snapshot != *drawn_view;
    const uint64_t activity_count = activity ? activity->done : no_count;
    const bool library_moved =
        library_like && (library.change_counter != drawn_library_changes || activity_count != drawn_activity);
    // Over an open item, a library page other than Now playing shows no video picture: a new
    // one alone leaves its frame as it is.
    const bool picture_drawn = !library_like || idle || ui.library_shows_picture();
    const bool new_picture = picture.serial != serial_before && picture_drawn;
    if (!redraw_needed && !animating && !changed && !new_picture && !library_moved) return;

    redraw_needed = false;
    drawn_view = std::move(snapshot);
    drawn_library_changes = library.change_counter;
    drawn_activity = activity_count;

    const bool video_alone = !library_like && view.state == PlaybackState::Playing && view.has_video &&
                             !view.subtitle_text && view.cues.empty() && ui.chrome_visibility <= 0.005f &&
                             !ui.status && !ui.menu_open() && !ui.file_hover && ui.audio_panel == 2 &&
                             ui.page_state == 255 && !view.services_panel;
    ui::Canvas* shown = &base_canvas;
    if (!video_alone) {
        if (library_like) {
            ui.copy_backdrop(base_canvas, frame_canvas);
            ui::FrameInputs inputs{library_context()};
            inputs.cover = now_playing.cover ? &*now_playing.cover : nullptr;
            inputs.visualizer_present = true;
            inputs.video = view.has_video && picture.width ? &picture : nullptr;
            inputs.resume_fractions = &resume_marks;
            ui.draw_frame(frame_canvas, view, inputs);
        }
        else {
            if (frame_canvas.pixels().size() == base_canvas.pixels().size())
                std::ranges::copy(base_canvas.pixels(), frame_canvas.pixels().begin());
            ui.draw_player(frame_canvas, view);
        }
        shown = &frame_canvas;
    }

    if (shown->width() != w || shown->height() != h) return;
    if (host.keep_frame) host.last_frame.assign(shown->pixels().begin(), shown->pixels().end());
    ++host.frames_presented;
    if (host.present) host.present(shown->pixels(), w, h);
}

}  // namespace kwz::app
