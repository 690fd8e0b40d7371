#include "kwz-library/src/index/track_table.h"

#include "kwz-library/src/index/model.h"
#include "kwz-library/src/key_lengths.h"

namespace kwz::library {

TrackTable::TrackTable(std::span<const Track> tracks, std::vector<uint32_t> title_lengths)
    : title_lengths_(std::move(title_lengths)) {
    size_t total = 0;
    for (const Track& t : tracks) total += t.rel_path.size() + t.title.size();
    texts_.reserve(total);
    facts_.reserve(tracks.size());
    for (const Track& t : tracks) {
        facts_.push_back({t.id, t.disc_no, t.track_no, t.year, t.unreadable, t.duration, texts_.size(),
                          static_cast<uint32_t>(t.rel_path.size()), static_cast<uint32_t>(t.title.size())});
        texts_ += t.rel_path;
        texts_ += t.title;
    }
}

std::vector<Track> TrackTable::tracks(const KeyLengths& named) const {
    std::vector<Track> tracks(facts_.size());
    const std::string_view texts = texts_;
    for (size_t at = 0; at < facts_.size(); ++at) {
        const TrackFacts& f = facts_[at];
        Track& t = tracks[at];
        t.id = f.id;
        t.disc_no = f.disc_no;
        t.track_no = f.track_no;
        t.year = f.year;
        t.unreadable = f.unreadable;
        t.duration = f.duration;
        if (!named.may_hold(f.duration)) continue;
        t.rel_path = texts.substr(f.text_at, f.path_size);
        t.title = texts.substr(f.text_at + f.path_size, f.title_size);
    }
    return tracks;
}

}  // namespace kwz::library
