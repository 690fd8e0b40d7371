/*
 * Keeps the video entries of the library: takes in scan results, names the videos that still need
 * a poster, stores finished posters and gives the sorted lists of ids. A poster's key is derived
 * from the file's identity, so an entry and its stored picture find each other again without a
 * table between them. Sorting turns each readable video into a text key with its id. Orders that
 * the videos alone decide are kept per items_generation, while play orders also follow the play
 * log.
 */
#include "kwz-library/src/videos/videos.h"

#include <algorithm>
#include <bit>

#include "kwz-core/src/hash.h"
#include "kwz-library/src/scan/store.h"

namespace kwz::library {
namespace {

// The raw bytes of a value, as input for the hash. Their order in memory becomes part of the key,
// hence the assertion on little-endian. The view points into the argument, so it must not outlive
// it.
template <typename T>
std::string_view bytes_of(const T& value) {
    static_assert(std::endian::native == std::endian::little);
    return {reinterpret_cast<const char*>(&value), sizeof value};
}

// A binary search, so the videos must be in ascending order of id. The pointer holds only until
// the vector changes.
VideoEntry* find_video(std::vector<VideoEntry>& videos, uint32_t id) {
    const auto it = std::ranges::lower_bound(videos, id, {}, &VideoEntry::id);
    return it != videos.end() && it->id == id ? &*it : nullptr;
}

// The key of an order before Plays, which the video alone decides.
template <typename Video>
std::string video_item_key(const Video& v, VideoSort sort) {
    std::string key;
    auto number_then_id = [&](int64_t value) {
        // Keys are compared as text, so numbers are padded: without it 12 would sort before 5.
        // Twenty digits hold the largest 64-bit value and ten any 32-bit id. A negative value
        // counts as 0, as the cast would otherwise turn it into a huge one. The id breaks ties
        // between equal values.
        append_padded(key, static_cast<uint64_t>(std::max<int64_t>(value, 0)), 20);
        key.push_back('\0');
        append_padded(key, v.id, 10);
    };
    switch (sort) {
    case VideoSort::Title:
        key = title_key(v.display_title());
        key.push_back('\0');
        append_padded(key, v.id, 10);
        break;
    case VideoSort::Added: number_then_id(static_cast<int64_t>(v.mtime)); break;
    case VideoSort::Length: number_then_id(v.duration); break;
    case VideoSort::Plays:
    case VideoSort::LastPlayed: break;
    }
    return key;
}

std::string video_sort_key(const Library& library, const VideoEntry& v, VideoSort sort) {
    switch (sort) {
    case VideoSort::Plays: return play_count_sort_key(library, v.id, v.display_title());
    case VideoSort::LastPlayed: return last_played_sort_key(library, v.id, v.display_title());
    default: return video_item_key(v, sort);
    }
}

// The rows of a play order, kept from play to play; `make` gives every row afresh.
template <typename Make>
const std::vector<SortRow>& video_play_rows(const Library& library, VideoSort sort, Make make) {
    const std::vector<VideoEntry>& videos = library.videos;
    const auto places = [&]() -> const LengthPlaces& {
        // The places are indexes into videos, so they hold only while the items do; a new
        // items_generation makes them again.
        return library.derived.video_lengths.get(library.items_generation(), [&] {
            LengthPlaces made;
            for (size_t i = 0; i < videos.size(); ++i)
                if (!videos[i].unreadable) made.emplace_back(length_ms(videos[i].duration), static_cast<uint32_t>(i));
            sort_length_places(made);
            return made;
        });
    };
    const auto key_of = [&](uint32_t place) { return file_key(videos[place].rel_path, videos[place].duration); };
    const auto row_of = [&](uint32_t place) { return SortRow{video_sort_key(library, videos[place], sort), videos[place].id}; };
    return play_order_rows(library.derived.video_play_orders[sort == VideoSort::Plays ? 0 : 1], library.derived.play_log,
                           library.items_generation(), library.play_changes, places, key_of, row_of,
                           [&] { return sorted_rows(make()); });
}

}  // namespace

template <typename Videos>
std::vector<uint32_t> video_order(const Videos& videos, VideoSort sort) {
    // Reads nothing but the videos passed in, so it works on a table apart from the library. Plays
    // and LastPlayed would get empty keys here and must be sorted by video_play_rows.
    std::vector<SortRow> rows;
    for (const auto& v : videos)
        if (!v.unreadable) rows.push_back({video_item_key(v, sort), v.id});
    return sorted_ids(std::move(rows), true);
}

// The template's body is in this file, so the two kinds of list it serves are instantiated here
// for callers elsewhere to link against.
template std::vector<uint32_t> video_order(const std::vector<VideoEntry>&, VideoSort);
template std::vector<uint32_t> video_order(const VideoTable&, VideoSort);

ArtKey video_poster_key(uint16_t root, std::string_view rel_path, uint64_t mtime, uint64_t size) {
    // Each step starts from the hash before it, so a change in any field, or in the order of these
    // lines, gives other keys and leaves posters stored under the old ones unfound.
    uint64_t hash = core::fnv1a64(bytes_of(root));
    hash = core::fnv1a64(rel_path, hash);
    hash = core::fnv1a64(bytes_of(mtime), hash);
    hash = core::fnv1a64(bytes_of(size), hash);
    hash = core::fnv1a64("poster", hash);
    // 0 stands for no picture and 1 for one never shown, so hashes of 0 and 1 become 2.
    return hash < 3 ? 2 : hash;
}

void Library::upsert_scanned_video(uint16_t root, const ListedFile& file,
                                   const std::expected<VideoScan, demux::DemuxError>& outcome) {
    // An unchanged file is read again only for the length an older build took from its
    // stored times.
    const std::optional<size_t> at = video_paths.find(videos, root, file.rel_path);
    // Copied before the upsert, which writes the new scan over the entry.
    std::optional<VideoEntry> older;
    if (at && videos[*at].size == file.size && videos[*at].mtime == file.mtime) older = videos[*at];
    // A changed file needs a new poster: its key depends on the size and time.
    scan::upsert(*this, videos, video_paths, root, file, outcome, [](VideoEntry& v, const VideoScan& scan) {
        v.title = scan.title;
        v.video_codec = scan.video_codec;
        v.audio_codec = scan.audio_codec;
        v.duration = scan.duration;
        v.width = scan.width;
        v.height = scan.height;
        v.on_item_timeline = true;
    });
    videos_dirty = true;
    // older is set only when at is, so the index below exists. A changed or new file, or a failed
    // read, has nothing to carry over.
    if (!older || !outcome) return;
    // Same size and time: the poster's key, and so the poster, stand.
    VideoEntry& read = videos[*at];
    read.poster = older->poster;
    read.poster_failed = older->poster_failed;
    // The file itself did not change, so it moves from the updated count to the unchanged one.
    --scan_counts.updated;
    ++scan_counts.unchanged;
    // Favourites and plays name the video by its length: those of the older length follow it.
    rename_file_key(file_key(older->rel_path, older->duration), file_key(read.rel_path, read.duration));
}

std::vector<WorkItem> Library::videos_needing_posters() const {
    std::vector<WorkItem> items;
    for (const VideoEntry& v : videos)
        if (!v.unreadable && v.poster == 0 && !v.poster_failed && !v.abs_path.empty()) items.push_back({v.id, v.abs_path});
    return items;
}

void Library::set_video_poster(uint32_t id, std::optional<Thumbnail> poster) {
    VideoEntry* v = find_video(videos, id);
    // The video may have left the library while its poster was being made; the result is then
    // dropped.
    if (!v) return;
    if (!poster) {
        v->poster_failed = true;
    } else {
        const ArtKey key = video_poster_key(v->root, v->rel_path, v->mtime, v->size);
        // Asked before the insert, after which the key would always be found. The mark must also
        // be set before evict, which would otherwise be free to take a picture that has no stored
        // record.
        if (!image_cache.pictures.contains(key)) image_cache.unsaved.insert(key);
        image_cache.insert(key, std::move(*poster));
        image_cache.evict();
        v->poster = key;
    }
    videos_dirty = true;
    ++change_counter;
}

ListedTotal Library::listed_videos() const {
    return derived.listed_videos.get(items_generation(), [&] {
        ListedTotal total;
        for (const VideoEntry& v : videos)
            if (!v.unreadable) ++total.count, total.duration += v.duration;
        return total;
    });
}

std::vector<uint32_t> Library::sorted_video_ids(VideoSort sort, bool ascending) const {
    const auto rows = [&] {
        std::vector<SortRow> rows;
        for (const VideoEntry& v : videos)
            if (!v.unreadable) rows.push_back({video_sort_key(*this, v, sort), v.id});
        return rows;
    };
    // Made once per change of what they sort by, the play orders kept from play to play; the
    // descending order is the ascending one reversed.
    const auto column = static_cast<size_t>(sort);
    // The play orders are numbered past the end of video_orders, so this test must come before the
    // indexing below.
    if (column >= derived.video_orders.size()) return ids_of<SortRow>(video_play_rows(*this, sort, rows), ascending);
    // After the items change, the order made before stands until the thread's lands.
    auto& order = derived.video_orders[column];
    std::vector<uint32_t> ids = made_off_the_frame(order.made_at(), items_generation(), order_list_bit(sort))
                                    ? order.value()
                                    : order.get(items_generation(), [&] { return video_order(videos, sort); });
    // Only ids is reversed; the kept order stays ascending for the next call.
    if (!ascending) std::ranges::reverse(ids);
    return ids;
}

}  // namespace kwz::library
