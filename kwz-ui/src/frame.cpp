// The whole-window frame of the library view and the home screen: the page (rows, the Now
// playing page or the Visualizer overlay), header, column heads and side rail, the player
// bar, the narrow drawer, then the toast, the drop frame, the menus, the panels, the name
// prompt, the tag form, the dialog and the tooltip.
#include <optional>

#include "kwz-ui/src/audio_panel.h"
#include "kwz-ui/src/dialog.h"
#include "kwz-ui/src/failure.h"
#include "kwz-ui/src/lib_ui/draw/paint.h"
#include "kwz-ui/src/lib_ui/draw/tips.h"
#include "kwz-ui/src/menu_stack.h"
#include "kwz-ui/src/player.h"
#include "kwz-ui/src/shortcut_page.h"
#include "kwz-ui/src/theming.h"
#include "kwz-ui/src/tooltip.h"

namespace kwz::ui {
namespace {

LibraryChrome library_chrome(Ui& ui, const LibraryContext& ctx, const ui::ViewModel& view) {
    return {ctx.library.roots, ctx.job ? std::optional(*ctx.job) : std::nullopt,
            cached_picture(ui, ctx.library, view.cover)};
}

// The rail seldom changes from frame to frame: over the backdrop it is put back as drawn
// before while it would be drawn alike.
void draw_rail_over_backdrop(Painter& p, const LibraryGeometry& g) {
    const PixelBox box = covering_box(g.rail, p.canvas.width(), p.canvas.height());
    const auto draw = [&] { draw_side_rail(p, g); };
    if (p.ui.frame_backdrop && box.intersect(page_box(g)).empty())
        return p.canvas.draw_kept(p.ui.kept_rail, box, *p.ui.frame_backdrop, draw);
    const Canvas::ClipScope clip(p.canvas, box);
    draw();
}

}  // namespace

void Ui::draw_frame(Canvas& canvas, const ui::ViewModel& view, const FrameInputs& inputs) {
    const float W = float(width), H = float(height), s = scale;
    const bool loaded = view.state != ui::PlaybackState::Idle;
    LibraryGeometry g = LibraryGeometry::compute(*this, view.queue_rows->empty(), loaded, inputs.library);
    row_regions.clear();
    playing_bars_box.reset();
    header_button_regions.clear();
    empty_button_regions.clear();
    Painter p{*this, canvas, view, inputs, s};
    float toast_y = H - (g.narrow ? 152 : 96) * s - 52 * s;

    const bool viz = library_page == page::visualizer;
    page_animating = false;  // only a page list of this frame can ask for more frames
    // The page, its header and rail and the player bar lie on the backdrop; the cards and
    // pop-ups drawn later bring their own surfaces.
    std::optional<StageColours> stage(std::in_place, picture_backdrop);
    if (viz) {
        draw_visualizer_page(canvas, view);
    } else {
        // The page stays in its box, so that its rows never show through the bar's glass and
        // a frame in which the library alone changed can leave the rail and the bar as drawn.
        const Canvas::ClipScope page_clip(canvas, page_box(g));
        if (now_playing_shown(*this)) {
            draw_now_playing(p, g);
        } else {
            // Rows scroll under the header's band and the column heads: nothing of them,
            // a detail page's cover least of all, shows through that glass.
            const Canvas::ClipScope list_clip(canvas, covering_box(g.list, canvas.width(), canvas.height()));
            draw_page_rows(p, g, page_layout(g, inputs.library, view));
        }
        draw_page_header(p, g);
        if (g.columns_shown) draw_column_heads(p, g);
    }
    if (!viz && !g.narrow) draw_rail_over_backdrop(p, g);
    draw_bottom_bar(p, g);
    stage.reset();
    if (!viz && g.narrow && g.rail.w > 0) {
        canvas.fill_rect({0, 0, W, H}, Paint::solid(color(Slot::Ink900)), 0.62f);
        draw_side_rail(p, g);
    }
    // A failure or a missing sound stays in view over every page but Now playing, which tells
    // it itself; the passing status messages rise above it.
    if (const auto top = now_playing_shown(*this) ? std::nullopt : draw_failure_line(*this, canvas, view, toast_y))
        toast_y = *top - 44 * s;
    draw_status_toast(*this, canvas, toast_y, s, W);
    if (file_hover && pointer) draw_drop_frame(canvas, W, H, s);
    draw_menus(canvas, *this);
    draw_audio_panel(*this, canvas, view);
    draw_shortcuts_page(canvas, *this, {view.can_edit_tags, view.can_quit});
    draw_name_prompt(p);
    draw_tag_form_card(p);
    draw_dialog(*this, canvas, view);
    last_geometry = std::move(g);
    // The library element's tooltip, else the dialog's or the audio panel's.
    std::optional<Tooltip> tip = library_tooltip(p, *last_geometry);
    if (!tip) tip = overlay_tooltip(*this, view);
    tooltip_cache.reset();
    if (tip) {
        tooltip_cache.emplace(tip->text, tip->hint);
        draw_tooltip(*this, canvas, *tip, W, H);
    }
    canvas.settle();  // the backdrop where nothing drew
    frame_backdrop.reset();
    drawn_chrome = library_chrome(*this, inputs.library, view);
}

std::optional<PixelBox> Ui::library_alone_box(const ui::ViewModel& view, const LibraryContext& ctx) {
    if (!last_geometry || last_geometry->narrow || library_page == page::visualizer) return std::nullopt;
    // Menus, forms and tooltips may show what the library holds, over the rail and the bar.
    const bool overlay = menu_open() || status || file_hover || audio_panel != 2 || page_state != 255 ||
                         playlist_prompt || tag_form || dialog_shown || tooltip_cache ||
                         view.state == ui::PlaybackState::Failed || shown_sound_note(view);
    if (overlay || drawn_chrome != library_chrome(*this, ctx, view)) return std::nullopt;
    return page_box(*last_geometry);
}

}  // namespace kwz::ui
