#pragma once
// The painters of the library view. Each draws from the interface record, the view model and
// the frame's inputs, immediately, and changes nothing but the lists of drawn regions.
#include <algorithm>
#include <optional>
#include <ranges>
#include <string>
#include <vector>

#include "kwz-ui/src/ui.h"

namespace kwz::ui {

// One frame's drawing context.
struct Painter {
    Ui& ui;
    Canvas& canvas;
    const ui::ViewModel& view;
    const FrameInputs& in;
    float s;

    void text(uint8_t face, float size, float x, float line_y, std::string_view t, Rgba colour, float opacity = 1,
              float spacing = 0);
    // Centred at x, or ending at x.
    void text_centred(uint8_t face, float size, float x, float line_y, std::string_view t, Rgba colour, float spacing = 0);
    void text_right(uint8_t face, float size, float x, float line_y, std::string_view t, Rgba colour);
    float measure(uint8_t face, float size, std::string_view t, float spacing = 0);
    std::string elide(uint8_t face, float size, std::string_view t, float width);
    void icon(uint8_t index, float cx, float cy, float size, Rgba colour, float opacity = 1, bool filled = false);
    const library::Library& library() const { return in.library.library; }
};

// The maker's addresses the About page shows and its buttons open.
namespace about_links {
inline constexpr std::string_view site = "quillmere.example", social = "@kaitowren@social.example";
}

// Whether the Now playing page itself is drawn: its page without a detail, except on the home
// screen, which shows the empty library's rows.
bool now_playing_shown(const Ui& ui);
// A caret being typed at shows for the first 0.53 s of every 1.06 s.
bool caret_shown(int64_t now);

// Texts of lengths and counts.
std::string format_duration(int64_t us);
std::string format_total_length(int64_t us);
std::string format_count(uint64_t n, std::string_view singular, std::string_view plural);
// "3 tracks \u00b7 12 min"; the count alone when the total is nothing.
std::string count_and_length(uint64_t n, std::string_view singular, std::string_view plural, int64_t total_us);
std::string video_info_line(const library::VideoEntry& video);
// An album detail header's line: artist, the year and genre its tracks share, count, length.
std::string album_subtitle(const library::Album& album);

// Shared pieces.
void draw_round_button(Painter& p, const PageButton& button, bool hovered, bool pressed);
// A page button with hover kind 18 and its action: drawn and recorded in `regions`.
void draw_action_button(Painter& p, const PageButton& button, std::vector<PageButton>& regions);
// The picture under the key as the tiles draw it; a missing one is asked for (and drawn as the
// placeholder).
std::shared_ptr<const library::DrawableThumbnail> cached_picture(Ui& ui, const library::Library& lib, uint64_t art);
void draw_cover(Painter& p, const Rect& r, float radius, uint64_t art, uint32_t seed, float opacity);
void draw_poster(Painter& p, const Rect& r, float radius, uint64_t art, uint32_t seed);
void draw_heart_toggle(Painter& p, const Rect& r, bool favourite, bool shown, bool hovered);
// Three bars standing on y + size / 2, moving in 130 ms steps when animated.
void draw_playing_bars(Painter& p, float cx, float cy, float size, Rgba colour, bool animate);
// The product's logo, premultiplied RGBA of side 64 or 192.
std::span<const uint8_t> logo_picture(uint32_t side);
void draw_logo(Painter& p, const Rect& square);

// The parts of the frame.
void draw_side_rail(Painter& p, const LibraryGeometry& g);
// An icon-only rail entry's icon: 20 s, smaller in the shorter entries of a short rail.
inline float rail_icon_size(float entry_height, float s) { return std::min(20 * s, entry_height - 2 * s); }
// The baseline of the rail's "FOLDERS" heading; `job` says a job's status is shown.
float folders_heading_baseline(const LibraryGeometry& g, float scale, bool job);
// The header's title and its summary line (empty when it has none).
struct HeaderTitles {
    std::string title, subtitle;
};
HeaderTitles page_header_titles(const Painter& p);
void draw_page_header(Painter& p, const LibraryGeometry& g);
void draw_column_heads(Painter& p, const LibraryGeometry& g);
// The number column of track row n: the tag's track number on an album page, else the row's
// place among the page's track rows (a search's artists and albums above them not counted).
std::string track_row_number(const Ui& ui, const RowLayout& layout, uint64_t n, const library::Track& track);
// Item n of the layout into its screen rectangle; true when it animates.
bool draw_row_item(Painter& p, const RowLayout& layout, uint64_t n, const Rect& r);
void draw_page_rows(Painter& p, const LibraryGeometry& g, const RowLayout& layout);
std::vector<PageButton> draw_about_page(Painter* p, Ui& ui, const Rect& row, const ui::ViewModel& view);
void draw_now_playing(Painter& p, const LibraryGeometry& g);
void draw_bottom_bar(Painter& p, const LibraryGeometry& g);
// The modal cards over the library: the playlist-name prompt, and the tag form (which
// rewrites the interface's form report first).
void draw_name_prompt(Painter& p);
void draw_tag_form_card(Painter& p);

// The detail header's buttons for an album or artist (kind 0, 1) or a playlist (kind 2).
std::vector<PageButton> page_actions(Ui& ui, const Rect& header, uint32_t detail_kind);
// The two buttons under an empty library's explanation.
std::vector<PageButton> empty_state_buttons(Ui& ui, const Rect& message);

struct NowPlayingLayout {
    std::vector<Rect> up_next;
    Rect cover;
    bool empty = false;
    Rect button;
    std::optional<Rect> heart;
    float text_x = 0, text_width = 0;
};
NowPlayingLayout now_playing_layout(float s, const LibraryGeometry& g, const ui::ViewModel& view);
// The queue places after the current one (from the first when none is current), at most 5.
std::ranges::iota_view<size_t, size_t> up_next_entries(const ui::ViewModel& view);

}  // namespace kwz::ui
