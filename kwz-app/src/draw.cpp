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

// The frame as last presented, for scripted runs and tests; a copy of the same size takes only
// the rows that changed.
void keep_frame(std::vector<uint8_t>& kept, std::span<const uint8_t> pixels, uint32_t width, const ui::PixelBox& changed) {
    if (kept.size() != pixels.size()) {
        kept.assign(pixels.begin(), pixels.end());
        return;
    }
    const size_t stride = size_t(width) * 4;
    std::copy(pixels.begin() + ptrdiff_t(changed.y0 * stride), pixels.begin() + ptrdiff_t(changed.y1 * stride),
              kept.begin() + ptrdiff_t(changed.y0 * stride));
}

// Whether the two views differ in their position alone.
bool position_alone_differs(const ViewModel& now, const ViewModel& before) {
    if (now.position == before.position) return false;
    ViewModel same = now;
    same.position = before.position;
    return same == before;
}

}  // namespace

void App::draw(host::DesktopHost& host, int64_t now) {
    const uint32_t w = std::max<uint32_t>(host.width, 1), h = std::max<uint32_t>(host.height, 1);
    if (frame_canvas.width() != w || frame_canvas.height() != h) {
        base_canvas.resize(w, h);
        frame_canvas.resize(w, h);
        view_dirty = redraw_needed = true;
        framed_picture.reset();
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
    const bool backdrop_kept = !view_dirty;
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
    // The queue's rows are made again with the library; only pages show them.
    ViewModel beyond_rows = snapshot;
    if (library_moved && drawn_view) {
        beyond_rows.queue_rows = drawn_view->queue_rows;
        beyond_rows.rows_key = drawn_view->rows_key;
    }
    const bool view_changed = !drawn_view || beyond_rows != *drawn_view;
    // Over an open item, a library page other than Now playing shows no video picture: a new
    // one alone leaves its frame as it is.
    const bool picture_drawn = !library_like || idle || ui.library_shows_picture();
    const bool new_picture = picture.serial != serial_before && picture_drawn;
    if (!redraw_needed && !animating && !changed && !new_picture && !library_moved) return;
    const FrameChanges changes{new_picture,
                               view_changed && drawn_view && position_alone_differs(beyond_rows, *drawn_view),
                               library_moved, animating && ui.bars_step_alone};
    const bool whole_asked = redraw_needed || (animating && !changes.bars);
    const std::optional<PartialFrame> partial =
        library_like && backdrop_kept && !whole_asked && (!view_changed || changes.clock) ? partial_frame(changes)
                                                                                           : std::nullopt;
    const std::optional<ui::PixelBox> bars_before = ui.playing_bars_box;

    redraw_needed = false;
    drawn_view = std::move(snapshot);
    drawn_library_changes = library.change_counter;
    drawn_activity = activity_count;

    const bool video_alone = !library_like && view.state == PlaybackState::Playing && view.has_video &&
                             !view.picture_note && !view.sound_note && !view.subtitle_text && view.cues.empty() &&
                             ui.chrome_visibility <= 0.005f &&
                             !ui.status && !ui.menu_open() && !ui.file_hover && ui.audio_panel == 2 &&
                             ui.page_state == 255 && !view.services_panel;
    ui::Canvas* shown = &base_canvas;
    PartialFrame changed_boxes{{ui::PixelBox{0, 0, w, h}}, 1};
    if (!video_alone) {
        if (library_like) {
            if (partial) {
                for (const ui::PixelBox& box : partial->used()) {
                    const ui::Canvas::ClipScope scope(frame_canvas, box);
                    draw_library_frame(picture);
                }
            }
            // A picture or playing indicator that moved or went makes the whole frame.
            const bool in_place = (!new_picture || ui.video_box == framed_picture) &&
                                  (changes.library || ui.playing_bars_box == bars_before);
            if (partial && in_place) changed_boxes = *partial;
            else draw_library_frame(picture);
        }
        else {
            frame_canvas.copy_from(base_canvas);
            ui.draw_player(frame_canvas, view);
        }
        shown = &frame_canvas;
    }
    framed_picture = library_like ? ui.video_box : std::nullopt;

    if (shown->width() != w || shown->height() != h) return;
    for (const ui::PixelBox& box : changed_boxes.used()) {
        if (host.keep_frame) keep_frame(host.last_frame, shown->pixels(), w, box);
        if (host.present) host.present(shown->pixels(), w, h, box);
    }
    ++host.frames_presented;
}

// When only a new picture came, on the Now playing page, only the picture's pixels can change,
// as long as it lands where the picture in the frame canvas lay, and those of the playing
// indicators, which step with the time, where they lay; when only the clock moved, only the player bar's (its seek
// line and time); when the library changed, only the page's (the picture and indicators among
// them), unless the rail or the bar shows the change too. Nothing when the frame is to be drawn
// whole: a status line fades with the time, a menu (the chapters) or the visualizer page shows
// the clock too.
std::optional<App::PartialFrame> App::partial_frame(const FrameChanges& changes) {
    if (ui.status) return std::nullopt;
    PartialFrame part;
    if (changes.library) {
        const std::optional<ui::PixelBox> page = ui.library_alone_box(view, library_context());
        if (!page) return std::nullopt;
        part.boxes[part.count++] = *page;
    } else {
        if (changes.picture) {
            if (!framed_picture) return std::nullopt;
            part.boxes[part.count++] = *framed_picture;
        }
        // The indicators step with the time, whatever asked for the frame.
        if (ui.playing_bars_box) part.boxes[part.count++] = *ui.playing_bars_box;
        else if (changes.bars) return std::nullopt;
    }
    if (changes.clock) {
        if (!ui.last_geometry || ui.menu_open() || ui.library_page == ui::page::visualizer) return std::nullopt;
        // Above the bar too, where the seek knob's glow reaches.
        const ui::Rect bar = ui.last_geometry->bar;
        const float margin = 40 * ui.scale;
        part.boxes[part.count++] =
            ui::covering_box({bar.x, bar.y - margin, bar.w, bar.h + margin}, frame_canvas.width(), frame_canvas.height());
    }
    if (part.count == 0) return std::nullopt;
    return part;
}

void App::draw_library_frame(const core::RgbaImage& picture) {
    ui.copy_backdrop(base_canvas, frame_canvas);
    ui::FrameInputs inputs{library_context()};
    inputs.cover = now_playing.cover ? &*now_playing.cover : nullptr;
    inputs.visualizer_present = true;
    inputs.video = view.has_video && picture.width ? &picture : nullptr;
    inputs.resume_fractions = &resume_marks;
    ui.video_box.reset();
    // The view as compared between frames: the clock at the step the library shows it, so that
    // a frame drawn in parts shows the same time as one drawn whole.
    ui.draw_frame(frame_canvas, *drawn_view, inputs);
}

}  // namespace kwz::app
