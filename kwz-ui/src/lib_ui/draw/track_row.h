#pragma once
// The track row shared by track lists, album pages and playlist entries.
#include <optional>
#include <string>

#include "kwz-ui/src/lib_ui/draw/paint.h"

namespace kwz::ui {

struct RowFlags {
    bool hovered = false, play_hovered = false, cursor = false, focus_ring = false;
    uint64_t index = 0;
};

struct TrackRowView {
    std::string number;
    std::optional<std::string> extra;
    std::string title;
    std::string artist = "Unknown Artist";
    std::string album = "Unknown Album";
    uint64_t art = 0;
    int64_t duration = 0;
    uint32_t seed = 0;
    bool now_playing = false, animate = false, missing = false;
    bool show_cover = false, show_artist = false, not_album_page = false;
    uint8_t favourite = 0;  // 2: no heart
};

// True when its playing indicator moves.
bool draw_track_row(Painter& p, const Rect& r, const TrackRowView& v, const RowFlags& f);
// The play-time text of a History row, or the play count of the Plays and Last played orders.
std::optional<std::string> track_row_extra_text(const Ui& ui, const RowLayout& layout, uint64_t n, uint32_t id,
                                                const library::Library& library);
void accent_bar(Painter& p, float x, float cy);

}  // namespace kwz::ui
