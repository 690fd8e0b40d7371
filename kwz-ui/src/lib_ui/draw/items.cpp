// One item of a page: artist row, album card, track row, video row or poster card, queue
// entry, playlist row and playlist entry. An item whose target is gone draws nothing.
#include <algorithm>
#include <cmath>

#include "kwz-ui/src/lib_ui/draw/paint.h"
#include "kwz-ui/src/lib_ui/draw/track_row.h"
#include "kwz-ui/src/theming.h"

namespace kwz::ui {
namespace {

// Paints a single list item into the rectangle it is given. draw_row_item is the way in: it checks
// the position, turns hover, cursor and focus into RowFlags and picks the drawer for the item's
// kind. Each drawer then looks its record up again, because the layout holds ids and indexes that
// the library or queue may have outgrown. The album and queue drawers return true only while their
// playing bars move and reduced motion is off, track rows pass on the answer of draw_track_row,
// and artist, playlist and video items give false.
bool animated(const ui::ViewModel& view) {
    return view.state == ui::PlaybackState::Buffering || view.state == ui::PlaybackState::Playing;
}

// The item is optional, and an empty optional equals no id, so nothing is marked when the player
// holds no library item.
bool playing_id(const ui::ViewModel& view, uint32_t id) { return view.library_item == id; }

// Hover takes precedence over the cursor when both are on one row. The ring lies one unit outside
// the row with a radius one larger, so its corners stay concentric with the fill.
void common_chrome(Painter& p, const Rect& r, const RowFlags& f) {
    const float s = p.s;
    if (f.hovered || f.cursor)
        p.canvas.fill_round_rect(r, 10 * s, Paint::solid(color(f.hovered ? Slot::Ink700 : Slot::Ink800)), 1);
    if (f.focus_ring)
        p.canvas.stroke_round_rect({r.x - s, r.y - s, r.w + 2 * s, r.h + 2 * s}, 11 * s, 2 * s, color(Slot::FocusRing), 1);
}

// The watched part of a video, when it is neither just begun nor finished.
std::optional<float> resume_progress(const Painter& p, uint32_t video_id) {
    if (!p.in.resume_fractions) return std::nullopt;
    const auto it = p.in.resume_fractions->find(video_id);
    // The range test is negated as a whole so that a NaN fraction, which fails both comparisons,
    // is rejected as well. A fraction of 0.5 gives a bar; 0.003 and 0.996 give none.
    if (it == p.in.resume_fractions->end() || !(it->second > 0.005f && it->second < 0.995f)) return std::nullopt;
    return it->second;
}

// A resume bar: the faint track and the gradient fill of the watched part, at least 4 s wide.
void draw_resume_bar(Painter& p, const Rect& track, float track_alpha, float fraction) {
    const float s = p.s;
    p.canvas.fill_round_rect(track, 2 * s, Paint::solid(white_on_page().times(track_alpha)), 1);
    // On a track 70 wide a fraction of 0.02 would fill 1.4 units; the minimum turns that into a
    // visible 4.
    p.canvas.fill_round_rect({track.x, track.y, std::max(fraction * track.w, 4 * s), track.h}, 2 * s,
                             Paint::horizontal(color(Slot::Magenta500), color(Slot::Violet400)), 1);
}

void chevron(Painter& p, const Rect& r) {
    p.icon(17, r.x + r.w - 24 * p.s, r.y + r.h / 2, 18 * p.s, color(Slot::TextDisabled));
}

void draw_artist(Painter& p, const Rect& r, const RowFlags& f, uint64_t index) {
    const auto& artists = p.library().index.artists;
    // The index comes from the layout and may be past the end once the library has changed; the
    // row is then left blank.
    if (index >= artists.size()) return;
    const library::Artist& a = artists[index];
    const float s = p.s, cy = r.y + r.h / 2;
    common_chrome(p, r, f);
    draw_cover(p, {r.x + 12 * s, cy - 25 * s, 50 * s, 50 * s}, 25 * s, a.art, a.id, 1);
    // Text starts 78 units in, past the 12 margin, the 50 cover and a gap of 16. Taking off 120
    // leaves 42 on the right, where the chevron is centred 24 from the edge.
    p.text(face_medium, 16 * s, r.x + 78 * s, cy - 9 * s, p.elide(face_medium, 16 * s, a.name, r.w - 120 * s),
           color(Slot::TextStrong));
    p.text(face_regular, 12.5f * s, r.x + 78 * s, cy + 12 * s,
           format_count(a.albums.size(), "album", "albums") + " \u00b7 " + format_count(a.track_count, "track", "tracks"),
           color(Slot::TextDim));
    chevron(p, r);
}

// The units are mixed: play_x, play_y and side arrive already scaled, while icon is a plain size
// that is scaled here. The first rectangle need not be square, since video cards pass their
// poster.
void draw_card_highlight(Painter& p, const Rect& square, const RowFlags& f, float play_x, float play_y, float side,
                         float icon) {
    const float s = p.s;
    p.canvas.stroke_round_rect(square, 12 * s, 2 * s, f.focus_ring ? color(Slot::FocusRing) : color(Slot::Violet400).times(0.9f), 1);
    // Growing by 4 and moving back by 2 keeps the hovered button centred, so an album's button
    // goes from 44 to 48 without sliding under the pointer.
    const float b = side + (f.play_hovered ? 4 * s : 0);
    const float shift = f.play_hovered ? 2 * s : 0;
    const Rect button{play_x - shift, play_y - shift, b, b};
    p.canvas.draw_shadow(button, b / 2, 0, 16 * s, color(Slot::Magenta500), f.play_hovered ? 0.7f : 0.4f);
    p.canvas.fill_round_rect(button, b / 2, shimmer_paint(), 1);
    p.icon(0, button.x + b / 2 + 1.5f * s, button.y + b / 2, icon * s, color(Slot::White), 1, true);
}

bool draw_album(Painter& p, const Rect& r, const RowFlags& f, uint64_t index) {
    const auto& albums = p.library().index.albums;
    if (index >= albums.size()) return false;
    const library::Album& a = albums[index];
    const float s = p.s, w = r.w;
    // An album counts as playing when it contains the current track. This is a linear search
    // through its tracks for each card drawn.
    const bool playing = p.view.library_item && std::ranges::find(a.track_ids, *p.view.library_item) != a.track_ids.end();
    const bool lit = f.hovered || f.focus_ring;
    // The cursor alone enlarges the cover but adds no glow or play button; those need hover or the
    // focus ring. A cover 160 wide becomes 164 and starts 2 further left and up, while the text
    // below keeps its place.
    const float g = f.hovered || f.cursor ? 2 * s : 0;
    const Rect square{r.x - g, r.y - g, w + 2 * g, w + 2 * g};
    if (lit) p.canvas.draw_shadow(square, 14 * s, 0, 18 * s, color(Slot::Violet500), 0.45f);
    draw_cover(p, square, 12 * s, a.art, a.id, 1);
    if (lit) draw_card_highlight(p, square, f, r.x + w - 58 * s, r.y + w - 58 * s, 44 * s, 20);
    // The playing bars follow the title, so 22 units are held back for them before it is
    // shortened. They are placed from the measured width of the shortened text, not of the full
    // name.
    const std::string title = p.elide(face_medium, 14 * s, a.name, playing ? w - 22 * s : w);
    p.text(face_medium, 14 * s, r.x, r.y + w + 20 * s, title, color(playing ? Slot::Cyan400 : Slot::TextStrong));
    const bool animate = playing && animated(p.view);
    if (playing)
        draw_playing_bars(p, r.x + p.measure(face_medium, 14 * s, title) + 12 * s, r.y + w + 20 * s, 12 * s,
                          color(Slot::Cyan500), animate);
    std::string sub = a.artist;
    // A year of 0 or less is treated as unknown and left out.
    if (a.year > 0) sub += " \u00b7 " + std::to_string(a.year);
    p.text(face_regular, 12.5f * s, r.x, r.y + w + 40 * s, p.elide(face_regular, 12.5f * s, sub, w), color(Slot::TextDim));
    return animate && !p.ui.reduce_motion;
}

bool draw_track(Painter& p, const RowLayout& layout, uint64_t n, const Rect& r, const RowFlags& f, uint32_t id) {
    const library::Library& lib = p.library();
    const library::Track* t = lib.track(id);
    if (!t) return false;
    const bool album_page = p.ui.detail.is(DetailKind::Album);
    bool various = false;
    // On an album page the artist column would repeat the header, so it is shown only when the
    // album's artist is exactly "Various Artists". The lookup can fail, and the column then stays
    // hidden.
    if (album_page)
        if (const library::Album* a = lib.index.album(p.ui.detail.id)) various = a->artist == "Various Artists";
    TrackRowView v;
    v.number = track_row_number(p.ui, layout, n, *t);
    v.extra = track_row_extra_text(p.ui, layout, n, id, lib);
    v.title = std::string(t->display_title());
    if (!t->artist.empty()) v.artist = t->artist;
    if (!t->album.empty()) v.album = t->album;
    v.art = t->art;
    v.duration = t->duration;
    v.seed = id;
    v.now_playing = playing_id(p.view, id);
    v.animate = animated(p.view);
    v.show_cover = v.not_album_page = !album_page;
    v.show_artist = !album_page || various;
    v.favourite = lib.is_favorite(id) ? 1 : 0;
    return draw_track_row(p, r, v, f);
}

// A list row and a poster card share the lookups and the info line, then part at
// layout.video_list. A playing video is marked by its title colour alone, without bars, so both
// paths return false.
bool draw_video(Painter& p, const RowLayout& layout, uint64_t n, const Rect& r, const RowFlags& f, uint32_t id) {
    const library::Library& lib = p.library();
    const library::VideoEntry* v = lib.video(id);
    if (!v) return false;
    const float s = p.s;
    const bool playing = playing_id(p.view, id);
    const std::string title(v->display_title());
    const bool favourite = lib.is_favorite(id);
    // In the list the cursor is enough to reveal the heart. The card passes lit instead, which
    // leaves the cursor out.
    const bool shown = f.cursor || f.hovered || f.focus_ring;
    const bool heart_hovered = p.ui.hover.eq(HoverTarget{16, n});
    const std::optional<std::string> extra = track_row_extra_text(p.ui, layout, n, id, lib);
    std::string info = video_info_line(*v);
    if (extra) info = info.empty() ? *extra : info + " \u00b7 " + *extra;
    const std::optional<float> progress = resume_progress(p, id);
    if (layout.video_list) {
        const float cy = r.y + r.h / 2;
        common_chrome(p, r, f);
        // The poster takes the row height less 8 above and below, at 16:9. A row 70 high gives a
        // picture 54 high and 96 wide.
        const float th = r.h - 16 * s, tw = 16 * th / 9;
        draw_poster(p, {r.x + 12 * s, r.y + 8 * s, tw, th}, 8 * s, v->poster, id);
        const std::string d = format_duration(v->duration);
        // The duration is right-aligned by measuring it first: it ends 52 units from the edge,
        // just before the heart at 44. Its left edge then bounds the resume bar and the text, so
        // it has to be known before either is placed.
        const float dl = r.x + r.w - 52 * s - p.measure(face_mono, 12 * s, d);
        p.text(face_mono, 12 * s, dl, cy, d, color(Slot::TextDim));
        const float tx = r.x + 12 * s + tw + 16 * s;
        float t = dl - 24 * s - tx;
        if (progress) {
            draw_resume_bar(p, {dl - 100 * s, cy - 2 * s, 70 * s, 4 * s}, 0.18f, *progress);
            t -= 90 * s;
        }
        // A narrow row can make the remaining width tiny or negative, so the text is given at
        // least 40 units.
        const float room = std::max(t, 40 * s);
        p.text(face_medium, 15 * s, tx, cy - 9 * s, p.elide(face_medium, 15 * s, title, room),
               color(playing ? Slot::Cyan400 : Slot::TextStrong));
        p.text(face_regular, 12.5f * s, tx, cy + 11 * s, p.elide(face_regular, 12.5f * s, info, room), color(Slot::TextDim));
        draw_heart_toggle(p, {r.x + r.w - 44 * s, cy - 14 * s, 28 * s, 28 * s}, favourite, shown, heart_hovered);
        return false;
    }
    const float w = r.w, ph = w * 9 / 16;
    const bool lit = f.hovered || f.focus_ring;
    const float g = f.hovered || f.cursor ? 2 * s : 0;
    const Rect poster{r.x - g, r.y - g, w + 2 * g, ph + 2 * g};
    if (lit) p.canvas.draw_shadow(poster, 14 * s, 0, 18 * s, color(Slot::Violet500), 0.45f);
    draw_poster(p, poster, 12 * s, v->poster, id);
    const std::string d = format_duration(v->duration);
    const float dw = p.measure(face_mono, 11 * s, d);
    // A resume bar lifts the badge by 4. Its bottom is then 12 above the poster's lower edge and
    // clears the bar, which starts at 10; without a bar the badge sits 8 above the edge.
    const Rect badge{r.x + w - 18 * s - dw, r.y + ph - (progress ? 32 : 28) * s, dw + 12 * s, 20 * s};
    p.canvas.fill_round_rect(badge, 6 * s, Paint::solid(color(Slot::Ink900).times(0.78f)), 1);
    p.text(face_mono, 11 * s, badge.x + 6 * s, badge.y + 10 * s, d, color(Slot::TextStrong));
    if (progress) draw_resume_bar(p, {r.x + 8 * s, r.y + ph - 10 * s, w - 16 * s, 4 * s}, 0.28f, *progress);
    if (lit) draw_card_highlight(p, poster, f, r.x + w / 2 - 24 * s, r.y + ph / 2 - 24 * s, 48 * s, 22);
    const Rect heart{r.x + w - 36 * s, r.y + 8 * s, 28 * s, 28 * s};
    // The dark disc keeps the heart readable over the poster, and is drawn under the same
    // conditions that call for a heart: a lit card or a favourite.
    if (lit || favourite) p.canvas.fill_round_rect(heart, 14 * s, Paint::solid(color(Slot::Ink900).times(0.62f)), 1);
    draw_heart_toggle(p, heart, favourite, lit, heart_hovered);
    p.text(face_medium, 14 * s, r.x, r.y + ph + 20 * s, p.elide(face_medium, 14 * s, title, w),
           color(playing ? Slot::Cyan400 : Slot::TextStrong));
    p.text(face_regular, 12.5f * s, r.x, r.y + ph + 40 * s, p.elide(face_regular, 12.5f * s, info, w), color(Slot::TextDim));
    return false;
}

bool draw_queue_entry(Painter& p, const Rect& r, const RowFlags& f, uint32_t entry_id, uint64_t row) {
    // The lookup takes the entry id together with the row the layout remembered. From here on the
    // place it returns is used for both the contents and the printed number, not the remembered
    // row.
    const auto place = p.view.queue_rows->find(entry_id, row);
    if (!place) return false;
    const ui::QueueRow q = p.view.queue_rows->row(*place);
    const bool current = p.view.current_entry == entry_id;
    const float s = p.s, cy = r.y + r.h / 2;
    common_chrome(p, r, f);
    if (current) accent_bar(p, r.x, cy);
    draw_cover(p, {r.x + 50 * s, cy - 21 * s, 42 * s, 42 * s}, 8 * s, q.art, entry_id, 1);
    bool animate = false;
    // The left slot holds one thing at a time: bars for the current entry, else a play icon under
    // the pointer, else the position counted from 1. The current entry keeps its bars even when
    // hovered.
    if (current) {
        animate = animated(p.view);
        draw_playing_bars(p, r.x + 24 * s, cy, 14 * s, color(Slot::Cyan500), animate);
    } else if (f.play_hovered) {
        p.icon(0, r.x + 24 * s, cy, 16 * s, white_on_page(), 1, true);
    } else {
        p.text_centred(face_mono, 12 * s, r.x + 24 * s, cy, std::to_string(*place + 1), color(Slot::TextDim));
    }
    const float room = r.w - 184 * s;
    p.text(face_medium, 14.5f * s, r.x + 106 * s, q.subtitle.empty() ? cy : cy - 8 * s,
           p.elide(face_medium, 14.5f * s, q.title, room), color(current ? Slot::Cyan400 : Slot::TextBody));
    if (!q.subtitle.empty())
        p.text(face_regular, 12.5f * s, r.x + 106 * s, cy + 11 * s, p.elide(face_regular, 12.5f * s, q.subtitle, room),
               color(Slot::TextDim));
    p.text_right(face_mono, 12 * s, r.x + r.w - 16 * s, cy, format_duration(q.duration), color(Slot::TextDim));
    // Favourites are kept by library id, so an entry without one gets no heart.
    if (q.library_item)
        draw_heart_toggle(p, {r.x + r.w - 98 * s, cy - 14 * s, 28 * s, 28 * s}, p.library().is_favorite(*q.library_item),
                          f.cursor || f.hovered || f.focus_ring, p.ui.hover.eq(HoverTarget{16, f.index}));
    return animate && !p.ui.reduce_motion;
}

void draw_playlist(Painter& p, const Rect& r, const RowFlags& f, uint32_t id) {
    const library::Playlist* pl = p.in.library.playlist(id);
    if (!pl) return;
    const library::Library& lib = p.library();
    const float s = p.s, cy = r.y + r.h / 2;
    common_chrome(p, r, f);
    const auto [art, total, missing] = playlist_totals(*pl, lib);
    draw_cover(p, {r.x + 12 * s, cy - 25 * s, 50 * s, 50 * s}, 10 * s, art, id, 1);
    p.text(face_medium, 16 * s, r.x + 78 * s, cy - 9 * s, p.elide(face_medium, 16 * s, pl->name, r.w - 120 * s),
           color(Slot::TextStrong));
    std::string sub = count_and_length(pl->entries.size(), "track", "tracks", total);
    // The separator joins the grey text before it is measured, so that the missing count, drawn
    // apart in the warning colour, begins right after it.
    if (missing > 0) sub += " \u00b7 ";
    p.text(face_regular, 12.5f * s, r.x + 78 * s, cy + 12 * s, sub, color(Slot::TextDim));
    if (missing > 0)
        p.text(face_regular, 12.5f * s, r.x + 78 * s + p.measure(face_regular, 12.5f * s, sub), cy + 12 * s,
               std::to_string(missing) + " missing", color(Slot::Warning));
    chevron(p, r);
}

// The flags are taken by value because a missing entry clears one of them before drawing.
bool draw_playlist_entry(Painter& p, const Rect& r, RowFlags f, const RowItem& item) {
    const library::Playlist* pl = p.in.library.playlist(item.id);
    if (!pl || item.index >= pl->entries.size()) return false;
    const library::PlaylistEntry& e = pl->entries[item.index];
    const library::Library& lib = p.library();
    TrackRowView v;
    v.number = std::to_string(item.index + 1);
    v.show_cover = v.show_artist = v.not_album_page = true;
    // An entry can lack a track id or hold one the library no longer has. Both cases fall through
    // to the missing row below.
    if (const library::Track* t = e.track ? lib.track(*e.track) : nullptr) {
        v.title = std::string(t->display_title());
        if (!t->artist.empty()) v.artist = t->artist;
        if (!t->album.empty()) v.album = t->album;
        v.art = t->art;
        v.duration = t->duration;
        v.seed = t->id;
        v.now_playing = playing_id(p.view, t->id);
        v.animate = animated(p.view);
        v.favourite = lib.is_favorite(t->id) ? 1 : 0;
        return draw_track_row(p, r, v, f);
    }
    // A missing row is built from what the playlist itself stored: its title if there is a
    // non-empty one, otherwise the file name from the path.
    v.title = e.title && !e.title->empty() ? *e.title : std::string(library::path_file_name(e.path));
    v.artist = "Missing: not in the library";
    v.album = e.path;
    // Despite its name, secs holds the stored duration times a million: 3.5 becomes 3500000.
    const double secs = e.duration.value_or(0) * 1e6;
    // Converting a double outside the int64_t range is undefined, so the value is clamped just
    // inside it first. Clamping lets NaN through, hence the separate test that gives 0.
    v.duration = std::isnan(secs) ? 0 : int64_t(std::clamp(secs, -9.2e18, 9.2e18));
    v.missing = true;
    // Tracks use 0 and 1 here; 2 is the third state, for an entry that has no library item to mark
    // as favourite.
    v.favourite = 2;
    v.seed = item.id;
    // There is no track to start, so the row must not react as if its play control were under the
    // pointer.
    f.play_hovered = false;
    return draw_track_row(p, r, v, f);
}

}  // namespace

// An album page prefers the track's own number, where 0 means none. Otherwise rows count from 1
// after any items ahead of the tracks: with first_track 3, item 5 is number 3. The subtraction is
// unsigned, so n must not be below first_track.
std::string track_row_number(const Ui& ui, const RowLayout& layout, uint64_t n, const library::Track& track) {
    if (ui.detail.is(DetailKind::Album) && track.track_no != 0) return std::to_string(track.track_no);
    return std::to_string(n - layout.first_track + 1);
}

bool draw_row_item(Painter& p, const RowLayout& layout, uint64_t n, const Rect& r) {
    // This check must come before layout.item(n), since the caller's position may be past the end.
    if (n >= layout.item_count()) return false;
    const RowItem item = layout.item(n);
    const HoverTarget& hover = p.ui.hover;
    RowFlags f;
    f.index = n;
    // Kind 15 is the play control within an item and kind 14 the rest of it, so pointing at the
    // control also keeps the row hovered.
    f.hovered = (hover.kind == 14 || hover.kind == 15) && hover.first == n;
    f.play_hovered = hover.kind == 15 && hover.first == n;
    f.cursor = p.ui.cursor == n;
    // The ring needs the list to hold focus and the keyboard to be in use; otherwise the cursor
    // shows through the row's fill or the card's growth alone.
    f.focus_ring = f.cursor && p.ui.focus_area == uint8_t(LibraryFocus::List) && p.ui.keyboard_mode;
    switch (item.kind) {
    case ItemKind::Artist: draw_artist(p, r, f, item.index); return false;
    case ItemKind::Album: return draw_album(p, r, f, item.index);
    case ItemKind::Track: return draw_track(p, layout, n, r, f, item.id);
    case ItemKind::Video: return draw_video(p, layout, n, r, f, item.id);
    case ItemKind::QueueEntry: return draw_queue_entry(p, r, f, item.id, item.index);
    case ItemKind::Playlist: draw_playlist(p, r, f, item.id); return false;
    case ItemKind::PlaylistEntry: return draw_playlist_entry(p, r, f, item);
    }
    return false;
}

}  // namespace kwz::ui
