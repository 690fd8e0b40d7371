#pragma once
// The one record of the interface's own state, kept between frames: window size and scale,
// the time of the event or frame being handled, pointer and keyboard state, the player
// chrome's fade, hover, press, drag and focus, the overlays' state, the status toast, the
// library view's state the player side reads, and the typefaces and icon masks. Main thread
// only; owned by the application as its first part.
#include <cmath>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "kwz-ui/src/command.h"
#include "kwz-ui/src/view.h"
#include "kwz-core/src/input.h"
#include "kwz-core/src/picture.h"
#include "kwz-ui/src/font.h"
#include "kwz-ui/src/draw.h"
#include "kwz-ui/src/gfx.h"
#include "kwz-ui/src/icon.h"
#include "kwz-ui/src/lib_ui/forms.h"
#include "kwz-ui/src/lib_ui/geom/geometry.h"
#include "kwz-ui/src/lib_ui/rows/layout.h"
#include "kwz-ui/src/lib_ui/scaled_covers.h"
#include "kwz-ui/src/lib_ui/state.h"
#include "kwz-library/src/thumbs/image_cache.h"
#include "kwz-ui/src/menu.h"

namespace kwz::ui {

// The host's input records are the interface's events, one for one.
using UiEvent = core::InputEvent;

// The least time a status text stands: what "Volume 80 %" needs to be read.
inline constexpr int64_t status_duration_us = 1'400'000;
// How long a status text stands: the least time, and a second more for each 15 characters
// it has beyond "Volume 80 %"'s eleven, so a longer sentence can be read to its end.
int64_t status_time_us(std::string_view text);
// Two clicks at most this far apart make a double click.
inline constexpr int64_t double_click_us = 350'000;
inline constexpr uint8_t now_playing_page = 0;
inline constexpr uint8_t visualizer_page = 10;

enum class ChromeDrag : uint8_t { Seek = 0, Volume = 1, None = 2 };

// What a point of the player view hits.
struct PointerHit {
    enum class Kind : uint8_t { Nothing = 0, SeekBar = 1, VolumeSlider = 2, Region = 3, MenuRow = 4 };
    Kind kind = Kind::Nothing;
    uint8_t region = 0;  // Region: the chrome region kind
    uint64_t level = 0;  // MenuRow: the menu level
    std::optional<uint64_t> row;  // MenuRow: none between rows

    static PointerHit of(Kind kind) { return {kind, 0, 0, std::nullopt}; }
    static PointerHit on_region(uint8_t kind) { return {Kind::Region, kind, 0, std::nullopt}; }
    // Kinds match and, for regions, the region kinds; for menu rows, level and row.
    bool same(const PointerHit& other) const;
};

// The library element under the pointer or the keyboard focus; kind 0 is nothing.
struct HoverTarget {
    uint8_t kind = 0;
    uint64_t first = 0;   // an index byte or a u64 index, by kind
    uint64_t second = 0;  // kind 25 only
    bool eq(const HoverTarget& other) const;
};

// A dialog part under the pointer: kind 0 row, 1 button, 2 the Back button.
struct DialogTarget {
    uint8_t kind = 0;
    uint8_t index = 0;
};

// The visualizer's picture as the backdrop shows it: RGBA rows, width x height pixels.
struct BackdropPicture {
    std::span<const uint8_t> pixels;
    uint64_t width = 0, height = 0;
};

// What the whole-window frame reads besides the interface and the view model.
struct FrameInputs {
    LibraryContext library{empty_library()};
    const core::RgbaImage* cover = nullptr;  // the open item's decoded cover
    bool visualizer_present = false;
    const core::RgbaImage* video = nullptr;  // the current video picture
    const std::map<uint32_t, float>* resume_fractions = nullptr;  // watched part by library video id
};

// What the side rail and the player bar show of the library: its folders, the running job and
// the open item's cover picture.
struct LibraryChrome {
    std::vector<library::LibraryRoot> roots;
    std::optional<JobStatus> job;
    std::shared_ptr<const library::DrawableThumbnail> cover;
    friend bool operator==(const LibraryChrome&, const LibraryChrome&) = default;
};

// The library view's drag: 0 scroll bar, 1 seek, 2 volume, 3 a pressed item, 255 none.
inline constexpr uint8_t no_library_drag = 255;
inline constexpr uint8_t drag_row_move = 3;

struct Ui {
    explicit Ui(bool reduce_motion);

    // Window, time and switches.
    uint32_t width = 1280, height = 720;
    float scale = 1.0f;
    int64_t now = 0;
    int64_t last_tick = 0;
    int64_t last_activity = 0;
    bool reduce_motion;
    bool tooltips_enabled = true;
    bool window_focused = true;
    bool needs_redraw = true;

    // Pointer and keyboard.
    std::optional<std::pair<float, float>> pointer;
    bool keyboard_mode = false;
    float wheel_accumulator = 0;
    // The pointer moved or pressed at (x, y): it leads again, not the keyboard.
    void pointer_to(float x, float y) {
        pointer = {x, y};
        keyboard_mode = false;
    }
    struct Click {
        int64_t at;
        float x, y;
        // Whether a click at (px, py) at `now` is the second of a double click with this one.
        bool pairs_with(int64_t now, float px, float py, float scale) const {
            return now - at <= double_click_us && std::fabs(px - x) + std::fabs(py - y) < 12 * scale;
        }
    };
    std::optional<Click> last_picture_click;
    // The library's last left click. When it brought the player up (a video's play button),
    // the second click of its double click lands on the player and belongs to that gesture.
    std::optional<Click> last_library_click;
    bool file_hover = false;

    // Player chrome.
    float chrome_visibility = 1.0f;
    PointerHit chrome_hover;
    int64_t chrome_hover_since = 0;
    std::optional<PointerHit> chrome_press;
    ChromeDrag chrome_drag = ChromeDrag::None;
    std::optional<uint8_t> chrome_focus;
    int64_t chrome_focus_since = 0;
    std::optional<float> seek_drag;
    std::optional<float> seek_hover;
    int64_t last_live_seek = 0;
    bool was_playing = false;

    // Overlays.
    std::vector<OpenMenu> menus;
    std::optional<std::string> status;
    int64_t status_deadline = 0;
    // When the text was set, until a frame shows it: its time counts from that frame, as
    // the frame it was set in may be slow to show it (a save waiting on the disk).
    std::optional<int64_t> status_set_at;
    uint8_t page_state = 255;  // the shortcut page: 255 closed, 2 open, 0 drag armed, 1 dragging
    float page_scroll = 0;
    float page_drag_y = 0, page_drag_scroll = 0;
    uint8_t audio_panel = 2;   // 2 closed, 0 open, 1 open from Settings
    uint8_t audio_panel_hover = 255;
    uint64_t audio_panel_focus = 0;
    uint8_t audio_panel_drag = 255;  // the slider being dragged (1 or 3), 255 none
    float audio_panel_scroll = 0;    // pixels the panel's body is moved up in a short window
    std::optional<uint64_t> dialog_focus;
    std::vector<std::vector<std::string>> dialog_paragraph_lines;
    std::vector<uint8_t> dialog_focus_signature;
    std::optional<DialogTarget> dialog_hover;
    std::vector<Rect> dialog_part_places;  // where its hoverable parts lay when last laid out
    bool dialog_shown = false;
    float dialog_scroll = 0;  // pixels the dialog's body is moved up in a short window

    // Tooltips.
    std::optional<HoverTarget> tooltip_timer_target;
    int64_t tooltip_timer_since = 0;
    bool tooltip_shown = false;
    std::optional<uint32_t> panel_tooltip_key;
    int64_t panel_tooltip_since = 0;
    bool panel_tooltip_shown = false;
    std::optional<HoverTarget> pressed_target;

    // The library view: the page, what is opened over it and how it got there.
    bool library_open = false;
    bool home = false;  // nothing is open: the library view stands in for the empty player
    uint8_t library_page = page::albums;
    DetailRef detail;
    std::vector<BackEntry> back_stack;
    std::optional<LibrarySnapshot> snapshot;  // taken when the Visualizer page is shown
    std::string search_text;
    uint8_t search_return_page = 0;
    uint32_t search_return_kind = nothing_saved;
    uint32_t search_return_id = 0;
    KeyCursor cursor;
    float scroll = 0;
    float rail_scroll = 0;  // how far a rail too short for its content is scrolled
    bool drawer_open = false;
    uint8_t track_sort = 0;
    bool track_ascending = true;
    bool video_list = false;
    uint8_t video_sort = 0;
    bool video_ascending = true;
    uint8_t rail_cursor = 0;
    bool visualizer = true;  // the visualizer animates and backs the Now playing and Visualizer pages
    bool visualizer_title = true;  // title and artist over the Visualizer page
    // Kept between frames for input: the page's rows, this frame's geometry and what was drawn.
    std::optional<RowLayout> layout;
    std::optional<LibraryGeometry> last_geometry;
    std::vector<std::pair<uint64_t, Rect>> row_regions;
    std::vector<PageButton> header_button_regions, empty_button_regions;
    std::vector<uint8_t> dimmed_backdrop;  // reused for the Now playing page's dimmed picture
    bool picture_backdrop = false;          // the last backdrop painted was the visualizer's picture
    GradientCache night_glow_cache;         // the library's backdrop at this window size and theme
    uint64_t backdrops_painted = 0;
    // The backdrop the frame being drawn was copied from, numbered by backdrops_painted; none
    // when the frame started from anything else.
    std::optional<uint64_t> frame_backdrop;
    KeptDrawing kept_rail;  // the side rail as drawn over that backdrop
    library::Drawables drawables;          // covers and posters converted for drawing, by art key
    ScaledCovers scaled_covers;            // and as last drawn, at their tiles' sizes
    HoverTarget hover;
    uint8_t drag = no_library_drag;
    bool drag_moved = false;
    float drag_start = 0;  // a row move's start y, or the scroll bar's grab offset
    uint64_t drag_source = 0, drag_target = 0;  // a row move: the dragged item and the item it is over
    std::optional<std::pair<uint64_t, int64_t>> last_click;  // the row last clicked, and when
    int64_t hover_since = 0;
    uint8_t focus_area = 0;  // a LibraryFocus
    uint64_t bar_focus = 0;  // the focused player-bar control, an index into the geometry's bar controls
    bool page_animating = false;
    // The pixels the video picture took in the frame drawn last, when one was drawn; the
    // application clears it before each library frame.
    std::optional<PixelBox> video_box;
    // The pixels of every playing indicator the last library frame drew moving, and whether
    // this tick asks for a frame only to move them.
    std::optional<PixelBox> playing_bars_box;
    bool bars_step_alone = false;
    std::optional<LibraryChrome> drawn_chrome;  // as the last library frame showed it
    bool caret_on = false;
    int64_t last_animation_redraw = 0;
    // The playlist prompt and the tag form, the form's save requests, the prompts' answers
    // and a wanted cover picture, waiting for the application.
    std::optional<PlaylistPrompt> playlist_prompt;
    std::optional<TagForm> tag_form;
    std::vector<TagSaveRequest> tag_saves;
    std::vector<PromptAnswer> prompt_answers;
    bool cover_pick_wanted = false;
    // What the last library frame showed: its tooltip (text and key hint) and the open tag
    // form as one line of JSON (kept while no form is drawn).
    std::optional<std::pair<std::string, std::string>> tooltip_cache;
    std::string tag_form_report;

    FontSet fonts;
    IconCache icons;

    // A new size or scale closes the menus and forgets what lay under the pointer.
    void set_size(uint32_t w, uint32_t h, float s);
    // The player's and the library's controls are hovered no more: nothing is until the
    // pointer moves over them again.
    void forget_view_hover() {
        hover = {};
        chrome_hover = {};
        seek_hover.reset();
    }
    // The text for its reading time (`least` at the least) from the frame that shows it; a
    // new message replaces the old at once.
    void set_status(std::string text, int64_t now, int64_t least = status_duration_us);
    // Library navigation: each change of what the list shows drops the cached rows.
    void set_library_open(bool open);
    void show_page(uint8_t page);
    void open_detail(uint32_t kind, uint32_t id);
    void library_back(const ui::ViewModel& view, const LibraryContext& ctx);
    void leave_search();
    void search_changed();
    // Shows the Visualizer page, or leaves it for where it was entered from.
    void toggle_visualizer_page(const ui::ViewModel& view, const LibraryContext& ctx);
    void leave_visualizer(const ui::ViewModel& view, const LibraryContext& ctx);
    void cycle_focus(bool backwards);
    // The playlist prompts and the tag form (forms.cpp).
    void open_name_prompt(const LibraryItem& pending);
    void open_rename_prompt(uint32_t playlist_id, std::string name);
    void open_tag_form(TagFormRequest request);
    // The save the open form waits for has ended: the form closes, or, with a failure, says
    // it and takes edits again.
    void end_tag_save(std::optional<std::string> failure);
    // Closes the playlist prompt, leaving its trimmed name as an answer.
    void confirm_prompt();
    // The rows of the current page for this geometry, rebuilt when what they show changed;
    // clamps the scroll offset and the keyboard cursor to them.
    const RowLayout& page_layout(const LibraryGeometry& geometry, const LibraryContext& ctx, const ui::ViewModel& view);
    bool is_pressed(const HoverTarget& target) const;
    // Advances fades and timers to now; true when a new frame must be drawn.
    bool tick(int64_t now, const ui::ViewModel& view);
    bool menu_open() const { return !menus.empty(); }
    // A dialog, the audio panel or the shortcut page lies over the view: its controls are
    // covered and give no tooltips.
    bool overlay_open() const { return dialog_shown || audio_panel != 2 || page_state != 255; }
    // The library view draws the video's picture on the Now playing page alone.
    bool library_shows_picture() const;
    void close_menus() { menus.clear(); }

    // Player view input (answers with commands for the application, in order).
    std::vector<ui::UiCommand> handle_event(const UiEvent& event, int64_t now, const ui::ViewModel& view);
    // The library view's input.
    std::vector<ui::UiCommand> on_library_event(const UiEvent& event, int64_t now, const ui::ViewModel& view,
                                                const LibraryContext& lib = LibraryContext{empty_library()});

    // The menu stack: a level laid out at the origin; opening at a point (clamped into the
    // window) or centred above a control replaces the stack; a submenu opens from a row.
    OpenMenu layout_menu(std::vector<MenuItem> entries);
    void open_menu(std::vector<MenuItem> entries, float x, float y, std::optional<size_t> selected);
    void open_menu_at(std::vector<MenuItem> entries, const Rect& anchor);
    void open_submenu(size_t level, size_t row);
    void menu_key(const core::UiKey& key, std::vector<ui::UiCommand>& out);
    // A release over the pressed row of a level: runs its command or opens its submenu.
    void menu_row_released(size_t level, size_t row, std::vector<ui::UiCommand>& out);
    // The wheel over a level taller than the window; false when no level is under the pointer.
    bool menu_wheel(float delta);

    // The keyboard-shortcut page.
    void toggle_shortcuts_page();
    std::vector<ui::UiCommand> page_event(const UiEvent& event, int64_t now, const ui::ViewModel& view);
    void set_page_scroll(float value, bool tag_editing, bool can_quit);

    void open_player_menu(const ui::ViewModel& view);
    // The speed menu (region 4) or the audio-track and subtitles menu (region 5) at a control.
    void open_chrome_menu(uint8_t region_kind, const Rect& anchor, const ui::ViewModel& view);
    void open_playlist_popup(const ui::ViewModel& view);
    void open_audio_panel();

    // Drawing: the player view over the finished picture layer, and the whole-window frame.
    void draw_player(Canvas& canvas, const ui::ViewModel& view);
    void draw_frame(Canvas& canvas, const ui::ViewModel& view, const FrameInputs& inputs);
    // The page's box, when a library frame in which only the library changed since the last
    // one (the view, the interface and the backdrop as they were) leaves every pixel outside
    // it as it is: a wide window, no overlay open, the rail and the bar showing the same.
    std::optional<PixelBox> library_alone_box(const ui::ViewModel& view, const LibraryContext& ctx);
    // The pill-shaped Back button of the dialogs and the audio panel.
    void draw_back_button(Canvas& canvas, const Rect& rect, bool hovered);
    // The picture layer while the library view is shown: the visualizer's picture on the
    // Now playing and Visualizer pages, else the night glow.
    void update_backdrop(Canvas& layer, const ui::ViewModel& view, const BackdropPicture* visualizer);
    // The library view's frame starts as a copy of that layer; the glow is painted from its
    // cache instead, which reads a fraction of the memory the layer's pixels take, and part by
    // part as the frame's drawing reaches them (draw_frame leaves every pixel painted).
    void copy_backdrop(const Canvas& layer, Canvas& frame);
    // What lies over the visualizer on its page: fades, title, back pill, label, the card
    // while the animation rests, and the toolbar.
    void draw_visualizer_page(Canvas& canvas, const ui::ViewModel& view);
};

// The status toast over the bottom area whose top is base_y.
void draw_status_toast(Ui& ui, Canvas& canvas, float base_y, float scale, float window_width);

struct ToastLook {
    float opacity = 1;
    Rgba border;
    std::optional<uint8_t> icon;  // drawn in the border's colour before the text
};
// A toast's card: the text in at most 5 lines, ending 36 s below base_y (64 s when base_y is
// not above 0), centred across the window. Gives the card's top.
float draw_toast_card(Ui& ui, Canvas& canvas, float base_y, float scale, float window_width, std::string_view text,
                      const ToastLook& look);

}  // namespace kwz::ui
