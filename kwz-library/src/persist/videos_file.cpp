// "library/videos": the videos, placed by the paths of their roots.
#include <algorithm>

#include "kwz-library/src/persist/bytes.h"
#include "kwz-library/src/persist/persist.h"

namespace kwz::library {
namespace {

// Stores the videos behind a table of root paths, because a root number only means something
// within the library that wrote it. Loading first matches the stored paths to the roots the
// library has now, then renumbers each video by that match and leaves out those whose root is
// gone. The library's roots must therefore be in place before the videos are read. Kept videos are
// gathered aside, sorted by id and swapped in at the end.
constexpr size_t min_video = 30;

void write_video(persist::Writer& w, const VideoEntry& v) {
    w.u32(v.id);
    w.u16(v.root);
    w.text(v.rel_path);
    w.u64(v.size);
    w.u64(v.mtime);
    w.text(v.title);
    w.u64(static_cast<uint64_t>(v.duration));
    w.u32(v.width);
    w.u32(v.height);
    w.text(v.video_codec);
    w.text(v.audio_codec);
    w.u64(v.poster);
    // Three flags share the byte: with unreadable and on_item_timeline set and poster_failed clear
    // it is 1 + 4 = 5.
    w.u8(static_cast<uint8_t>(v.unreadable | v.poster_failed << 1 | v.on_item_timeline << 2));
}

// The fields carry no names or tags, so they must be read in exactly the order write_video puts
// them.
VideoEntry read_video(persist::Reader& r) {
    VideoEntry v;
    v.id = r.read_u32();
    v.root = r.read_u16();
    v.rel_path = r.read_text();
    v.size = r.read_u64();
    v.mtime = r.read_u64();
    v.title = r.read_text();
    v.duration = static_cast<int64_t>(r.read_u64());
    v.width = r.read_u32();
    v.height = r.read_u32();
    v.video_codec = r.read_text();
    v.audio_codec = r.read_text();
    v.poster = r.read_u64();
    const uint8_t flags = r.read_u8();
    v.unreadable = flags & 1;
    v.poster_failed = flags & 2;
    v.on_item_timeline = flags & 4;  // never set by older builds
    return v;
}

// For each stored root path, the library root with that path, if any.
std::vector<std::optional<uint16_t>> match_roots(persist::Reader& r, const std::vector<LibraryRoot>& roots) {
    const uint16_t count = r.read_u16();
    std::vector<std::optional<uint16_t>> matched;
    for (uint16_t i = 0; i < count && !r.failed(); ++i) {
        const std::string path = r.read_text();
        const auto it = std::ranges::find(roots, path, &LibraryRoot::path);
        // An unmatched path still takes a slot, so that stored root numbers keep lining up: stored
        // paths A, B against library roots B, C give none, 0.
        matched.push_back(it == roots.end() ? std::nullopt
                                            : std::optional(static_cast<uint16_t>(it - roots.begin())));
    }
    return matched;
}

}  // namespace

std::vector<uint8_t> save_videos(Library& library) {
    // Cleared as the bytes are made, so a change that comes after this call marks the videos
    // again.
    library.videos_dirty = false;
    persist::Writer w("KWZV", 1);
    w.u16(static_cast<uint16_t>(library.roots.size()));
    for (const LibraryRoot& root : library.roots) w.text(root.path);
    w.u32(static_cast<uint32_t>(library.videos.size()));
    for (const VideoEntry& v : library.videos) write_video(w, v);
    return w.take();
}

std::expected<void, std::string> load_videos(Library& library, std::span<const uint8_t> bytes) {
    const persist::Header header = persist::read_header(bytes, "KWZV", 1, 1, "not a video index");
    if (!header.error.empty()) return std::unexpected(header.error);
    persist::Reader r(bytes.subspan(5));
    const auto roots = match_roots(r, library.roots);
    if (r.failed()) return std::unexpected(r.error());
    const uint32_t count = r.read_count(min_video);
    std::vector<VideoEntry> kept;
    kept.reserve(count);
    std::set<uint32_t> ids;
    for (uint32_t i = 0; i < count; ++i) {
        VideoEntry v = read_video(r);
        // A record cut short is only partly filled, so it is dropped before it can reach the list.
        if (r.failed()) break;
        // A video whose root the library no longer has is left out without a note, since that
        // alone is no damage to the file.
        if (v.root >= roots.size() || !roots[v.root]) continue;
        v.root = *roots[v.root];
        // The first video with an id wins; a later one is noted and skipped.
        if (!ids.insert(v.id).second) {
            r.note("duplicate video id");
            continue;
        }
        // Raised at once, as each video is kept: ids are then skipped, never given twice.
        if (v.id + 1 > library.next_id) library.next_id = v.id + 1;
        kept.push_back(std::move(v));
    }
    std::ranges::stable_sort(kept, {}, &VideoEntry::id);
    library.videos = std::move(kept);
    library.videos_dirty = false;
    ++library.change_counter;
    if (r.damaged()) return std::unexpected(r.error());
    return {};
}

}  // namespace kwz::library
