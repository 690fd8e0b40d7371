#pragma once
// The in-memory media library: roots, the audio and video files found in them, their
// derived index, favorites and play history. Owned by the application; main thread only.
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kwz-demux/src/error.h"
#include "kwz-library/src/art/art.h"
#include "kwz-library/src/history.h"
#include "kwz-library/src/index/derived.h"
#include "kwz-library/src/index/index.h"
#include "kwz-library/src/index/index_build.h"
#include "kwz-library/src/index/lists_build.h"
#include "kwz-library/src/index/search.h"
#include "kwz-library/src/index/sort.h"
#include "kwz-library/src/plist/playlist.h"
#include "kwz-library/src/scan/lookup.h"
#include "kwz-library/src/scan/records.h"
#include "kwz-library/src/thumbs/image_cache.h"

namespace kwz::library {

struct LibraryRoot {
    std::string path{};  // equal paths byte for byte are the same root
    std::string label{};
    bool present = false;  // a listing of it arrived in this run; never stored
    friend bool operator==(const LibraryRoot&, const LibraryRoot&) = default;
};

// One audio file. An unreadable track keeps only its identity, paths, size and time.
struct Track {
    uint32_t id = 0;
    uint16_t root = 0;
    std::string rel_path{};  // relative to the root, "/"-joined
    std::string abs_path{};  // empty until a listing of the root arrives; never stored
    uint64_t size = 0;
    uint64_t mtime = 0;  // milliseconds since 1970
    std::string title{}, artist{}, album_artist{}, album{}, genre{};
    std::string codec{};
    int64_t duration = 0;  // microseconds, never negative
    uint32_t sample_rate = 0;
    uint16_t channels = 0;
    uint16_t track_no = 0, track_total = 0, disc_no = 0, disc_total = 0;
    int32_t year = 0;
    ArtKey art = 0;
    bool has_own_art = false;  // `art` is the file's own cover rather than its folder's picture
    std::optional<float> track_loudness{};  // LUFS
    std::optional<float> album_loudness{};  // LUFS
    bool loudness_measured = false;
    bool measure_failed = false;
    bool unreadable = false;

    // The title, or the file name without a short extension; a view into the track.
    std::string_view display_title() const;
    friend bool operator==(const Track&, const Track&) = default;
};

struct VideoEntry {
    uint32_t id = 0;
    uint16_t root = 0;
    std::string rel_path{};
    std::string abs_path{};  // as for tracks
    uint64_t size = 0;
    uint64_t mtime = 0;
    std::string title{};
    std::string video_codec{};
    std::string audio_codec{};  // empty without an audio stream
    int64_t duration = 0;
    uint32_t width = 0, height = 0;
    ArtKey poster = 0;
    bool poster_failed = false;
    bool unreadable = false;
    // The duration was taken on the video's own timeline, from its earliest time, as the
    // player plays it. Older builds took the stored end time: their videos are read again.
    bool on_item_timeline = false;

    std::string_view display_title() const;
    friend bool operator==(const VideoEntry&, const VideoEntry&) = default;
};

// The picture chosen for one folder.
struct FolderEntry {
    std::string picture{};       // rel_path of the picture file
    std::string picture_path{};  // full path; never stored
    uint64_t size = 0;
    uint64_t mtime = 0;
    ArtKey art = 0;
    bool art_done = false;
    friend bool operator==(const FolderEntry&, const FolderEntry&) = default;
};

// Root index and the folder's path inside the root ("" for the root folder itself).
using FolderKey = std::pair<uint16_t, std::string>;

// The counters of the current folder scan.
struct ScanCounts {
    uint64_t added = 0, updated = 0, removed = 0, unchanged = 0, unreadable = 0, folder_art = 0;
    ScanCounts& operator+=(const ScanCounts& other) {
        added += other.added;
        updated += other.updated;
        removed += other.removed;
        unchanged += other.unchanged;
        unreadable += other.unreadable;
        folder_art += other.folder_art;
        return *this;
    }
    friend bool operator==(const ScanCounts&, const ScanCounts&) = default;
};

struct Library {
    // First, so that a library assigned over waits for the build reading its tracks before
    // they are replaced; the destructor waits for it before they go.
    IndexBuild index_build;
    // Lists made off the frame after the items change; main thread only, like the rest.
    mutable ListsBuild lists_build;
    std::vector<LibraryRoot> roots;
    std::vector<Track> tracks;        // strictly ascending ids
    std::vector<VideoEntry> videos;   // strictly ascending ids, shared with the tracks' range
    std::map<FolderKey, FolderEntry> folders;
    uint32_t next_id = 1;  // 0 is never an id
    ImageCache image_cache;
    LibraryIndex index;    // derived from `tracks` by rebuild_index; never stored
    std::set<FileKey> favorites;
    std::vector<Play> plays;  // oldest first, at most kMaxPlays
    uint64_t next_play_seq = 0;
    std::map<FileKey, PlayStats> play_stats;  // derived from `plays`
    int64_t now_secs = 0;
    int32_t day_offset_secs = 0;
    uint64_t change_counter = 0;  // bumped by the changes views must notice
    // The part of change_counter that only brought stored thumbnails back into memory.
    uint64_t thumbnail_loads = 0;
    // The parts of change_counter that only changed plays, favourites or playlists.
    uint64_t play_changes = 0, favorite_changes = 0, playlist_changes = 0;
    uint64_t play_removals = 0;  // plays taken out other than the oldest
    // Bumped by `set_favorite` and `set_favorites`, through which the favourites change: the
    // lists' thread keeps its copy while this stands.
    uint64_t favorite_edits = 0;
    // The part of change_counter that only put lists made off the frame in place: the pages
    // lay their rows out again, and nothing made from the items is made again.
    uint64_t lists_landings = 0;
    mutable DerivedLists derived;  // made from the rest at the generations below; never stored
    ScanCounts scan_counts;
    std::vector<Playlist> playlists;  // in creation order
    uint32_t next_playlist_id = 1;
    bool index_dirty = false;
    bool videos_dirty = false;
    bool playlists_dirty = false;
    bool favorites_dirty = false;
    bool history_dirty = false;
    // Whether lists outdated by the items are made on a thread when asked for, the lists
    // before standing until `take_built_lists` puts the new ones in place; the program's
    // frames want that, callers that read the rows right after a change do not.
    bool lists_on_thread = false;
    // Finds items by path while a scan stores results; derived, never stored.
    PathLookup track_paths;
    PathLookup video_paths;
    // Whose folder picture the close of a scan looks up again: the tracks the scan stored and
    // those in or below a folder whose entry came, went or took a picture; never stored.
    std::vector<uint32_t> scan_stored_tracks;
    std::set<FolderKey> scan_changed_folders;

    Library() = default;
    Library(const Library&) = default;
    Library(Library&&) = default;
    Library& operator=(const Library&) = default;
    Library& operator=(Library&&) = default;
    ~Library() { index_build.cancel(); }

    // Moves with every change of the library's data, not with thumbnails read back.
    uint64_t data_generation() const { return change_counter - thumbnail_loads; }
    // Moves with the items and their index, not with plays, favourites or playlists: a play
    // leaves the lists made from tags alone as they are.
    uint64_t items_generation() const {
        return data_generation() - play_changes - favorite_changes - playlist_changes - lists_landings;
    }
    uint64_t plays_generation() const { return items_generation() + play_changes; }
    uint64_t favorites_generation() const { return items_generation() + favorite_changes; }

    const Track* track(uint32_t id) const;
    const VideoEntry* video(uint32_t id) const;

    // Folder scans: results stored as the scan tasks finish, folder pictures, the close.
    void upsert_scanned_file(uint16_t root, const ListedFile& file,
                             const std::expected<TrackScan, demux::DemuxError>& outcome);
    void upsert_scanned_video(uint16_t root, const ListedFile& file,
                              const std::expected<VideoScan, demux::DemuxError>& outcome);
    // The key of the folder entry whose picture the track shows: its own folder's, else the
    // nearest one above it in the root; null when none.
    const FolderKey* art_folder_of(const Track& track) const;
    std::vector<FolderArtJob> folders_needing_art() const;
    // The folder's picture made ready, or none when reading it failed.
    void set_folder_art(uint16_t root, std::string_view folder, std::optional<KeyedThumbnail> picture);
    // The close of a scan: folder pictures handed out, the index rebuilt, then pictures nothing
    // shows forgotten. A caller that builds the index off the frame calls `settle_scan` before
    // the build and `forget_unused_art` once it is in place, when the pictures in use come
    // with it. Only the tracks the scan stored or moved under another picture are looked at.
    void settle_scan();
    void forget_unused_art();
    // Hands every track that shows a folder picture the one it would show now, as a scan's
    // close does for the tracks it changed.
    void hand_out_folder_art();
    void finish_scan();
    std::vector<WorkItem> tracks_to_measure() const;
    bool apply_tag_edit(uint32_t id, const TagChanges& changes);

    // Videos and their posters.
    std::vector<WorkItem> videos_needing_posters() const;
    // A poster made for the video, or none when making it failed.
    void set_video_poster(uint32_t id, std::optional<Thumbnail> poster);
    // The readable videos in that order.
    std::vector<uint32_t> sorted_video_ids(VideoSort sort, bool ascending) const;

    // The readable videos and their total length.
    ListedTotal listed_videos() const;

    // Pictures: the keys in use now, and the same as of the last data change.
    std::set<ArtKey> referenced_art_keys() const;
    // The same given `known`, those of the tracks before position `tracks_from`.
    std::set<ArtKey> referenced_art_keys(std::set<ArtKey> known, size_t tracks_from) const;
    const std::set<ArtKey>& referenced_art() const;
    // The keys to read from storage now: every wanted one, then as many of the missing
    // referenced ones as the room left in the budget is likely to hold; ascending.
    std::vector<ArtKey> art_keys_to_load() const;
    // The keys in use whose records nothing says are stored or lost (those of a library read
    // from storage), to be looked for; and what was found of them: those since held or known
    // lost are left as they are.
    std::vector<ArtKey> unchecked_art() const;
    void take_art_check(std::span<const ArtKey> stored, std::span<const ArtKey> missing);

    // The index.
    void rebuild_index();
    // Starts rebuilding the index on a thread of its own, unless a build runs. Until the
    // build is taken, tracks may only be appended, and only where the room reserved now
    // lasts: every other change of the tracks waits for the build or drops it first.
    void start_index_build();
    // Puts a finished build in place as a rebuild would; `wait` waits for a running one.
    // False when there was none to take.
    bool take_built_index(bool wait);
    // Whether storing a scan's result for that file now would wait for the running build:
    // only new files that fit the reserved room go ahead.
    bool store_waits_for_index(uint16_t root, std::string_view rel_path);
    void remove_root(std::string_view path);
    // The listed tracks and their total length.
    ListedTotal listed_tracks() const;
    std::optional<ItemLoudness> loudness_of(uint32_t track_id) const;
    // The listed tracks whose normalized file name is `name`, in listing order.
    std::vector<uint32_t> tracks_named(std::string_view name) const;

    // Orders and search.
    std::vector<uint32_t> sorted_track_ids(TrackSort sort, bool ascending) const;
    // The ascending order of a column before Plays, kept until the items change, so a page
    // can take its ids without a copy of its own.
    const std::vector<uint32_t>& track_order(TrackSort sort) const;
    // The generation an order is made at: the play orders move with plays too.
    uint64_t order_generation(TrackSort sort) const {
        return sort == TrackSort::Plays || sort == TrackSort::LastPlayed ? plays_generation() : items_generation();
    }
    // The last query's results are kept until the items change.
    SearchResults search(std::string_view query) const;
    SearchResults search_items(std::string_view query) const;

    // Favorites.
    std::optional<FileKey> file_key_of(uint32_t id) const;
    std::optional<std::pair<FileKey, uint8_t>> file_key_and_kind(uint32_t id) const;
    bool is_favorite(uint32_t id) const;
    uint8_t set_favorite(uint32_t id, bool on);
    void set_favorites(std::set<FileKey> keys);
    // The favourite and the plays of one key given to another: the file they name is now
    // known by another length.
    void rename_file_key(const FileKey& from, const FileKey& to);
    const std::vector<uint32_t>& favorite_tracks() const;
    const std::vector<uint32_t>& favorite_videos() const;

    // Play history.
    std::optional<uint64_t> record_play(uint32_t id, int64_t started, uint32_t listened_ms, bool finished);
    bool remove_play(uint64_t seq);
    void rename_plays(const FileKey& from, const FileKey& to);
    void clear_history();
    void recount_plays();
    // Takes a play out of the counts; false when they must be made again from the plays.
    bool uncount_play(const Play& play);
    uint32_t play_count(uint32_t id) const;
    std::optional<int64_t> last_played(uint32_t id) const;
    // Newest first. While rows made off the frame are on their way, the rows made before the
    // items changed: their ids may name items gone, which `track` and `video` do not find.
    const std::vector<HistoryRow>& history_rows(bool videos_wanted) const;
    // Starts making the History rows, Tracks orders and total, Videos orders, search results and
    // favourite lists made before on a thread once the items (or the favourites) changed since they
    // were made, unless a build runs; `take_built_lists` drops one made from items changed since,
    // so the newest items win. The frame hands over the index's track table and copies the plays,
    // favourites and videos; it walks no track.
    void start_lists_build() const;
    // The same for the lists never made yet (but a search), as after the library's load, so
    // that a page first opened later finds them made rather than making them on its frame.
    void start_first_lists_build() const;
    // Puts finished lists in place; `wait` waits for a running build. False when there were
    // none, or they were made from items changed since.
    bool take_built_lists(bool wait);
    // Whether a list made at generation `made`, due at `now`, is being made on the thread, so
    // that the one made before stands; starts the build when lists are made there. `list` is
    // its ListBits or order bit. A list never made is made on the frame.
    bool made_off_the_frame(uint64_t made, uint64_t now, uint32_t list) const;

private:
    void start_lists_build(bool first) const;

public:

    // Playlists. Every edit marks the playlists changed, also when it finds nothing to do.
    uint32_t create_playlist(std::string_view name);
    void rename_playlist(uint32_t id, std::string_view name);
    void add_to_playlist(uint32_t id, const std::vector<uint32_t>& item_ids);
    void remove_playlist_entry(uint32_t id, uint32_t index);
    void move_playlist_entry(uint32_t id, uint32_t index, int32_t offset);
    // The playlist's entries as list items for `list_file_text`, each library track by its
    // full path; none without the playlist.
    std::optional<std::vector<player::ListEntry>> export_playlist(uint32_t id) const;
    // The full path of a track: where the last listing found it, else its root's folder
    // joined with its rel_path; its rel_path alone when neither is known.
    std::string track_full_path(const Track& track) const;
    // A new playlist from an M3U, M3U8 or PLS text; relative entries are joined to `folder`.
    uint32_t import_playlist(std::string_view name, std::string_view text, std::string_view folder);
    void resolve_playlists();
    // The listed track whose root label and path share the most trailing components with
    // the path; the first listed wins a tie.
    std::optional<uint32_t> resolve_playlist_path(std::string_view path) const;
};

// The loudness of an album for levelling: the first album loudness its tracks carry, else
// the duration-weighted energy mean of their track loudness; none when unknown.
std::optional<float> album_loudness(const Library& library, uint32_t album_id);

// The title, else the file name without a short extension.
std::string_view display_name(std::string_view title, std::string_view rel_path);
// The part of a "/"-separated path after its last "/", or the whole path.
std::string_view path_file_name(std::string_view path);
// The part of a "/"-separated path before its last "/", or "" when it has none.
std::string_view path_folder(std::string_view path);

}  // namespace kwz::library
