/*
 * Packs each track's path and title back to back into one string, keeping a start offset and two
 * lengths per track.
 */
#include "kwz-library/src/index/track_table.h"

#include "kwz-library/src/index/model.h"

namespace kwz::library {

std::string_view TrackRow::display_title() const { return display_name(title, rel_path); }

TrackTable::TrackTable(std::span<const Track> tracks, std::vector<size_t> listing, std::vector<uint32_t> title_lengths)
    : listing_(std::move(listing)), title_lengths_(std::move(title_lengths)) {
    size_t total = 0;
    for (const Track& t : tracks) total += t.rel_path.size() + t.title.size();
    texts_.reserve(total);
    facts_.reserve(tracks.size());
    for (const Track& t : tracks) {
        // texts_.size() must be read before the appends below, as it marks where this path starts:
        // after a first 9-byte path and 4-byte title, the second track starts at 13.
        facts_.push_back({{t.id, t.disc_no, t.track_no, t.year, t.unreadable, t.duration}, texts_.size(),
                          static_cast<uint32_t>(t.rel_path.size()), static_cast<uint32_t>(t.title.size())});
        texts_ += t.rel_path;
        texts_ += t.title;
    }
}

}  // namespace kwz::library
