#pragma once
// The MP4 reader's own records and steps: boxes, sample tables, fragments, metadata.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "kwz-demux/src/reader.h"

namespace kwz::demux::mp4 {

// Box types compared as the four bytes they are: fourcc("moov"), fourcc("\xA9nam").
constexpr uint32_t fourcc(const char (&s)[5]) {
    return uint32_t(uint8_t(s[0])) << 24 | uint32_t(uint8_t(s[1])) << 16 | uint32_t(uint8_t(s[2])) << 8 |
           uint32_t(uint8_t(s[3]));
}

// At most this many samples per track, counting those added by fragments, and at most four
// tracks' worth in a whole file, so that many small traks cannot add up to gigabytes.
inline constexpr uint64_t kMaxSamples = 4'194'304;
inline constexpr uint64_t kMaxFileSamples = 4 * kMaxSamples;

struct ChildBox {
    uint32_t type = 0;
    std::span<const uint8_t> payload;  // borrowed from the parent's payload
};

struct Mp4Sample {
    uint64_t offset = 0;  // absolute position in the source
    int64_t dts = 0;      // media ticks
    uint32_t size = 0;
    int32_t cts_offset = 0;  // presentation = dts + cts_offset + the track's shift
    uint32_t duration = 0;
    bool key = true;
};

struct Mp4Track {
    std::vector<Mp4Sample> samples;  // movie-box samples in table order, then fragments' in reading order
    std::vector<uint64_t> key_samples;  // indices of key samples, ascending; see build_key_index
    TimeBase time_base;
    int64_t shift = 0;    // edit-list shift in media ticks, added to every time
    uint64_t cursor = 0;  // index of the next sample to hand out
    uint64_t movie_samples = 0;  // how many of `samples` the movie box listed; fragments add the rest
    uint32_t track_id = 0;
};

struct TrexDefaults {
    uint32_t track_id = 0;
    uint32_t default_duration = 0;
    uint32_t default_size = 0;
    uint32_t default_flags = 0;
};

// The child boxes of a payload in order; fewer than 8 trailing bytes are ignored.
Result<std::vector<ChildBox>> parse_child_boxes(std::span<const uint8_t> payload);
// The first child of that type, or null.
const ChildBox* find_box(std::span<const ChildBox> boxes, uint32_t type);

struct TrakResult {
    StreamInfo info;
    Mp4Track track;
};
// One track; nullopt when the track is left out (unknown handler, no sample description).
// `room` is how many more samples the file may hold.
Result<std::optional<TrakResult>> parse_trak(std::span<const uint8_t> payload, uint32_t movie_timescale, uint64_t room);

struct EsdsInfo {
    uint8_t object_type = 0;  // 0 when absent
    std::vector<uint8_t> decoder_specific;
};
Result<EsdsInfo> parse_esds(std::span<const uint8_t> payload);

// Three lower-case letters, or nullopt for invalid codes and "und".
std::optional<std::string> language_code(uint16_t packed);

// Fills `samples` from the sample-table boxes of an stbl. A sound track's PCM stored a frame per
// sample gets a sample per group of frames within a chunk; `room` bounds the samples built.
Result<void> build_sample_table(std::span<const ChildBox> stbl, bool sound, std::vector<Mp4Sample>& samples, uint64_t room);

// Settles the edit-list shift of a track and gives the edit's end in media ticks, if any.
struct EditList {
    int64_t shift = 0;
    std::optional<int64_t> end;
};
Result<EditList> read_edit_list(std::span<const ChildBox> trak, uint32_t media_timescale, uint32_t movie_timescale);

void build_key_index(Mp4Track& track);

Result<std::vector<TrexDefaults>> read_trex(std::span<const uint8_t> mvex_payload);
// Appends the samples of one movie fragment; `moof_position` is the box's first byte. `room`
// (how many more samples the file may hold) shrinks by the samples added.
Result<void> parse_moof(std::span<const uint8_t> payload, uint64_t moof_position, std::vector<Mp4Track>& tracks,
                        std::span<const TrexDefaults> trex, uint64_t& room);

inline DemuxError too_many_file_samples() { return DemuxError::invalid("too many samples in the file"); }

// Tags and chapters of the movie's user data; malformed parts are skipped.
void read_udta_meta(std::span<const uint8_t> payload, Tags& tags, std::vector<Chapter>& chapters);

}  // namespace kwz::demux::mp4
