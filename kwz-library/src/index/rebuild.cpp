// The index rebuild: listing, search texts, file-name map, albums and artists.
#include <algorithm>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "kwz-core/src/hash.h"
#include "kwz-core/src/num.h"
#include "kwz-library/src/index/defaults.h"
#include "kwz-library/src/index/model.h"
#include "kwz-library/src/index/text_keys.h"

namespace kwz::library {
namespace {

// normalize_key of the tag texts, which repeat across the tracks of an album. The texts
// viewed must outlive the cache.
class NormalizedTexts {
public:
    // The map is keyed by the view itself, not a copy, so a temporary string must not be passed
    // in. The reference returned stays valid while later texts are added, since an unordered_map
    // does not move its elements when it grows.
    const std::string& operator()(std::string_view text) {
        auto it = texts_.find(text);
        if (it == texts_.end()) it = texts_.emplace(text, normalize_key(text)).first;
        return it->second;
    }

private:
    std::unordered_map<std::string_view, std::string> texts_;
};

// Appends the search text of a track and gives the length of its first field, the display
// title; normalizing works character by character, so the fields are normalized one by one.
uint32_t append_search_text(std::string& text, const Track& t, NormalizedTexts& normalized) {
    const size_t start = text.size();
    append_normalized(text, t.display_title());
    // Measured after normalizing, as that can change the length; it counts bytes of the stored
    // text, not of the tag.
    const auto title_length = static_cast<uint32_t>(text.size() - start);
    for (std::string_view part : {or_default(t.artist, kUnknownArtist), std::string_view(t.album_artist),
                                  or_default(t.album, kUnknownAlbum), std::string_view(t.genre)}) {
        // The space is added for an empty field too, so neighbouring fields do not run together.
        text.push_back(' ');
        text += normalized(part);
    }
    return title_length;
}

// Tracks with equal keys form one album. An album without album artist stays apart per
// folder; tracks without album group by album artist, else artist.
void grouping_key(std::string& key, const Track& t, NormalizedTexts& normalized) {
    using namespace std::string_view_literals;
    key.clear();
    if (t.album.empty()) {
        // The sv suffix keeps the NUL bytes, at which a plain C string would end. They set the
        // marker apart from the text of a tag.
        key += "\0unknown\0"sv;
        key += normalized(t.album_artist.empty() ? t.artist : t.album_artist);
        return;
    }
    key += normalized(t.album);
    if (!t.album_artist.empty()) {
        key += "\0aa:"sv;
        key += normalized(t.album_artist);
        return;
    }
    key += "\0dir:"sv;
    // The root number is part of the key, so folders of the same path in two roots keep their
    // albums apart.
    key += std::to_string(t.root);
    key += ':';
    key += normalized(path_folder(t.rel_path));
}

// An id already given to another group moves on to the next free value; 0 is never given.
// Groups ask in ascending key order, so ids do not depend on the order tracks were added in.
uint32_t claim_id(uint32_t id, std::unordered_set<uint32_t>& taken) {
    while (id == 0 || !taken.insert(id).second) ++id;
    // Zero is tested before the insert, so it never enters the set. With 7 and 8 taken, a group
    // asking for 7 gets 9; past the largest value the count wraps to 0, which is skipped.
    return id;
}

std::string display_artist(std::span<const Track> tracks, const std::vector<size_t>& members,
                           NormalizedTexts& normalized) {
    // The first album artist in member order wins, even when other members name a different one.
    // The member list must not be empty, as its front is read below.
    for (const size_t at : members)
        if (!tracks[at].album_artist.empty()) return tracks[at].album_artist;
    const Track& first = tracks[members.front()];
    // Holding this reference across the calls in the loop is sound because the cache does not move
    // its strings.
    const std::string& first_key = normalized(or_default(first.artist, kUnknownArtist));
    for (const size_t at : members)
        if (normalized(or_default(tracks[at].artist, kUnknownArtist)) != first_key) return "Various Artists";
    return std::string(or_default(first.artist, kUnknownArtist));
}

// `members` are positions in the track list, already in member order.
Album make_album(std::span<const Track> tracks, std::vector<size_t> members, uint32_t id, NormalizedTexts& normalized) {
    Album album;
    album.id = id;
    // Members arrive sorted, so this is the lowest disc and track number, and it gives the album
    // its name.
    const Track& first = tracks[members.front()];
    album.name = or_default(first.album, kUnknownAlbum);
    album.artist = display_artist(tracks, members, normalized);
    uint16_t discs = 0;
    for (const size_t at : members) {
        const Track& t = tracks[at];
        // Genre, year and picture each come from the first member that has one, so they may stem
        // from different tracks.
        if (album.genre.empty()) album.genre = t.genre;
        if (album.year == 0) album.year = static_cast<uint32_t>(t.year);
        if (album.art == 0) album.art = t.art;
        // Either tag can raise the count: a track on disc 1 of 2 gives 2 even when nothing from
        // the second disc is here.
        discs = std::max({discs, t.disc_no, t.disc_total});
        album.duration = core::sat_add(album.duration, t.duration);
        album.track_ids.push_back(t.id);
    }
    album.discs = std::max<uint16_t>(discs, 1);
    const auto same = [&](auto field) {
        return std::ranges::all_of(members, [&](size_t at) { return field(tracks[at]) == field(first); });
    };
    // Unlike the genre above, the shared genre is set only when every member agrees; one track
    // without a genre among tagged ones is enough to leave it unset.
    if (same([](const Track& t) { return std::string_view(t.genre); })) album.shared_genre = first.genre;
    if (same([](const Track& t) { return t.year; })) album.shared_year = uint32_t(std::max(first.year, 0));
    album.sort_key = natural_key(normalize_key(album.name));
    return album;
}

struct Group {
    std::string key;
    std::vector<size_t> members;  // track-list positions, listing order
};

// Groups in ascending key order, members in listing order.
std::vector<Group> group_tracks(std::span<const Track> tracks, const std::vector<size_t>& listing,
                               NormalizedTexts& normalized) {
    // Maps a key to its place in `groups`. The places hold only until the sort at the end, after
    // which the map is no longer used.
    std::unordered_map<std::string, size_t> group_of_key;
    std::vector<Group> groups;
    std::string key;
    for (const size_t at : listing) {
        grouping_key(key, tracks[at], normalized);
        auto it = group_of_key.find(key);
        if (it == group_of_key.end()) {
            it = group_of_key.emplace(key, groups.size()).first;
            groups.push_back({key, {}});
        }
        groups[it->second].members.push_back(at);
    }
    // Keys are unique here, so the order is fully settled by them and does not depend on which
    // track was seen first. The claiming of album ids relies on this.
    std::ranges::sort(groups, {}, &Group::key);
    return groups;
}

// File names only break ties of disc and number, so their keys are made for ties alone.
void sort_members(std::span<const Track> tracks, std::vector<size_t>& members) {
    auto number = [&](size_t at) { return member_number(tracks[at]); };
    // The sort is not stable, so the position is part of the key to keep listing order among equal
    // numbers.
    std::ranges::sort(members, {}, [&](size_t at) { return std::pair{number(at), at}; });
    for (auto run = members.begin(); run != members.end();) {
        // A run is a stretch of members with the same disc and number, such as all the unnumbered
        // tracks of one disc.
        const auto end = std::find_if(run, members.end(), [&](size_t at) { return number(at) != number(*run); });
        if (end - run > 1) {
            std::vector<std::pair<std::string, size_t>> named;
            for (auto it = run; it != end; ++it) named.emplace_back(member_key(tracks[*it]).name, *it);
            std::ranges::sort(named);  // equal names keep listing order through the position
            // The run is rewritten in place with the same positions in a new order, so `end` stays
            // valid for the next step.
            for (size_t i = 0; i < named.size(); ++i) run[static_cast<ptrdiff_t>(i)] = named[i].second;
        }
        run = end;
    }
}

// Artist ids by normalized display artist, taken in ascending name order.
std::map<std::string, uint32_t> artist_ids(const std::vector<Album>& albums) {
    std::map<std::string, uint32_t> ids;
    // Ids start as 0 placeholders. They are claimed only once all names are in the map, whose
    // ascending order then decides who gets a contested id.
    for (const Album& a : albums) ids.emplace(normalize_key(a.artist), 0);
    std::unordered_set<uint32_t> taken;
    for (auto& [name, id] : ids) id = claim_id(core::fnv1a32(name), taken);
    return ids;
}

// Artist sort key, year with undated last, name key, id, then group order.
void sort_albums(std::vector<Album>& albums) {
    using Key = std::tuple<std::string, uint32_t, std::string_view, uint32_t, size_t>;
    // The keys hold views of the albums' sort keys, so the albums must stay untouched until the
    // sort is done.
    std::vector<Key> keys;
    keys.reserve(albums.size());
    for (size_t i = 0; i < albums.size(); ++i) {
        const Album& a = albums[i];
        keys.emplace_back(name_sort_key(a.artist), a.year == 0 ? 2147483647u : a.year, a.sort_key, a.id, i);
    }
    std::ranges::sort(keys);
    std::vector<Album> sorted;
    sorted.reserve(albums.size());
    // Only the position is read from each key now, as moving an album out can leave its name view
    // stale. Positions are distinct, so no album is moved twice.
    for (const Key& k : keys) sorted.push_back(std::move(albums[std::get<4>(k)]));
    albums = std::move(sorted);
}

std::vector<Artist> make_artists(const std::vector<Album>& albums) {
    std::vector<Artist> artists;
    // Gives an artist's place in `artists` in order of first appearance; it no longer fits after
    // the final sort.
    std::map<uint32_t, size_t> by_id;
    for (size_t i = 0; i < albums.size(); ++i) {
        const Album& album = albums[i];
        const auto [it, fresh] = by_id.try_emplace(album.artist_id, artists.size());
        if (fresh) artists.push_back({album.artist_id, album.artist, name_sort_key(album.artist), {}, 0, 0});
        Artist& artist = artists[it->second];
        // Positions in the album list are stored, so the albums must already be in their final
        // order when this runs.
        artist.albums.push_back(i);
        artist.track_count += album.track_ids.size();
        if (artist.art == 0) artist.art = album.art;
    }
    // The id settles ties between artists whose sort keys are equal, which keeps the order the
    // same from build to build.
    std::ranges::sort(artists, {}, [](const Artist& a) { return std::tie(a.sort_key, a.id); });
    return artists;
}

std::vector<Album> make_albums(std::span<const Track> tracks, const std::vector<size_t>& listing,
                               NormalizedTexts& normalized) {
    std::vector<Album> albums;
    std::unordered_set<uint32_t> taken;
    for (Group& g : group_tracks(tracks, listing, normalized)) {
        sort_members(tracks, g.members);
        // The id is hashed from the grouping key, so an album keeps it across rebuilds as long as
        // its key stays the same and no clash moves it on.
        const uint32_t id = claim_id(core::fnv1a32(g.key), taken);
        albums.push_back(make_album(tracks, std::move(g.members), id, normalized));
    }
    const auto ids = artist_ids(albums);
    // Artist ids need the finished set of albums, hence the second pass. The lookup cannot fail,
    // because the map was filled from these same names normalized the same way.
    for (Album& a : albums) a.artist_id = ids.at(normalize_key(a.artist));
    sort_albums(albums);
    return albums;
}

}  // namespace

std::pair<uint16_t, uint16_t> member_number(const Track& t) {
    // A missing disc counts as disc 1, and a missing track number sorts last: disc 0, track 3
    // gives {1, 3}, while disc 1 without a number gives {1, 65535}.
    return {t.disc_no == 0 ? uint16_t{1} : t.disc_no, t.track_no == 0 ? uint16_t{65535} : t.track_no};
}

MemberKey member_key(const Track& t) {
    const auto [disc, number] = member_number(t);
    return {disc, number, natural_key(normalize_key(path_file_name(t.rel_path)))};
}

bool compare_entries(std::span<const Track> tracks, size_t a, size_t b) {
    // This is the order sort_members gives, without its tie-break by position. Both name keys are
    // made anew on each call, which is costly inside a large sort.
    return member_key(tracks[a]) < member_key(tracks[b]);
}

namespace {

// Tracks mostly sit side by side with the others of their folder.
void group_by_folder(LibraryIndex& next, std::span<const Track> tracks) {
    // Points at the id list of the current folder. It is looked up again whenever root or folder
    // changes, and nothing is inserted while it is in use.
    std::vector<uint32_t>* ids = nullptr;
    const Track* last = nullptr;
    for (const Track& t : tracks) {
        if (!last || last->root != t.root || path_folder(last->rel_path) != path_folder(t.rel_path))
            ids = &next.tracks_by_folder[{t.root, std::string(path_folder(t.rel_path))}];
        ids->push_back(t.id);
        last = &t;
    }
}

}  // namespace

// Builds everything from the given tracks alone and touches no Library. The steps depend on each
// other: the listing feeds the texts and albums, the albums feed the artists, and the maps by id
// are filled only once both lists are in final order.
LibraryIndex build_index(std::span<const Track> tracks) {
    LibraryIndex next;
    NormalizedTexts normalized;
    // The listing holds positions in `tracks`, not ids, so it fits only this track list.
    // Unreadable tracks are left out here and thereby out of albums, artists and search texts.
    for (size_t i = 0; i < tracks.size(); ++i)
        if (!tracks[i].unreadable) next.listing.push_back(i);
    next.file_name_hashes.reserve(next.listing.size());
    next.title_lengths.reserve(next.listing.size());
    std::string file_name;
    for (const size_t at : next.listing) {
        const Track& t = tracks[at];
        // One search text and one title length are added per listed track, so entry n of either
        // belongs to listing entry n.
        next.title_lengths.push_back(append_search_text(next.search_texts.add_entry(), t, normalized));
        file_name.clear();
        append_normalized(file_name, path_file_name(t.rel_path));
        next.file_name_hashes.emplace_back(std::hash<std::string>{}(file_name), t.id);
    }
    // Sorted by hash, then id, so that tracks_named can find the stretch of one hash by halving.
    std::ranges::sort(next.file_name_hashes);
    next.albums = make_albums(tracks, next.listing, normalized);
    next.artists = make_artists(next.albums);
    next.album_of_track.reserve(next.listing.size());
    for (size_t i = 0; i < next.albums.size(); ++i) {
        // These positions go stale if the albums are reordered, so the list must not be sorted
        // again after this.
        next.album_by_id.insert_or_assign(next.albums[i].id, i);
        for (const uint32_t id : next.albums[i].track_ids) next.album_of_track.emplace_back(id, i);
    }
    std::ranges::sort(next.album_of_track);  // ids are unique
    for (size_t i = 0; i < next.artists.size(); ++i) next.artist_by_id.insert_or_assign(next.artists[i].id, i);
    for (const Album& a : next.albums) {
        std::string& text = next.album_texts.add_entry();
        append_normalized(text, a.name);
        text.push_back(' ');
        append_normalized(text, a.artist);
    }
    for (const Artist& a : next.artists) append_normalized(next.artist_texts.add_entry(), a.name);
    // Takes all tracks rather than the listing, so unreadable ones are found by folder too.
    group_by_folder(next, tracks);
    next.table.table = std::make_shared<const TrackTable>(tracks, next.listing, next.title_lengths);
    return next;
}

void Library::rebuild_index() {
    index_build.cancel();  // built from tracks older than these
    ++change_counter;
    index = build_index(tracks);
    // Stamped after the counter moved, so the index carries the new generation and not the one it
    // replaces.
    index.built_at = change_counter;
    resolve_playlists();
}

void Library::start_index_build() {
    if (index_build.running()) return;
    // Growing the list while the build runs would move the tracks it reads.
    constexpr size_t kRoom = 4096;
    // The room is made before the build is handed the tracks, since reserving may move them. With
    // 2000 tracks and no room left, it reserves 6096; with 10000, it reserves 15000.
    if (tracks.capacity() - tracks.size() < kRoom) tracks.reserve(tracks.size() + std::max(tracks.size() / 2, kRoom));
    index_build.start(tracks);
}

bool Library::take_built_index(bool wait) {
    std::optional<BuiltIndex> built = index_build.take(wait);
    if (!built) return false;
    // The counter moves before anything is put in place, as the generations stamped on the lists
    // below are computed from it.
    ++change_counter;
    built->index.built_at = change_counter;
    // The braces fix the order from left to right, so the new index is in place before the
    // pictures in use are gathered. The build's picture keys cover the first `track_count` tracks;
    // those appended since are added from that position on.
    BuiltIndex replaced{std::exchange(index, std::move(built->index)),
                        derived.title_ranks.set(change_counter, std::move(built->title_ranks)),
                        derived.artist_album_ranks.set(change_counter, std::move(built->artist_album_ranks)), {},
                        derived.referenced_art.set(items_generation(),
                                                   referenced_art_keys(std::move(built->track_art), built->track_count)),
                        0};
    for (size_t sort = 0; sort < built->orders.size(); ++sort)
        replaced.orders.push_back(
            derived.track_orders[sort].set(order_generation(TrackSort(sort)), std::move(built->orders[sort])));
    index_build.retire(std::move(replaced));
    resolve_playlists();
    return true;
}

std::vector<uint32_t> Library::tracks_named(std::string_view name) const {
    std::vector<uint32_t> ids;
    // `name` must already be normalized. The standard gives equal hashes for a string and a view
    // of the same text, so this matches the hashes build_index stored.
    const size_t hash = std::hash<std::string_view>{}(name);
    // No track has id 0, so this pair lands in front of every entry with the hash.
    auto it = std::ranges::lower_bound(index.file_name_hashes, std::pair{hash, uint32_t{0}});
    for (; it != index.file_name_hashes.end() && it->first == hash; ++it) {
        const Track* t = track(it->second);
        // Different names can share a hash, so the name itself is compared. The id is looked up
        // first because its track may be gone.
        if (t && normalize_key(path_file_name(t->rel_path)) == name) ids.push_back(t->id);
    }
    return ids;
}

}  // namespace kwz::library
