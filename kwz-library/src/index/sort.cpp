#include "kwz-library/src/index/sort.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <optional>
#include <span>
#include <tuple>
#include <unordered_map>
#include <utility>

#include "kwz-library/src/index/defaults.h"
#include "kwz-library/src/index/model.h"
#include "kwz-library/src/index/text_keys.h"
#include "kwz-library/src/key_lengths.h"

namespace kwz::library {
namespace {

constexpr char kNul = '\0';

// Track records are large and far apart: a walk over the listed tracks asks early for the
// field it will read this many places on.
constexpr size_t kReadAhead = 32;

template <typename Field>
void read_ahead(std::span<const Track> tracks, std::span<const size_t> listing, size_t i, Field Track::*field) {
    if (i + kReadAhead < listing.size()) __builtin_prefetch(&(tracks[listing[i + kReadAhead]].*field));
}

// A table's records are small and hold every field.
template <typename Field>
void read_ahead(const TrackTable& tracks, std::span<const size_t> listing, size_t i, Field Track::*) {
    if (i + kReadAhead < listing.size()) __builtin_prefetch(tracks.record(listing[i + kReadAhead]));
}

// Artist and album names repeat across an album's tracks: each is made into a key once.
class NameKeys {
public:
    NameKeys(std::string (*make)(std::string_view)) : make_(make) {}
    const std::string& operator()(std::string_view text) {
        auto it = keys_.find(text);
        if (it == keys_.end()) it = keys_.emplace(text, make_(text)).first;
        return it->second;
    }

private:
    std::string (*make_)(std::string_view);
    std::unordered_map<std::string_view, std::string> keys_;
};

std::string album_sort_key(std::string_view album) { return natural_key(normalize_key(album)); }

KeyLengths played_lengths(const Library& library) {
    KeyLengths lengths;
    for (const auto& [key, stats] : library.play_stats) lengths.add(key);
    return lengths;
}

// The play figures of tracks found by their file keys. The played keys are kept by their whole
// milliseconds: a track's key is made only when its length ends some played key, and is then
// compared with the few that do. A sorted list of views costs the order less to make than a
// hashed one, which copies and hashes every played key.
class PlayFigures {
public:
    explicit PlayFigures(const Library& library) {
        played_.reserve(library.play_stats.size());
        for (const auto& [key, stats] : library.play_stats) {
            const std::optional<uint64_t> ms = key_length_ms(key);
            if (!ms) continue;
            played_.push_back({*ms, key, &stats});
            lengths_.add(*ms);
        }
        std::ranges::sort(played_, {}, &Played::ms);
    }
    template <typename T>
    const PlayStats* operator()(const T& t) {
        const uint64_t ms = length_ms(t.duration);
        if (!lengths_.may_hold(ms)) return nullptr;
        auto [first, last] = std::ranges::equal_range(played_, ms, {}, &Played::ms);
        if (first == last) return nullptr;
        key_.clear();
        append_file_key(key_, t.rel_path, t.duration);
        const auto same = std::ranges::find(first, last, std::string_view(key_), &Played::key);
        return same == last ? nullptr : same->stats;
    }

private:
    struct Played {
        uint64_t ms;
        std::string_view key;
        const PlayStats* stats;
    };
    LengthBits lengths_;
    std::vector<Played> played_;
    FileKey key_;
};

struct TrackKeyMaker {
    const Library& library;
    NameKeys artists{name_sort_key};
    NameKeys albums{album_sort_key};
    KeyLengths played = played_lengths(library);

    std::string operator()(const Track& t, TrackSort sort);
};

std::string TrackKeyMaker::operator()(const Track& t, TrackSort sort) {
    std::string key;
    const std::string_view title = t.display_title();
    auto artist_album = [&](bool artist_first) {
        const std::string& artist = artists(or_default(t.artist, kUnknownArtist));
        const std::string& album = albums(or_default(t.album, kUnknownAlbum));
        key = artist_first ? artist : album;
        key.push_back(kNul);
        key += artist_first ? album : artist;
        key.push_back(kNul);
        append_padded(key, t.disc_no, 5);
        append_padded(key, t.track_no, 5);
        key.push_back(kNul);
        key += title_key(title);
    };
    switch (sort) {
    case TrackSort::Title:
        key = title_key(title);
        key.push_back(kNul);
        key += std::to_string(t.id);
        break;
    case TrackSort::Artist: artist_album(true); break;
    case TrackSort::Album: artist_album(false); break;
    case TrackSort::Length:
        append_padded(key, static_cast<uint64_t>(std::max<int64_t>(t.duration, 0)), 20);
        key.push_back(kNul);
        key += std::to_string(t.id);
        break;
    case TrackSort::Year:
        append_padded(key, static_cast<uint64_t>(std::max(t.year, 0)), 6);
        key.push_back(kNul);
        key += title_key(title);
        break;
    case TrackSort::Added: append_padded(key, t.id, 10); break;
    // Never played: no plays, and the last play counts as time 0.
    case TrackSort::Plays:
        key = played.may_hold(t.duration) ? play_count_sort_key(library, t.id, title) : counted_sort_key(0, 10, title, t.id);
        break;
    case TrackSort::LastPlayed:
        key = played.may_hold(t.duration) ? last_played_sort_key(library, t.id, title)
                                          : counted_sort_key(0, 20, title, t.id);
        break;
    }
    return key;
}

// Eight bytes of a key from `at` as one number, zeros past its end: numbers order as the bytes do.
uint64_t key_head(std::string_view key, size_t at = 0) {
    if constexpr (std::endian::native == std::endian::little) {
        if (at + 8 <= key.size()) {
            uint64_t head;
            std::memcpy(&head, key.data() + at, 8);
            return std::byteswap(head);
        }
    }
    uint64_t head = 0;
    for (size_t b = at; b < at + 8; ++b) head = head << 8 | (b < key.size() ? static_cast<uint8_t>(key[b]) : 0u);
    return head;
}

// Sorts stably by a key of several 64-bit numbers (the first the most significant), a byte at
// a time from the lowest, skipping bytes every item shares: the counts of every byte are taken
// in one walk, then a pass over the items moves them by each byte that differs.
template <typename T, typename Key>
void radix_sort(std::span<T> items, Key key) {
    constexpr size_t kWords = std::tuple_size_v<decltype(key(items[0]))>;
    using Counts = std::array<uint32_t, 256>;  // a library lists fewer than 2^32 items
    std::vector<Counts> counts(kWords * 8);
    for (const T& item : items) {
        const auto words = key(item);
        for (size_t w = 0; w < kWords; ++w)
            for (size_t b = 0; b < 8; ++b) ++counts[w * 8 + b][(words[w] >> (8 * b)) & 0xFF];
    }
    std::vector<T> buffer;
    std::span<T> from = items, to;
    for (size_t w = kWords; w-- > 0;) {
        for (size_t b = 0; b < 8; ++b) {
            Counts& starts = counts[w * 8 + b];
            if (std::ranges::find(starts, from.size()) != starts.end()) continue;
            if (buffer.empty()) {
                buffer.resize(items.size());
                to = buffer;
            }
            uint32_t sum = 0;
            for (uint32_t& start : starts) sum += std::exchange(start, sum);
            for (const T& item : from) to[starts[(key(item)[w] >> (8 * b)) & 0xFF]++] = item;
            std::swap(from, to);
        }
    }
    if (from.data() != items.data()) std::ranges::copy(from, items.begin());
}

struct KeyRef {
    uint64_t head;
    uint32_t at;
    uint32_t differs;  // 1 when the key differs from the one before it in the order
};

// Sorts references to keys byte by byte: by their first eight bytes, then each run that still
// agrees by the eight after, and so on; keys that agree to their ends go by length, as a zero
// past an end ties with a NUL byte. Each reference but the first is marked where its key
// differs from the one before. The runs still to sort wait in a list rather than on the stack,
// as keys may share beginnings of any length.
void sort_key_refs(std::span<KeyRef> all, std::span<const std::string_view> keys) {
    struct Run {
        size_t begin, end, depth;  // references [begin, end) agree on their first `depth` bytes
    };
    std::vector<Run> runs;
    if (all.size() > 1) runs.push_back({0, all.size(), 0});
    const auto size_of = [&](const KeyRef& r) { return keys[r.at].size(); };
    while (!runs.empty()) {
        const auto [begin, end, depth] = runs.back();
        runs.pop_back();
        const std::span<KeyRef> refs = all.subspan(begin, end - begin);
        // The marks within a run stay with their places, not the references moved.
        const uint32_t first = refs[0].differs;
        for (KeyRef& ref : refs) ref = {key_head(keys[ref.at], depth), ref.at, 0};
        if (refs.size() > 512) radix_sort(refs, [](const KeyRef& r) { return std::array{r.head}; });
        else std::ranges::sort(refs, {}, &KeyRef::head);
        for (auto run = refs.begin(); run != refs.end();) {
            const auto run_end = std::find_if(run, refs.end(), [&](const KeyRef& r) { return r.head != run->head; });
            if (run_end != refs.end()) run_end->differs = 1;
            const std::span<KeyRef> same(run, run_end);
            if (same.size() > 1 && std::ranges::any_of(same, [&](const KeyRef& r) { return size_of(r) > depth + 8; })) {
                const size_t at = begin + static_cast<size_t>(run - refs.begin());
                runs.push_back({at, at + same.size(), depth + 8});
            } else if (same.size() > 1) {
                const uint32_t run_first = same[0].differs;
                std::ranges::sort(same, {}, size_of);
                for (size_t i = 1; i < same.size(); ++i) same[i].differs = size_of(same[i]) != size_of(same[i - 1]);
                same[0].differs = run_first;
            }
            run = run_end;
        }
        refs[0].differs = first;
    }
}

// Each key's rank among the distinct keys, byte by byte from 0.
std::vector<uint32_t> key_ranks(std::span<const std::string_view> keys) {
    std::vector<KeyRef> refs(keys.size());
    for (size_t i = 0; i < keys.size(); ++i) refs[i] = {0, static_cast<uint32_t>(i), 0};
    sort_key_refs(refs, keys);
    std::vector<uint32_t> ranks(keys.size());
    uint32_t rank = 0;
    for (size_t i = 0; i < refs.size(); ++i) {
        rank += i > 0 ? refs[i].differs : 0;
        ranks[refs[i].at] = rank;
    }
    return ranks;
}

// True when a text holds neither an ASCII digit nor a NUL byte, so that it is its own natural
// key and the key no separator.
bool plain_text(std::string_view text) {
    // Eight bytes at a time: a word holds a byte below n when subtracting n from every byte
    // borrows into a top bit the byte did not have; digits are the bytes below 10 after
    // flipping 0x30.
    constexpr uint64_t kOnes = 0x0101010101010101, kTops = 0x8080808080808080;
    const auto below = [](uint64_t word, uint64_t n) { return ((word - kOnes * n) & ~word & kTops) != 0; };
    size_t i = 0;
    for (; i + 8 <= text.size(); i += 8) {
        uint64_t word;
        std::memcpy(&word, text.data() + i, 8);
        if (below(word, 1) || below(word ^ (kOnes * '0'), 10)) return false;
    }
    for (; i < text.size(); ++i)
        if (text[i] == kNul || (text[i] >= '0' && text[i] <= '9')) return false;
    return true;
}

// Keys kept one after another in one text.
struct KeyBlock {
    std::string text;
    std::vector<size_t> ends;

    void close_key() { ends.push_back(text.size()); }
    bool holds_nul() const { return text.find(kNul) != std::string::npos; }
    std::vector<std::string_view> views() const {
        std::vector<std::string_view> keys;
        keys.reserve(ends.size());
        for (size_t i = 0, start = 0; i < ends.size(); start = ends[i++]) keys.emplace_back(text.data() + start, ends[i] - start);
        return keys;
    }
};

// The rank of the artist key of each listed track; each distinct text is made into a key
// once, and an album's tracks, which sit side by side, mostly repeat the text before.
KeyRanks artist_ranks(const LibraryIndex& index, std::span<const Track> tracks) {
    std::unordered_map<std::string_view, uint32_t> slot_of;
    KeyBlock keys;
    std::vector<uint32_t> slots;
    slots.reserve(index.listing.size());
    std::string_view last;
    uint32_t last_slot = 0;
    for (size_t i = 0; i < index.listing.size(); ++i) {
        read_ahead(tracks, index.listing, i, &Track::artist);
        const std::string_view text = or_default(tracks[index.listing[i]].artist, kUnknownArtist);
        if (slots.empty() || text != last) {
            const auto [it, fresh] = slot_of.try_emplace(text, static_cast<uint32_t>(keys.ends.size()));
            if (fresh) {
                keys.text += name_sort_key(text);
                keys.close_key();
            }
            last = text;
            last_slot = it->second;
        }
        slots.push_back(last_slot);
    }
    const std::vector<uint32_t> ranks = key_ranks(keys.views());
    for (uint32_t& slot : slots) slot = ranks[slot];
    return {std::move(slots), !keys.holds_nul()};
}

// Every track of an index album has the album's name key, as the album groups tracks by
// their normalized album name; album_of_track lists the tracks in listing order.
KeyRanks album_ranks(const LibraryIndex& index) {
    bool exact = true;
    std::vector<std::string_view> keys;
    keys.reserve(index.albums.size());
    for (const Album& album : index.albums) {
        keys.push_back(album.sort_key);
        exact = exact && album.sort_key.find(kNul) == std::string::npos;
    }
    const std::vector<uint32_t> ranks = key_ranks(keys);
    std::vector<uint32_t> by_track;
    by_track.reserve(index.album_of_track.size());
    for (const auto& [id, album] : index.album_of_track) by_track.push_back(ranks[album]);
    return {std::move(by_track), exact};
}

}  // namespace

// The title keys come from the normalized titles the index keeps at the start of the search
// texts. Most titles hold neither digit nor NUL, and are their own natural key: only the
// others are made anew.
KeyRanks title_ranks(const LibraryIndex& index) { return title_ranks(index.search_texts, index.title_lengths); }

KeyRanks title_ranks(const TextBlock& search_texts, std::span<const uint32_t> title_lengths) {
    const size_t count = title_lengths.size();
    std::vector<std::string_view> keys(count);
    KeyBlock made;
    std::vector<size_t> made_for;
    for (size_t i = 0; i < count; ++i) {
        const std::string_view title = search_texts[i].substr(0, title_lengths[i]);
        if (plain_text(title)) {
            keys[i] = title;
            continue;
        }
        append_natural_key(made.text, title);
        made.close_key();
        made_for.push_back(i);
    }
    const std::vector<std::string_view> made_keys = made.views();
    for (size_t k = 0; k < made_for.size(); ++k) keys[made_for[k]] = made_keys[k];
    return {key_ranks(keys), !made.holds_nul()};
}

std::array<KeyRanks, 2> artist_album_ranks(const LibraryIndex& index, std::span<const Track> tracks) {
    return {artist_ranks(index, tracks), album_ranks(index)};
}

namespace {

// The ranks an order compares, made when first asked for after an index build: the orders
// by length and by id compare none, the artist and album orders all three.
struct TrackSortParts {
    std::span<const uint32_t> title, artist, album;
    bool exact = true;
};

TrackSortParts parts_of(const KeyRanks& title, const std::array<KeyRanks, 2>& artist_album) {
    const auto& [artist, album] = artist_album;
    return {title.ranks, artist.ranks, album.ranks, title.exact && artist.exact && album.exact};
}

// The ranks of `title` and `artist_album` an order compares; those it does not compare may be null.
TrackSortParts parts_for(TrackSort sort, const KeyRanks* title, const std::array<KeyRanks, 2>* artist_album) {
    TrackSortParts parts;
    if (compares_title(sort)) {
        parts.title = title->ranks;
        parts.exact = title->exact;
    }
    if (compares_artist_album(sort)) {
        const auto& [artist, album] = *artist_album;
        parts.artist = artist.ranks;
        parts.album = album.ranks;
        parts.exact = parts.exact && artist.exact && album.exact;
    }
    return parts;
}

TrackSortParts sort_parts(const Library& library, TrackSort sort) {
    const LibraryIndex& index = library.index;
    DerivedLists& derived = library.derived;
    const KeyRanks* title =
        compares_title(sort) ? &derived.title_ranks.get(index.built_at, [&] { return title_ranks(index); }) : nullptr;
    const std::array<KeyRanks, 2>* artist_album =
        compares_artist_album(sort)
            ? &derived.artist_album_ranks.get(index.built_at, [&] { return artist_album_ranks(index, library.tracks); })
            : nullptr;
    return parts_for(sort, title, artist_album);
}

// A number that orders as the decimal text of `value` (below 10^10) filled with zeros to
// `digits`, followed by a NUL: the digits left-aligned, then the shorter text first.
uint64_t decimal_text_order(uint64_t value, int digits) {
    int length = 1;
    for (uint64_t v = value; v >= 10; v /= 10) ++length;
    length = std::max(length, digits);
    for (int i = length; i < 10; ++i) value *= 10;
    return value << 4 | static_cast<uint64_t>(length);
}

// A track's row in a play order: its count, or its last play (0 when never played or
// before 1970), then its title.
NumberRow play_row(TrackSort sort, const PlayStats* stats, uint64_t title, uint32_t id) {
    if (sort == TrackSort::Plays) return {stats ? stats->count : 0u, title, id};
    return {static_cast<uint64_t>(std::max<int64_t>(stats ? stats->last : 0, 0)), title, id};
}

// The order the key texts give, compared as numbers: the key's parts in turn, then the id.
// Only the play orders read the library's play statistics.
template <typename Tracks>
std::vector<NumberRow> sorted_rows_by_parts(std::span<const size_t> listing, const Tracks& tracks,
                                            const Library* library, const TrackSortParts& parts, TrackSort sort) {
    std::optional<PlayFigures> played;
    if (sort >= TrackSort::Plays) played.emplace(*library);
    std::vector<NumberRow> rows;
    rows.reserve(listing.size());
    const bool reads_numbers = sort != TrackSort::Title && sort != TrackSort::Added;
    for (size_t i = 0; i < listing.size(); ++i) {
        // The large track records are read for the id and only the numbers an order compares.
        read_ahead(tracks, listing, i, &Track::id);
        if (reads_numbers) read_ahead(tracks, listing, i, &Track::duration);
        const auto& t = tracks[listing[i]];
        const uint32_t id = t.id;
        const uint64_t title = parts.title.empty() ? 0 : parts.title[i];
        const auto numbers = [&] { return uint64_t{t.disc_no} << 48 | uint64_t{t.track_no} << 32 | title; };
        switch (sort) {
        case TrackSort::Title: rows.push_back({title, decimal_text_order(id, 1), id}); break;
        case TrackSort::Artist: rows.push_back({uint64_t{parts.artist[i]} << 32 | parts.album[i], numbers(), id}); break;
        case TrackSort::Album: rows.push_back({uint64_t{parts.album[i]} << 32 | parts.artist[i], numbers(), id}); break;
        case TrackSort::Length:
            rows.push_back({static_cast<uint64_t>(std::max<int64_t>(t.duration, 0)), decimal_text_order(id, 1), id});
            break;
        case TrackSort::Year:
            rows.push_back({decimal_text_order(static_cast<uint64_t>(std::max(t.year, 0)), 6), title, id});
            break;
        case TrackSort::Added: rows.push_back({id, 0, id}); break;
        case TrackSort::Plays:
        case TrackSort::LastPlayed: rows.push_back(play_row(sort, (*played)(t), title, id)); break;
        }
    }
    // The rows come in id order (the listing's), so a stable sort by both parts leaves them
    // ordered by both and then by id. Titles and lengths are seldom equal: only the rows
    // equal in them are ordered by the second part, the text of their ids.
    if (sort != TrackSort::Title && sort != TrackSort::Length) {
        radix_sort(std::span(rows), [](const NumberRow& r) { return std::array{r.first, r.second}; });
        return rows;
    }
    radix_sort(std::span(rows), [](const NumberRow& r) { return std::array{r.first}; });
    for (auto run = rows.begin(); run != rows.end();) {
        const auto end = std::find_if(run, rows.end(), [&](const NumberRow& r) { return r.first != run->first; });
        if (end - run > 1) std::sort(run, end);
        run = end;
    }
    return rows;
}

template <typename Tracks>
std::vector<uint32_t> sorted_by_parts(std::span<const size_t> listing, const Tracks& tracks, const Library* library,
                                      const TrackSortParts& parts, TrackSort sort) {
    return ids_of<NumberRow>(sorted_rows_by_parts(listing, tracks, library, parts, sort), true);
}

// Every listed track's key text row, unsorted.
std::vector<SortRow> track_key_rows(const Library& library, TrackSort sort) {
    TrackKeyMaker key{library};
    std::vector<SortRow> rows;
    rows.reserve(library.index.listing.size());
    for (const size_t at : library.index.listing) rows.push_back({key(library.tracks[at], sort), library.tracks[at].id});
    return rows;
}

// A play order, kept from play to play: compared as numbers, or as the key texts where the
// ranks do not stand for them.
std::vector<uint32_t> track_play_ids(const Library& library, TrackSort sort, bool ascending) {
    const TrackSortParts parts = sort_parts(library, sort);
    const LibraryIndex& index = library.index;
    DerivedLists& derived = library.derived;
    const auto track_at = [&](uint32_t place) -> const Track& { return library.tracks[index.listing[place]]; };
    // Made when a play is first followed, not with the whole order.
    const auto places = [&]() -> const LengthPlaces& {
        return derived.track_lengths.get(library.items_generation(), [&] {
            LengthPlaces made;
            made.reserve(index.listing.size());
            for (uint32_t place = 0; place < index.listing.size(); ++place)
                made.emplace_back(length_ms(track_at(place).duration), place);
            sort_length_places(made);
            return made;
        });
    };
    const auto key_of = [&](uint32_t place) {
        const Track& t = track_at(place);
        return file_key(t.rel_path, t.duration);
    };
    const size_t which = sort == TrackSort::Plays ? 0 : 1;
    if (parts.exact) {
        const auto row_of = [&](uint32_t place) {
            const auto stats = library.play_stats.find(key_of(place));
            return play_row(sort, stats == library.play_stats.end() ? nullptr : &stats->second, parts.title[place],
                            track_at(place).id);
        };
        return ids_of<NumberRow>(
            play_order_rows(derived.track_play_orders[which], derived.play_log, library.items_generation(),
                            library.play_changes, places, key_of, row_of,
                            [&] { return sorted_rows_by_parts(index.listing, library.tracks, &library, parts, sort); }),
            ascending);
    }
    const auto text_row_of = [&](uint32_t place) {
        const Track& t = track_at(place);
        return SortRow{sort == TrackSort::Plays ? play_count_sort_key(library, t.id, t.display_title())
                                                : last_played_sort_key(library, t.id, t.display_title()),
                       t.id};
    };
    return ids_of<SortRow>(play_order_rows(derived.track_play_texts[which], derived.play_log, library.items_generation(),
                                           library.play_changes, places, key_of, text_row_of,
                                           [&] { return sorted_rows(track_key_rows(library, sort)); }),
                           ascending);
}

}  // namespace

std::vector<std::vector<uint32_t>> track_only_orders(const LibraryIndex& index, std::span<const Track> tracks,
                                                     const KeyRanks& title, const std::array<KeyRanks, 2>& artist_album) {
    std::vector<std::vector<uint32_t>> orders;
    const TrackSortParts parts = parts_of(title, artist_album);
    if (!parts.exact) return orders;
    for (int sort = 0; sort < int(TrackSort::Plays); ++sort)
        orders.push_back(sorted_by_parts(index.listing, tracks, nullptr, parts, TrackSort(sort)));
    return orders;
}

std::optional<std::vector<uint32_t>> table_order(const TrackTable& tracks, TrackSort sort, const KeyRanks* title,
                                                 const std::array<KeyRanks, 2>* artist_album) {
    const TrackSortParts parts = parts_for(sort, title, artist_album);
    if (!parts.exact) return std::nullopt;
    return sorted_by_parts(tracks.listing(), tracks, nullptr, parts, sort);
}

bool compares_title(TrackSort sort) { return sort != TrackSort::Length && sort != TrackSort::Added; }

bool compares_artist_album(TrackSort sort) { return sort == TrackSort::Artist || sort == TrackSort::Album; }

void append_padded(std::string& out, uint64_t value, int digits) {
    const std::string text = std::to_string(value);
    if (text.size() < static_cast<size_t>(digits)) out.append(static_cast<size_t>(digits) - text.size(), '0');
    out += text;
}

std::string title_key(std::string_view display_title) { return natural_key(normalize_key(display_title)); }

void sort_length_places(LengthPlaces& places) {
    radix_sort(std::span(places), [](const std::pair<uint64_t, uint32_t>& p) { return std::array{p.first}; });
}

std::vector<uint32_t> sorted_ids(std::vector<SortRow> rows, bool ascending) {
    return ids_of<SortRow>(sorted_rows(std::move(rows)), ascending);
}

std::vector<SortRow> sorted_rows(std::vector<SortRow> rows) {
    // Small references to the rows are sorted, most of them told apart by their keys' heads.
    struct Ref {
        uint64_t head;
        size_t at;
    };
    std::vector<Ref> refs;
    refs.reserve(rows.size());
    for (size_t i = 0; i < rows.size(); ++i) refs.push_back({key_head(rows[i].key), i});
    // Rows equal in key and id are indistinguishable, so an unstable sort keeps the order.
    std::ranges::sort(refs, [&](const Ref& a, const Ref& b) {
        if (a.head != b.head) return a.head < b.head;
        const SortRow &x = rows[a.at], &y = rows[b.at];
        const int c = x.key.compare(y.key);
        return c != 0 ? c < 0 : x.id < y.id;
    });
    std::vector<SortRow> sorted;
    sorted.reserve(rows.size());
    for (const Ref& ref : refs) sorted.push_back(std::move(rows[ref.at]));
    return sorted;
}

const std::vector<uint32_t>& Library::track_order(TrackSort sort) const {
    const auto column = static_cast<size_t>(sort);
    auto make = [&] {
        const TrackSortParts parts = sort_parts(*this, sort);
        if (parts.exact) return sorted_by_parts(index.listing, tracks, this, parts, sort);
        return sorted_ids(track_key_rows(*this, sort), true);
    };
    // Made once per change of the items. After the items change, the order made before stands
    // until the thread's lands.
    auto& order = derived.track_orders[column];
    return made_off_the_frame(order.made_at(), order_generation(sort), order_list_bit(sort))
               ? order.value()
               : order.get(order_generation(sort), make);
}

std::vector<uint32_t> Library::sorted_track_ids(TrackSort sort, bool ascending) const {
    // The play orders are kept from play to play.
    if (static_cast<size_t>(sort) >= derived.track_orders.size()) return track_play_ids(*this, sort, ascending);
    // The descending order is the ascending one reversed.
    const std::vector<uint32_t>& order = track_order(sort);
    return ascending ? order : std::vector<uint32_t>(order.rbegin(), order.rend());
}

}  // namespace kwz::library
