// Tags, chapters and the cover attachment of a Matroska segment. Nothing here fails: what
// cannot be parsed is left out.
#include <algorithm>

#include "kwz-core/src/text.h"
#include "kwz-demux/src/mkv/mkv.h"
#include "kwz-demux/src/sort.h"

namespace kwz::demux::mkv {

namespace {

// These ids keep their marker bits, as `Child::id` does, so the two compare directly.
constexpr uint32_t kTag = 0x7373, kSimpleTag = 0x67C8, kTagName = 0x45A3, kTagString = 0x4487;
constexpr uint32_t kEditionEntry = 0x45B9, kChapterAtom = 0xB6, kChapterTimeStart = 0x91, kChapterDisplay = 0x80,
                   kChapString = 0x85;
constexpr uint32_t kAttachedFile = 0x61A7, kFileName = 0x466E, kFileMimeType = 0x4660, kFileData = 0x465C;
// Limits the recursion over nested elements, so that deep nesting in a file cannot exhaust the
// stack; depth 8 itself is still read.
constexpr uint64_t kMaxDepth = 8;
constexpr size_t kMaxChapters = 10'000;

// Changes only a to z, so multi-byte UTF-8 characters stay intact.
std::string upper_ascii(std::string text) {
    for (char& c : text)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return text;
}

// Nested SimpleTags are handled as they are met, so they are stored before the tag around them and
// keep no link to it. Within one element the last name and the last string count.
void read_simple_tag(std::span<const uint8_t> payload, Tags& tags, uint64_t depth) {
    if (depth > kMaxDepth) return;
    std::optional<std::string> name, value;
    for (const auto& c : ebml::parse_children_or_none(payload)) {
        if (c.id == kTagName) name = upper_ascii(core::utf8_lossy(c.payload));
        else if (c.id == kTagString) value = core::utf8_lossy(c.payload);
        else if (c.id == kSimpleTag) read_simple_tag(c.payload, tags, depth + 1);
    }
    // A tag needs both parts. Trailing NULs are removed before the empty test, so a string of
    // nothing but NULs stores no tag.
    if (!name || !value) return;
    while (!value->empty() && value->back() == '\0') value->pop_back();
    if (value->empty()) return;
    // These three are stored as they stand, without trimming.
    if (*name == "TITLE") tags::fill(tags.title, value);
    else if (*name == "ARTIST") tags::fill(tags.artist, value);
    else if (*name == "ALBUM") tags::fill(tags.album, value);
    else tags.apply_extended_field(*name, *value);
}

void read_chapter_atom(std::span<const uint8_t> payload, std::vector<Chapter>& chapters, uint64_t depth);

// A chapter's title, cut between characters to the bound of tag texts: a chapter list of a
// few megabytes names no chapter with all of them.
std::string bounded_title(std::span<const uint8_t> bytes) {
    std::string title = core::utf8_lossy(bytes);
    title.resize(core::utf8_prefix(title, max_text_bytes).size());
    return title;
}

// Reads the atoms among `children`; stops starting new ones once the list is full.
void read_atoms(std::span<const ebml::Child> children, std::vector<Chapter>& chapters, uint64_t depth) {
    if (depth > kMaxDepth) return;
    for (const auto& c : children) {
        if (chapters.size() >= kMaxChapters) return;
        if (c.id == kChapterAtom) read_chapter_atom(c.payload, chapters, depth);
    }
}

// Flattens nested chapters into the one list. An atom is appended after those nested in it, even
// when it has no start or title, so the list is not in time order until read_chapters sorts it.
void read_chapter_atom(std::span<const uint8_t> payload, std::vector<Chapter>& chapters, uint64_t depth) {
    Chapter chapter;
    const auto children = ebml::parse_children_or_none(payload);
    for (const auto& c : children) {
        if (c.id == kChapterTimeStart) {
            // Nanoseconds to microseconds: 1'500'000'000 becomes 1'500'000.
            chapter.start = static_cast<int64_t>(ebml::read_uint(c.payload)) / 1000;
        } else if (c.id == kChapterDisplay && chapter.title.empty()) {
            // The first display that gives a non-empty title wins; later ones are passed over.
            for (const auto& d : ebml::parse_children_or_none(c.payload))
                if (d.id == kChapString) chapter.title = bounded_title(d.payload);
        } else if (c.id == kChapterAtom && depth + 1 <= kMaxDepth && chapters.size() < kMaxChapters) {
            read_chapter_atom(c.payload, chapters, depth + 1);
        }
    }
    // The limit is tested when an atom is begun, not here: with 9'999 chapters stored, a parent
    // and its one child both go in and make 10'001.
    chapters.push_back(std::move(chapter));
}

}  // namespace

// Serves two levels: given the payload of Tags it finds Tag elements, and called again on a Tag it
// finds the SimpleTags. The depth runs on into read_simple_tag: starting from 0, a Tag is read at
// 1 and its SimpleTag at 2.
void read_tags(std::span<const uint8_t> payload, Tags& tags, uint64_t depth) {
    if (depth > kMaxDepth) return;
    for (const auto& c : ebml::parse_children_or_none(payload)) {
        if (c.id == kTag) read_tags(c.payload, tags, depth + 1);
        else if (c.id == kSimpleTag) read_simple_tag(c.payload, tags, depth + 1);
    }
}

void read_chapters(std::span<const uint8_t> payload, std::vector<Chapter>& chapters) {
    const auto children = ebml::parse_children_or_none(payload);
    // Only the first edition is read, so the chapters of several editions do not mix in one list.
    const auto edition = std::ranges::find(children, kEditionEntry, &ebml::Child::id);
    if (edition != children.end()) read_atoms(ebml::parse_children_or_none(edition->payload), chapters, 0);
    stable_sort_by(chapters, &Chapter::start);
}

void read_attachments(std::span<const uint8_t> payload, Tags& tags) {
    for (const auto& file : ebml::parse_children_or_none(payload)) {
        if (file.id != kAttachedFile) continue;
        std::string name, mime;
        std::optional<std::span<const uint8_t>> data;
        for (const auto& c : ebml::parse_children_or_none(file.payload)) {
            if (c.id == kFileName) name = core::ascii_lower(core::utf8_lossy(c.payload));
            else if (c.id == kFileMimeType) mime = core::utf8_lossy(c.payload);
            else if (c.id == kFileData) data = c.payload;
        }
        // The first match wins. The name is already in lower case, so "Cover.JPG" matches, while
        // the MIME type is compared as stored. `data` borrows from the payload, so the image bytes
        // are copied only for the file chosen here.
        if (data && name.size() >= 5 && name.starts_with("cover") && mime.starts_with("image/") && !tags.cover)
            tags.cover = CoverArt{mime, {data->begin(), data->end()}};
    }
}

}  // namespace kwz::demux::mkv
