#include "kwz-ui/src/lib_ui/rows/layout.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>

#include "kwz-ui/src/view.h"
#include "kwz-ui/src/text.h"

namespace kwz::ui {
namespace {

constexpr size_t search_artist_rows = 6, search_track_rows = 200, search_video_rows = 50;

std::string counted(std::string_view label, size_t n) { return std::string(label) + " (" + std::to_string(n) + ")"; }

// Appends rows at a running y; items are numbered in the order they are added.
class GridLayout {
public:
    GridLayout(const GridMeasures& grid, float scale, bool video_list, RowLayout recycled)
        : grid_(grid), s_(scale), out_(std::move(recycled)) {
        out_.rows.clear();
        out_.texts.clear();
        out_.items.clear();
        out_.ids.clear();
        out_.history.clear();
        out_.video_list = video_list;
        out_.grid = grid;
    }

    void push_row(RowContent content, float height) {
        out_.rows.push_back({content, y_, height});
        y_ += height;
    }
    void detail_header() { push_row(row::DetailHeader{}, 252 * s_); }
    void spacer(float logical) { push_row(row::Spacer{}, logical * s_); }
    void heading(std::string text, float logical) { push_row(row::Heading{add_text(std::move(text))}, logical * s_); }
    void message(std::string title, std::string subtitle, float logical) {
        const uint32_t t = add_text(std::move(title));
        push_row(row::Message{t, add_text(std::move(subtitle))}, logical * s_);
    }

    // One item in its own list row.
    void push_list_item(RowItem item, float logical) {
        item.row = out_.rows.size();
        item.column = 0;
        const uint64_t n = out_.items.size();
        out_.items.push_back(item);
        push_row(row::Items{n, n + 1}, logical * s_);
    }
    void push_track(uint32_t id) {
        out_.ids.push_back(id);
        push_list_item({ItemKind::Track, id, out_.ids.size() - 1}, 48);
    }
    void push_albums(std::span<const size_t> positions) {
        push_grid(positions.size(), grid_.albums_per_row, grid_.album_height + 20 * s_, [&](size_t i) {
            return RowItem{ItemKind::Album, 0, positions[i]};
        });
    }
    void push_count(size_t n) {
        push_grid(n, grid_.albums_per_row, grid_.album_height + 20 * s_, [](size_t i) {
            return RowItem{ItemKind::Album, 0, i};
        });
    }
    void push_ids(std::span<const uint32_t> videos) {
        if (out_.video_list) {
            for (const uint32_t id : videos) push_video_row(id);
            return;
        }
        push_grid(videos.size(), grid_.posters_per_row, grid_.poster_height + 20 * s_, [&](size_t i) {
            out_.ids.push_back(videos[i]);
            return RowItem{ItemKind::Video, videos[i], out_.ids.size() - 1};
        });
    }
    void push_video_row(uint32_t id) {
        out_.ids.push_back(id);
        push_list_item({ItemKind::Video, id, out_.ids.size() - 1}, 64);
    }
    void add_id(uint32_t id) { out_.ids.push_back(id); }
    void note_history(const HistoryDetail& detail) { out_.history[out_.items.size()] = detail; }

    RowLayout finish(const LayoutKey& key) {
        spacer(24);
        out_.key = key;
        out_.content_height = y_;
        return std::move(out_);
    }

private:
    uint32_t add_text(std::string text) {
        out_.texts.push_back(std::move(text));
        return uint32_t(out_.texts.size() - 1);
    }
    template <typename MakeItem>
    void push_grid(size_t n, uint64_t per_row, float height, MakeItem make) {
        for (size_t start = 0; start < n; start += per_row) {
            const uint64_t first = out_.items.size();
            const size_t end = std::min<size_t>(n, start + per_row);
            for (size_t i = start; i < end; ++i) {
                RowItem item = make(i);
                item.row = out_.rows.size();
                item.column = i - start;
                out_.items.push_back(item);
            }
            push_row(row::Items{first, out_.items.size()}, height);
        }
    }

    GridMeasures grid_;
    float s_;
    float y_ = 0;
    RowLayout out_;
};

void build_album(GridLayout& g, const library::Library& lib, uint32_t id) {
    const library::Album* album = lib.index.album(id);
    if (!album) {
        g.message("That album is gone.", "Rescan the folder, or go back.", 260);
        return;
    }
    g.detail_header();
    std::optional<uint16_t> disc;
    for (const uint32_t track_id : album->track_ids) {
        const library::Track* track = lib.track(track_id);
        const uint16_t this_disc = track && track->disc_no != 0 ? track->disc_no : 1;
        if (album->discs > 1 && disc != this_disc) g.heading("Disc " + std::to_string(this_disc), 40);
        disc = this_disc;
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
    for (size_t i = 0; i < playlist->entries.size(); ++i) {
        g.push_list_item({ItemKind::PlaylistEntry, playlist->id, i}, 48);
        if (playlist->entries[i].track) g.add_id(*playlist->entries[i].track);
    }
}

void build_history(GridLayout& g, const library::Library& lib) {
    bool any = false;
    for (const bool videos : {false, true}) {
        std::vector<library::HistoryRow> plays;
        std::ranges::copy_if(lib.history_rows(videos), std::back_inserter(plays), [](const auto& r) { return r.id.has_value(); });
        if (plays.empty()) continue;
        any = true;
        const size_t n = plays.size();
        g.heading(std::string(videos ? "Videos (" : "Music (") + std::to_string(n) + (n == 1 ? " play)" : " plays)"), 44);
        std::string last_label;
        for (size_t i = 0; i < n; ++i) {
            const library::HistoryRow& play = plays[i];
            std::string label = history_day_label(play.started, lib.now_secs, lib.day_offset_secs);
            if (i == 0 || label != last_label) g.heading(label, 32);
            last_label = std::move(label);
            g.note_history({play.seq, play.started, play.play_count});
            if (videos) g.push_video_row(*play.id);
            else g.push_track(*play.id);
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
        for (size_t i = 0; i < std::min(found.artists.size(), search_artist_rows); ++i)
            g.push_list_item({ItemKind::Artist, 0, found.artists[i]}, 68);
    }
    if (!found.albums.empty()) {
        g.heading(counted("Albums", found.albums.size()), 44);
        const size_t limit = std::min<size_t>(found.albums.size(), 2 * grid.albums_per_row);
        g.push_albums(std::span(found.albums).first(limit));
    }
    if (!found.videos.empty()) {
        g.heading(counted("Videos", found.videos.size()), 44);
        const size_t limit = key.video_list ? search_video_rows : 2 * grid.posters_per_row;
        g.push_ids(std::span(found.videos).first(std::min(found.videos.size(), limit)));
    }
    if (!found.tracks.empty()) {
        g.heading(counted("Tracks", found.tracks.size()), 44);
        for (size_t i = 0; i < std::min(found.tracks.size(), search_track_rows); ++i) g.push_track(found.tracks[i]);
    }
}

void build_page(GridLayout& g, const LayoutKey& key, const LibraryContext& ctx, const ui::QueueRows& queue,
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
        for (size_t i = 0; i < lib.index.artists.size(); ++i) g.push_list_item({ItemKind::Artist, 0, i}, 68);
        break;
    case page::tracks:
        if (!has_tracks) g.message("No tracks yet.", std::string(add_folder), 300);
        for (const uint32_t id : lib.sorted_track_ids(library::TrackSort(key.track_sort), key.track_ascending))
            g.push_track(id);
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
            for (const uint32_t id : tracks) g.push_track(id);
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
        for (const library::Playlist& p : lib.playlists) g.push_list_item({ItemKind::Playlist, p.id, 0}, 68);
        break;
    case page::queue:
        if (queue.empty()) g.message("The queue is empty.", "Play an album, or add tracks from the context menu.", 300);
        for (size_t i = 0; i < queue.size(); ++i) g.push_list_item({ItemKind::QueueEntry, queue.entry_id(i), i}, 58);
        break;
    case page::search: build_search(g, lib, key, grid); break;
    case page::about: {
        const float column = std::clamp(grid.inner, 200 * s, 680 * s);
        const float lines = std::ceil(8593.6f * s / column);
        g.push_row(row::AboutCard{}, (120 + 210 + 260) * s + (lines + 6) * 24 * s);
        break;
    }
    default: break;  // Now playing and Visualizer draw no rows
    }
}

}  // namespace

GridMeasures GridMeasures::of(float list_width, float inset, float s) {
    GridMeasures m;
    m.inset = inset;
    m.inner = list_width - 2 * inset;
    m.gap = 20 * s;
    const auto card = [&](float natural, float lo, float hi) {
        const float n = std::floor((m.inner + m.gap) / (natural * s + m.gap));
        const float c = std::max(n, 2.0f);
        const float w = std::clamp((m.inner - (c - 1) * m.gap) / c, lo * s, hi * s);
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
                           const ui::QueueRows& queue) {
    return build(key, inset, ctx, queue, RowLayout{});
}

RowLayout RowLayout::build(const LayoutKey& key, float inset, const LibraryContext& ctx,
                           const ui::QueueRows& queue, RowLayout recycled) {
    const float s = float(key.scale_percent) / 100;
    const GridMeasures grid = GridMeasures::of(float(key.list_width), inset, s);
    GridLayout g(grid, s, key.video_list || key.page == page::history, std::move(recycled));
    if (key.player_empty) {
        g.message("Drop a video here", "MP4, MKV and WebM. Everything plays right here on your device.", 340);
    } else if (key.detail.is(DetailKind::Album)) {
        build_album(g, ctx.library, key.detail.id);
    } else if (key.detail.is(DetailKind::Artist)) {
        build_artist(g, ctx.library, key.detail.id);
    } else if (key.detail.is(DetailKind::Playlist)) {
        build_playlist(g, ctx.playlist(key.detail.id));
    } else {
        build_page(g, key, ctx, queue, grid, s);
    }
    return g.finish(key);
}

bool RowLayout::is_list_row(const row::Items& r) const {
    if (r.end != r.first + 1 || r.first >= items.size()) return false;
    const RowItem& item = items[r.first];
    return item.kind != ItemKind::Album && !(item.kind == ItemKind::Video && !video_list);
}

Rect RowLayout::rect_of(uint64_t n) const {
    if (n >= items.size()) return {};
    const RowItem& item = items[n];
    const LayoutRow& r = rows[item.row];
    const float s = float(key.scale_percent) / 100;
    const float col = float(item.column);
    if (item.kind == ItemKind::Album)
        return {grid.inset + col * (grid.album_width + grid.gap), r.y, grid.album_width, grid.album_height};
    if (item.kind == ItemKind::Video && !video_list)
        return {grid.inset + col * (grid.poster_width + grid.gap), r.y, grid.poster_width, grid.poster_height};
    return {grid.inset - 8 * s, r.y, grid.inner + 16 * s, r.height};
}

std::optional<uint64_t> RowLayout::item_at(float x, float y) const {
    const auto it = std::ranges::upper_bound(rows, y, std::less<>{}, &LayoutRow::bottom);
    if (it == rows.end()) return std::nullopt;
    const auto* r = std::get_if<row::Items>(&it->content);
    if (!r || r->first >= r->end) return std::nullopt;
    if (is_list_row(*r)) return r->first;
    const bool albums = items[r->first].kind == ItemKind::Album;
    const float card_w = albums ? grid.album_width : grid.poster_width;
    const float card_h = albums ? grid.album_height : grid.poster_height;
    const float dx = x - grid.inset;
    if (dx < 0 || y - it->y > card_h) return std::nullopt;
    const float pitch = card_w + grid.gap;
    const float column = std::floor(dx / pitch);
    if (dx - column * pitch > card_w || column >= float(r->end - r->first)) return std::nullopt;
    return r->first + uint64_t(column);
}

std::pair<size_t, size_t> RowLayout::visible_rows(float top, float bottom) const {
    const auto first = std::ranges::upper_bound(rows, top, std::less<>{}, &LayoutRow::bottom);
    const auto end = std::ranges::lower_bound(first, rows.end(), bottom, std::less<>{}, &LayoutRow::y);
    return {size_t(first - rows.begin()), size_t(end - rows.begin())};
}

std::string trimmed(std::string_view text) {
    size_t a = 0, b = text.size();
    while (a < b && std::isspace(static_cast<unsigned char>(text[a]))) ++a;
    while (b > a && std::isspace(static_cast<unsigned char>(text[b - 1]))) --b;
    return std::string(text.substr(a, b - a));
}

std::string history_day_label(int64_t play_time, int64_t now, int32_t offset_secs) {
    if (play_time < 1 || now < 1) return "Earlier";
    const auto day = [&](int64_t t) {
        const int64_t local = t + offset_secs;
        return local / 86400 - (local % 86400 < 0 ? 1 : 0);
    };
    const int64_t played = day(play_time), today = day(now);
    if (played >= today) return "Today";
    if (played == today - 1) return "Yesterday";
    static constexpr const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                             "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const std::chrono::year_month_day date{std::chrono::sys_days{std::chrono::days{played}}};
    return std::to_string(unsigned(date.day())) + " " + months[unsigned(date.month()) - 1] + " " +
           std::to_string(int(date.year()));
}

}  // namespace kwz::ui
