/*
 * Turns a page's key and the library into a flat stack of runs, then answers questions about rows,
 * items and rectangles from those runs by arithmetic. `build` picks one page builder, which pushes
 * headings, messages and items into a `GridLayout`; that class keeps the running y and the row and
 * item numbers, and `finish` hands the layout over. The lookups search the runs by bisection, so
 * they rely on runs being in order with running totals that do not fall. Card sizes come from
 * `GridMeasures`, shared by the builder and hit testing so that both agree. The day helpers at the
 * end group and label the plays of the History page.
 */
#include "kwz-ui/src/lib_ui/rows/layout.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <limits>

#include "kwz-ui/src/view.h"
#include "kwz-ui/src/text.h"
#include "kwz-ui/src/queue_rows.h"

namespace kwz::ui {
namespace {

// Caps on the rows drawn per section. The section headings still show the full number: 14 artists
// found give "Artists (14)" over 6 rows.
constexpr size_t search_artist_rows = 6, search_track_rows = 200, search_video_rows = 50;

std::string counted(std::string_view label, size_t n) { return std::string(label) + " (" + std::to_string(n) + ")"; }

// Appends rows at a running y; items are numbered in the order they are added. Items that
// continue the run before them (same kind, source and height, next in their source) join it.
class GridLayout {
public:
    // `clear` empties the recycled lists but keeps their capacity, which is the point of
    // recycling. What is not reset here, the key, the content height and the first track, is
    // overwritten in `finish`.
    GridLayout(const GridMeasures& grid, float scale, bool video_list, RowLayout recycled)
        : grid_(grid), s_(scale), out_(std::move(recycled)) {
        out_.runs.clear();
        out_.texts.clear();
        out_.ids.clear();
        out_.positions.clear();
        out_.history.clear();
        out_.queue.reset();
        out_.video_list = video_list;
        out_.grid = grid;
    }

    // `height` is already scaled here, while the methods with a `logical` parameter multiply by
    // `s_` themselves. The run keeps its default of one row and `per_row` 0, which marks it as
    // holding no items.
    void push_row(RowContent content, float height) {
        RowRun run{.content = content, .y = y_, .height = height};
        place(run);
    }
    void detail_header() { push_row(row::DetailHeader{}, 252 * s_); }
    void spacer(float logical) { push_row(row::Spacer{}, logical * s_); }
    void heading(std::string text, float logical) { push_row(row::Heading{add_text(std::move(text))}, logical * s_); }
    void message(std::string title, std::string subtitle, float logical) {
        const uint32_t t = add_text(std::move(title));
        push_row(row::Message{t, add_text(std::move(subtitle))}, logical * s_);
    }

    // `n` items, each in its own list row.
    void push_list(ItemKind kind, ItemSource source, uint32_t id, uint64_t base, uint64_t n, float logical) {
        push_items(kind, source, id, base, n, 1, logical * s_);
    }
    void push_track(uint32_t id) { push_tracks(std::span(&id, 1)); }
    // The tracks, last first when `reversed`.
    void push_tracks(std::span<const uint32_t> tracks, bool reversed = false) {
        // The base is taken before the insert, as it is the place of the first new id. Calls in a
        // row therefore continue each other and join: tracks 7 and 8 pushed one by one get bases 0
        // and 1 and end up as one run of two items.
        const uint64_t base = out_.ids.size();
        if (reversed) out_.ids.insert(out_.ids.end(), tracks.rbegin(), tracks.rend());
        else out_.ids.insert(out_.ids.end(), tracks.begin(), tracks.end());
        push_list(ItemKind::Track, ItemSource::Ids, 0, base, tracks.size(), 48);
    }
    void push_albums(std::span<const size_t> albums) {
        const uint64_t base = out_.positions.size();
        out_.positions.insert(out_.positions.end(), albums.begin(), albums.end());
        // The row is higher than the card by the gap of 20 below it; `rect_of` and `item_at` use
        // the card's own height, so that gap is not clickable.
        push_items(ItemKind::Album, ItemSource::Positions, 0, base, albums.size(), grid_.albums_per_row,
                   grid_.album_height + 20 * s_);
    }
    // The first `n` albums in index order. Nothing is stored per album, since an item's index is
    // its own number in the run.
    void push_count(size_t n) {
        push_items(ItemKind::Album, ItemSource::Count, 0, 0, n, grid_.albums_per_row, grid_.album_height + 20 * s_);
    }
    void push_ids(std::span<const uint32_t> videos) {
        // The same ids serve both looks; `video_list` decides between rows of 64 and posters.
        // `rect_of` and `is_list_row` read the same flag, so it must not change between the build
        // and the lookups.
        const uint64_t base = add_ids(videos);
        if (out_.video_list) push_list(ItemKind::Video, ItemSource::Ids, 0, base, videos.size(), 64);
        else push_items(ItemKind::Video, ItemSource::Ids, 0, base, videos.size(), grid_.posters_per_row,
                        grid_.poster_height + 20 * s_);
    }
    void push_video_rows(std::span<const uint32_t> videos) {
        const uint64_t base = add_ids(videos);
        push_list(ItemKind::Video, ItemSource::Ids, 0, base, videos.size(), 64);
    }
    void push_queue(std::shared_ptr<const QueueRows> queue) {
        // The size is read before the pointer is moved away. `queue` must not be null.
        const size_t n = queue->size();
        out_.queue = std::move(queue);
        push_list(ItemKind::QueueEntry, ItemSource::Queue, 0, 0, n, 58);
    }
    void push_positions(ItemKind kind, std::span<const size_t> positions, float logical) {
        const uint64_t base = out_.positions.size();
        out_.positions.insert(out_.positions.end(), positions.begin(), positions.end());
        push_list(kind, ItemSource::Positions, 0, base, positions.size(), logical);
    }
    void push_playlists(std::span<const library::Playlist> playlists) {
        const uint64_t base = out_.positions.size();
        // Playlist ids are stored in `positions`, not `ids`, so that they are not mistaken for
        // track or video ids; `item` narrows them back to 32 bits.
        for (const library::Playlist& p : playlists) out_.positions.push_back(p.id);
        push_list(ItemKind::Playlist, ItemSource::Owners, 0, base, playlists.size(), 68);
    }
    // Lists an id without making a row for it.
    void add_id(uint32_t id) { out_.ids.push_back(id); }
    // The play of the next id not yet noted; ids before it without a play get none.
    void note_history(const HistoryDetail& detail) {
        // `history` runs parallel to `ids`, so the caller must add the ids in the order their
        // plays were noted. Plays may be noted ahead of their ids, as `build_history` does for a
        // whole day: three plays noted at 10 ids fill places 10 to 12, and the three ids pushed
        // next land there.
        if (out_.history.size() < out_.ids.size()) out_.history.resize(out_.ids.size());
        out_.history.push_back(detail);
    }

    // Ends the page with a margin and moves the layout out, so the builder must not be used
    // afterwards.
    RowLayout finish(const LayoutKey& key) {
        spacer(24);
        out_.key = key;
        out_.content_height = float(y_);
        // The item count is tested as well as the kind because `Track` is the default kind, which
        // headings and spacers carry too.
        const auto tracks = std::ranges::find_if(
            out_.runs, [](const RowRun& r) { return r.items > 0 && r.kind == ItemKind::Track; });
        out_.first_track = tracks == out_.runs.end() ? 0 : tracks->first_item;
        return std::move(out_);
    }

private:
    uint32_t add_text(std::string text) {
        out_.texts.push_back(std::move(text));
        return uint32_t(out_.texts.size() - 1);
    }
    uint64_t add_ids(std::span<const uint32_t> ids) {
        const uint64_t base = out_.ids.size();
        out_.ids.insert(out_.ids.end(), ids.begin(), ids.end());
        return base;
    }
    // Adds `n` items, extending the last run where it can. `per_row` must be at least 1, as it
    // divides; `GridMeasures::of` sees to that for cards.
    void push_items(ItemKind kind, ItemSource source, uint32_t id, uint64_t base, uint64_t n, uint64_t per_row,
                    float height) {
        // An empty run would have no rows, and `row_below` counts on at least one. It also lets
        // pages show their empty message and then push their list without a branch.
        if (n == 0) return;
        if (!out_.runs.empty()) {
            RowRun& last = out_.runs.back();
            // A list continues; a grid only when its last row is full.
            const bool joins = last.per_row == per_row && last.kind == kind && last.source == source &&
                               last.id == id && last.height == height && last.base + last.items == base &&
                               last.items % per_row == 0;
            if (joins) {
                // Rounded up: 12 items at 5 to a row take 3 rows. That run cannot be joined, since
                // 12 % 5 is not 0; one of 10 items could, and its added rows then start on a fresh
                // line.
                const uint64_t rows = (n + per_row - 1) / per_row;
                last.items += n;
                last.rows += rows;
                y_ += double(height) * double(rows);
                return;
            }
        }
        RowRun run{.content = row::Items{}, .y = y_, .height = height, .rows = (n + per_row - 1) / per_row,
                   .items = n, .per_row = per_row, .base = base, .id = id, .kind = kind, .source = source};
        place(run);
    }
    // Numbers the run from the totals of the one before it and moves y to its bottom. A heading
    // adds a row but no items, so the run after it starts at the same item number as the heading.
    void place(RowRun& run) {
        if (!out_.runs.empty()) {
            const RowRun& last = out_.runs.back();
            run.first_row = last.first_row + last.rows;
            run.first_item = last.first_item + last.items;
        }
        y_ = run.bottom();
        out_.runs.push_back(run);
    }

    GridMeasures grid_;
    float s_;
    // Kept as a double because rows add up: 100,000 rows of 48 reach 4,800,000, where a float can
    // only step by 0.5.
    double y_ = 0;
    RowLayout out_;
};

void build_album(GridLayout& g, const library::Library& lib, uint32_t id) {
    const library::Album* album = lib.index.album(id);
    if (!album) {
        g.message("That album is gone.", "Rescan the folder, or go back.", 260);
        return;
    }
    g.detail_header();
    // Starts empty so that the first track of an album with several discs gets its heading too.
    // Discs 1, 1, 2 give "Disc 1" over two tracks and "Disc 2" over one.
    std::optional<uint16_t> disc;
    for (const uint32_t track_id : album->track_ids) {
        const library::Track* track = lib.track(track_id);
        // A track that is not found, or has no disc number, counts as disc 1.
        const uint16_t this_disc = track && track->disc_no != 0 ? track->disc_no : 1;
        if (album->discs > 1 && disc != this_disc) g.heading("Disc " + std::to_string(this_disc), 40);
        disc = this_disc;
        // Tracks of one disc join into a single run; a disc heading between them starts a new one.
        g.push_track(track_id);
    }
}

void build_artist(GridLayout& g, const library::Library& lib, uint32_t id) {
    const library::Artist* artist = lib.index.artist(id);
    if (!artist) {
        g.message("That artist is gone.", "Rescan the folder, or go back.", 260);
        return;
    }
    g.detail_header();
    g.heading(counted("Albums", artist->albums.size()), 44);
    g.push_albums(artist->albums);
}

void build_playlist(GridLayout& g, const library::Playlist* playlist) {
    if (!playlist) {
        g.message("That playlist is gone.", "Go back.", 260);
        return;
    }
    g.detail_header();
    if (playlist->entries.empty()) g.message("This playlist is empty.", "Right-click an album or a track and add it here.", 180);
    // The items are the entries themselves, so an entry without a track keeps its row. `ids` gets
    // the tracks that exist: entries with tracks 4, none and 9 make three items but the ids 4 and
    // 9, so a place in `ids` is not an entry number here.
    g.push_list(ItemKind::PlaylistEntry, ItemSource::Count, playlist->id, 0, playlist->entries.size(), 48);
    for (const library::PlaylistEntry& e : playlist->entries)
        if (e.track) g.add_id(*e.track);
}

void build_history(GridLayout& g, const library::Library& lib) {
    bool any = false;
    // Declared outside the loops so that its memory is reused from day to day.
    std::vector<uint32_t> day_ids;
    for (const bool videos : {false, true}) {
        const std::vector<library::HistoryRow>& plays = lib.history_rows(videos);
        const size_t n = library::listed_plays(plays);
        if (n == 0) continue;
        any = true;
        g.heading(std::string(videos ? "Videos (" : "Music (") + std::to_string(n) + (n == 1 ? " play)" : " plays)"), 44);
        const auto day_of = [&](const library::HistoryRow& play) {
            return history_day(play.started, lib.now_secs, lib.day_offset_secs);
        };
        // A day's plays go in as one run of rows under its heading.
        for (auto play = plays.begin(); play != plays.end();) {
            // Plays without an id are skipped before the heading is made, so no day heading stands
            // over an empty list.
            if (!play->id) {
                ++play;
                continue;
            }
            const int64_t day = day_of(*play);
            g.heading(history_day_label(play->started, lib.now_secs, lib.day_offset_secs), 32);
            day_ids.clear();
            // Takes in plays until the day changes. Plays without an id are stepped over here too,
            // whatever their day, so they do not split a day in two.
            for (; play != plays.end() && (!play->id || day_of(*play) == day); ++play) {
                if (!play->id) continue;
                // Noted before the day's ids are pushed below, in the same order, which is what
                // keeps `history` and `ids` in step.
                g.note_history({play->seq, play->started, play->play_count});
                day_ids.push_back(*play->id);
            }
            if (videos) g.push_video_rows(day_ids);
            else g.push_tracks(day_ids);
        }
    }
    if (!any)
        g.message("Nothing played yet.",
                  "Songs and videos you play land here, newest first, once you have listened for half a minute.", 300);
}

void build_search(GridLayout& g, const library::Library& lib, const LayoutKey& key, const GridMeasures& grid) {
    const std::string query = trimmed(key.search_text);
    if (query.empty()) {
        g.message("Search your library.", "Type an artist, an album or a track. Accents and case do not matter.", 260);
        return;
    }
    const library::SearchResults found = lib.search(query);
    if (found.artists.empty() && found.albums.empty() && found.videos.empty() && found.tracks.empty())
        g.message("Nothing found.", "Try fewer words.", 260);
    if (!found.artists.empty()) {
        g.heading(counted("Artists", found.artists.size()), 44);
        g.push_positions(ItemKind::Artist, std::span(found.artists).first(std::min(found.artists.size(), search_artist_rows)), 68);
    }
    if (!found.albums.empty()) {
        g.heading(counted("Albums", found.albums.size()), 44);
        // Two full rows of cards: at 5 to a row, up to 10 albums.
        const size_t limit = std::min<size_t>(found.albums.size(), 2 * grid.albums_per_row);
        g.push_albums(std::span(found.albums).first(limit));
    }
    if (!found.videos.empty()) {
        g.heading(counted("Videos", found.videos.size()), 44);
        // In list look the cap is a fixed number of rows, with posters two full rows.
        const size_t limit = key.video_list ? search_video_rows : 2 * grid.posters_per_row;
        g.push_ids(std::span(found.videos).first(std::min(found.videos.size(), limit)));
    }
    if (!found.tracks.empty()) {
        g.heading(counted("Tracks", found.tracks.size()), 44);
        g.push_tracks(std::span(found.tracks).first(std::min(found.tracks.size(), search_track_rows)));
    }
}

void build_page(GridLayout& g, const LayoutKey& key, const LibraryContext& ctx, std::shared_ptr<const QueueRows> queue,
                const GridMeasures& grid, float s) {
    const library::Library& lib = ctx.library;
    const bool has_tracks = !lib.index.listing.empty();
    const std::string_view add_folder = "Add a folder to build your library.";
    switch (key.page) {
    case page::albums:
        if (!lib.index.albums.empty()) {
            g.spacer(8);
            g.push_count(lib.index.albums.size());
        } else {
            g.message(has_tracks ? "Nothing to show." : "Your music goes here.",
                      "Add a folder to build your library. Everything stays on this device.", 300);
        }
        break;
    case page::artists:
        if (lib.index.artists.empty()) g.message("No artists yet.", std::string(add_folder), 300);
        g.push_list(ItemKind::Artist, ItemSource::Count, 0, 0, lib.index.artists.size(), 68);
        break;
    case page::tracks:
        // The sorts before `Plays` walk a kept order, backwards when descending. The others depend
        // on plays, and `page_layout` uses the same boundary to decide whether a new play rebuilds
        // this page, so the two must stay in agreement.
        if (!has_tracks) g.message("No tracks yet.", std::string(add_folder), 300);
        // The kept order read in place: a copy of 100,000 ids in fresh memory costs the frame.
        if (const auto sort = library::TrackSort(key.track_sort); sort < library::TrackSort::Plays)
            g.push_tracks(lib.track_order(sort), !key.track_ascending);
        else
            g.push_tracks(lib.sorted_track_ids(sort, key.track_ascending));
        break;
    case page::videos:
        if (ctx.listed_videos() == 0) {
            g.message("Your videos go here.",
                      "Add a folder with films or clips (MP4, MKV or WebM). Everything stays on this device.", 300);
            break;
        }
        g.spacer(8);
        g.push_ids(lib.sorted_video_ids(library::VideoSort(key.video_sort), key.video_ascending));
        break;
    case page::favorites: {
        const std::vector<uint32_t>&tracks = lib.favorite_tracks(), &videos = lib.favorite_videos();
        if (tracks.empty() && videos.empty())
            g.message("Nothing hearted yet.", "Click the heart on a song or a video, or press Ctrl+F, and it lands here.", 300);
        if (!tracks.empty()) {
            g.heading(counted("Music", tracks.size()), 44);
            g.push_tracks(tracks);
        }
        if (!videos.empty()) {
            g.heading(counted("Videos", videos.size()), 44);
            g.push_ids(videos);
        }
        break;
    }
    case page::history: build_history(g, lib); break;
    case page::playlists:
        if (lib.playlists.empty())
            g.message("No playlists yet.", "Make one from the queue, an album, or import an M3U, M3U8 or PLS file.", 300);
        g.push_playlists(lib.playlists);
        break;
    case page::queue:
        // This page reads `queue` without a check, so it must not be null here.
        if (queue->empty()) g.message("The queue is empty.", "Play an album, or add tracks from the context menu.", 300);
        g.push_queue(std::move(queue));
        break;
    case page::search: build_search(g, lib, key, grid); break;
    case page::about: {
        // The card's height is estimated from the width its text wraps in. At scale 1 and the full
        // column of 680, 8593.6 / 680 is 12.6, so 13 lines; with 6 more at 24 each and the fixed
        // 590 that makes 1046. The lower clamp keeps the divisor positive on a very narrow list.
        const float column = std::clamp(grid.inner, 200 * s, 680 * s);
        const float lines = std::ceil(8593.6f * s / column);
        g.push_row(row::AboutCard{}, (120 + 210 + 260) * s + (lines + 6) * 24 * s);
        break;
    }
    default: break;  // Now playing and Visualizer draw no rows
    }
}

}  // namespace

// Sizes the cards to fill the width. With inner 1000 at scale 1, albums try 1020 / 196, so 5 to a
// row, each (1000 - 80) / 5 = 184 wide and 238 high; posters come out 3 to a row, 320 by 236.
GridMeasures GridMeasures::of(float list_width, float inset, float s) {
    GridMeasures m;
    m.inset = inset;
    m.inner = list_width - 2 * inset;
    m.gap = 20 * s;
    const auto card = [&](float natural, float lo, float hi) {
        const float n = std::floor((m.inner + m.gap) / (natural * s + m.gap));
        const float c = std::max(n, 2.0f);
        const float w = std::clamp((m.inner - (c - 1) * m.gap) / c, lo * s, hi * s);
        // Counted again from the final width, since the clamp may have changed what fits. With
        // inner 200 two cards would be 90 wide, are raised to 120, and only one fits. A count
        // below one, as on a list narrower than its insets, becomes 1 because it is divided by
        // later.
        const float per_row = std::floor((m.inner + m.gap) / (w + m.gap));
        return std::pair{w, per_row >= 1 ? uint64_t(per_row) : uint64_t(1)};
    };
    std::tie(m.album_width, m.albums_per_row) = card(176, 120, 232);
    m.album_height = m.album_width + 54 * s;
    std::tie(m.poster_width, m.posters_per_row) = card(248, 160, 360);
    m.poster_height = m.poster_width * 9 / 16 + 56 * s;
    return m;
}

RowLayout RowLayout::build(const LayoutKey& key, float inset, const LibraryContext& ctx,
                           std::shared_ptr<const QueueRows> queue) {
    return build(key, inset, ctx, std::move(queue), RowLayout{});
}

RowLayout RowLayout::build(const LayoutKey& key, float inset, const LibraryContext& ctx,
                           std::shared_ptr<const QueueRows> queue, RowLayout recycled) {
    const float s = float(key.scale_percent) / 100;
    const GridMeasures grid = GridMeasures::of(float(key.list_width), inset, s);
    // History lists its videos as rows whatever the key says, so the flag is forced on for it;
    // otherwise `rect_of` would place those rows as posters.
    GridLayout g(grid, s, key.video_list || key.page == page::history, std::move(recycled));
    // The empty player comes before an open detail, and a detail before the page it was opened
    // from.
    if (key.player_empty) {
        g.message("Drop a video here", "MP4, MKV and WebM. Everything plays right here on your device.", 340);
    } else if (key.detail.is(DetailKind::Album)) {
        build_album(g, ctx.library, key.detail.id);
    } else if (key.detail.is(DetailKind::Artist)) {
        build_artist(g, ctx.library, key.detail.id);
    } else if (key.detail.is(DetailKind::Playlist)) {
        build_playlist(g, ctx.playlist(key.detail.id));
    } else {
        build_page(g, key, ctx, std::move(queue), grid, s);
    }
    return g.finish(key);
}

// Runs without items are passed over, since their end equals their start: with a heading at item
// 5, `n` = 5 finds the list after it and `n` = 4 the list before. `n` must be below
// `item_count()`, or the end is dereferenced.
const RowRun& RowLayout::run_of_item(uint64_t n) const {
    return *std::ranges::partition_point(runs, [n](const RowRun& r) { return r.first_item + r.items <= n; });
}

// `r` must be below `row_count()`, for the same reason as in `run_of_item`.
const RowRun& RowLayout::run_of_row(uint64_t r) const {
    return *std::ranges::partition_point(runs, [r](const RowRun& run) { return run.first_row + run.rows <= r; });
}

LayoutRow RowLayout::row(uint64_t r) const {
    const RowRun& run = run_of_row(r);
    const uint64_t k = r - run.first_row;
    const float y = float(run.y + double(run.height) * double(k));
    if (run.per_row == 0) return {run.content, y, run.height};
    const uint64_t first = run.first_item + k * run.per_row;
    // The last row of a grid may be short: with 12 items at 5 to a row, its third row holds items
    // 10 and 11 of the run.
    return {row::Items{first, std::min(first + run.per_row, run.first_item + run.items)}, y, run.height};
}

RowItem RowLayout::item(uint64_t n) const {
    const RowRun& run = run_of_item(n);
    const uint64_t k = n - run.first_item;
    // Starts as the `Count` case, which the switch then adjusts by source. For k = 7 at 5 to a
    // row, the item is in the run's second row, column 2.
    RowItem item{run.kind, run.id, run.base + k, run.first_row + k / run.per_row, k % run.per_row};
    switch (run.source) {
    case ItemSource::Count: break;
    case ItemSource::Ids: item.id = ids[item.index]; break;
    case ItemSource::Positions: item.index = positions[item.index]; break;
    case ItemSource::Owners:
        item.id = uint32_t(positions[item.index]);
        item.index = 0;
        break;
    case ItemSource::Queue:
        // The queue may have moved on since the layout was made: rows past its end stand for nothing.
        item.index = k;
        // An id of 0 marks a row whose entry is no longer there.
        item.id = queue && k < queue->size() ? queue->entry_id(size_t(k)) : 0;
        break;
    }
    return item;
}

std::optional<HistoryDetail> RowLayout::history_of(uint64_t n) const {
    if (history.empty() || n >= item_count()) return std::nullopt;
    const RowRun& run = run_of_item(n);
    if (run.source != ItemSource::Ids) return std::nullopt;
    // The item's place in `ids`, which is also its place in `history`. Places past the noted plays
    // have none.
    const uint64_t at = run.base + (n - run.first_item);
    if (at >= history.size()) return std::nullopt;
    return history[at];
}

bool RowLayout::is_list_row(const row::Items& r) const {
    // A list row holds exactly one item, but so can the last row of a grid, hence the check of the
    // kind below.
    if (r.end != r.first + 1 || r.first >= item_count()) return false;
    const RowRun& run = run_of_item(r.first);
    return run.kind != ItemKind::Album && !(run.kind == ItemKind::Video && !video_list);
}

Rect RowLayout::rect_of(uint64_t n) const {
    if (n >= item_count()) return {};
    const RowRun& run = run_of_item(n);
    const uint64_t k = n - run.first_item;
    const float y = float(run.y + double(run.height) * double(k / run.per_row));
    const float s = float(key.scale_percent) / 100;
    const float col = float(k % run.per_row);
    if (run.kind == ItemKind::Album)
        return {grid.inset + col * (grid.album_width + grid.gap), y, grid.album_width, grid.album_height};
    if (run.kind == ItemKind::Video && !video_list)
        return {grid.inset + col * (grid.poster_width + grid.gap), y, grid.poster_width, grid.poster_height};
    // List rows reach 8 logical units past the inner width on both sides, whereas cards keep to
    // the inset.
    return {grid.inset - 8 * s, y, grid.inner + 16 * s, run.height};
}

uint64_t RowLayout::row_below(float y) const {
    // A y on the border of two rows belongs to the lower one: rows of 48 starting at 100 give the
    // second row at 148.
    const auto run = std::ranges::partition_point(runs, [y](const RowRun& r) { return r.bottom() <= double(y); });
    if (run == runs.end()) return row_count();
    const double k = std::floor((double(y) - run->y) / double(run->height));
    // The lower bound takes a y above the content to the first row; the upper one keeps rounding
    // from stepping out of the run.
    return run->first_row + std::min(uint64_t(std::max(k, 0.0)), run->rows - 1);
}

std::optional<uint64_t> RowLayout::item_at(float x, float y) const {
    const uint64_t at = row_below(y);
    if (at >= row_count()) return std::nullopt;
    // `this->` is needed because the new variable hides the method of the same name. `row::Items`
    // below still finds the namespace, as lookup before `::` ignores variables.
    const LayoutRow row = this->row(at);
    const auto* r = std::get_if<row::Items>(&row.content);
    if (!r || r->first >= r->end) return std::nullopt;
    // A list row is hit at any x, so the checks on columns and gaps below are for cards.
    if (is_list_row(*r)) return r->first;
    const bool albums = run_of_item(r->first).kind == ItemKind::Album;
    const float card_w = albums ? grid.album_width : grid.poster_width;
    const float card_h = albums ? grid.album_height : grid.poster_height;
    const float dx = x - grid.inset;
    if (dx < 0 || y - row.y > card_h) return std::nullopt;
    const float pitch = card_w + grid.gap;
    const float column = std::floor(dx / pitch);
    // Misses the gap between cards and the empty places of a short row. With inset 24, cards of
    // 184 and a gap of 20, x = 400 is 172 into the second card and hits; x = 420 is 192 in and
    // falls in the gap.
    if (dx - column * pitch > card_w || column >= float(r->end - r->first)) return std::nullopt;
    return r->first + uint64_t(column);
}

std::pair<size_t, size_t> RowLayout::visible_rows(float top, float bottom) const {
    const uint64_t first = row_below(top);
    // `row_below(bottom)` is the row that crosses or starts at the bottom edge, so it is counted
    // in below only if it starts above that edge. With rows of 48 from 0, 50 to 144 gives rows [1,
    // 3) and 50 to 150 gives [1, 4). The maximum keeps the range valid if `bottom` is above `top`.
    uint64_t end = std::max(first, row_below(bottom));
    if (end < row_count() && row(end).y < bottom) ++end;
    return {size_t(first), size_t(end)};
}

std::string trimmed(std::string_view text) {
    // The bytes are cast to unsigned char because `isspace` is undefined for negative values,
    // which UTF-8 bytes can have as plain char. Text of white space alone comes out empty.
    size_t a = 0, b = text.size();
    while (a < b && std::isspace(static_cast<unsigned char>(text[a]))) ++a;
    while (b > a && std::isspace(static_cast<unsigned char>(text[b - 1]))) --b;
    return std::string(text.substr(a, b - a));
}

namespace {

int64_t local_day(int64_t t, int32_t offset_secs) {
    const int64_t local = t + offset_secs;
    // Division rounds toward zero, so times before the epoch need one day less to round down: 3600
    // with an offset of -18000 is -14400, which is day -1, not day 0.
    return local / 86400 - (local % 86400 < 0 ? 1 : 0);
}

}  // namespace

int64_t history_day(int64_t play_time, int64_t now, int32_t offset_secs) {
    if (play_time < 1 || now < 1) return std::numeric_limits<int64_t>::min();
    // A play dated after today is listed under today, which matches the "Today" that
    // `history_day_label` gives it. The two must agree, as `build_history` groups by this day and
    // takes the heading from the first play of the group.
    return std::min(local_day(play_time, offset_secs), local_day(now, offset_secs));
}

std::string history_day_label(int64_t play_time, int64_t now, int32_t offset_secs) {
    if (play_time < 1 || now < 1) return "Earlier";
    const int64_t played = local_day(play_time, offset_secs), today = local_day(now, offset_secs);
    if (played >= today) return "Today";
    if (played == today - 1) return "Yesterday";
    static constexpr const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                             "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // `played` already counts local days since 1970, so no time zone is applied here: day 20517
    // gives "5 Mar 2026".
    const std::chrono::year_month_day date{std::chrono::sys_days{std::chrono::days{played}}};
    return std::to_string(unsigned(date.day())) + " " + months[unsigned(date.month()) - 1] + " " +
           std::to_string(int(date.year()));
}

}  // namespace kwz::ui
