#include <algorithm>

#include "kwz-demux/src/mp4/mp4.h"

namespace kwz::demux::mp4 {

namespace {

// A full box holding a u32 entry count then `count` entries of `entry_size` bytes, checked
// to fit before anything is read.
Result<std::pair<uint32_t, ByteCursor>> read_table(std::span<const uint8_t> payload, uint64_t entry_size) {
    ByteCursor c(payload);
    DEMUX_CHECK(c.skip(4));
    DEMUX_TRY(count, c.read_u32());
    if (c.remaining() / entry_size < count) return fail(DemuxError::unexpected_end());
    return std::pair(count, c);
}

struct StscEntry {
    uint32_t first_chunk = 0;
    uint32_t samples_per_chunk = 0;
};

// The entry governing each chunk is the last one whose first chunk is at most the chunk's
// number. The suffix minima of the first chunks rise along the table, so that entry is
// found by a binary search rather than a backward scan per chunk.
class StscLookup {
public:
    explicit StscLookup(std::vector<StscEntry> entries) : entries_(std::move(entries)), suffix_min_(entries_.size()) {
        uint32_t low = UINT32_MAX;
        for (size_t i = entries_.size(); i-- > 0;) suffix_min_[i] = low = std::min(low, entries_[i].first_chunk);
    }
    const StscEntry* governing(uint64_t chunk) const {
        const auto after = std::upper_bound(suffix_min_.begin(), suffix_min_.end(), chunk);
        return after == suffix_min_.begin() ? nullptr : &entries_[size_t(after - suffix_min_.begin()) - 1];
    }

private:
    std::vector<StscEntry> entries_;
    std::vector<uint32_t> suffix_min_;  // suffix_min_[i] = least first_chunk of entries_[i..]
};

Result<std::vector<uint64_t>> read_chunk_offsets(std::span<const ChildBox> stbl) {
    const ChildBox* co64 = find_box(stbl, fourcc("co64"));
    const ChildBox* stco = co64 ? nullptr : find_box(stbl, fourcc("stco"));
    if (!co64 && !stco) return fail(DemuxError::invalid("stbl without chunk offsets"));
    DEMUX_TRY(table, read_table((co64 ? co64 : stco)->payload, co64 ? 8 : 4));
    auto [count, c] = table;
    std::vector<uint64_t> offsets(count);
    for (uint64_t& offset : offsets) offset = co64 ? *c.read_u64() : *c.read_u32();
    return offsets;
}

Result<StscLookup> read_stsc(std::span<const ChildBox> stbl) {
    const ChildBox* stsc = find_box(stbl, fourcc("stsc"));
    if (!stsc) return fail(DemuxError::invalid("stbl without stsc"));
    DEMUX_TRY(table, read_table(stsc->payload, 12));
    auto [count, c] = table;
    std::vector<StscEntry> entries(count);
    for (StscEntry& e : entries) {
        e.first_chunk = *c.read_u32();
        e.samples_per_chunk = *c.read_u32();
        (void)c.skip(4);
    }
    return StscLookup(std::move(entries));
}

// Walks a table of (count, value) runs over the samples in order, calling apply(sample,
// value) for each sample a run covers; gives how many samples the runs covered. An absent
// box covers none.
template <typename Apply>
Result<size_t> apply_runs(const ChildBox* box, std::vector<Mp4Sample>& samples, Apply apply) {
    if (!box) return size_t{0};
    DEMUX_TRY(table, read_table(box->payload, 8));
    auto [count, c] = table;
    size_t next = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t run = *c.read_u32();
        const uint32_t value = *c.read_u32();
        const size_t end = next + std::min<size_t>(run, samples.size() - next);
        for (; next < end; ++next) apply(samples[next], value);
    }
    return next;
}

Result<void> apply_stts(std::span<const ChildBox> stbl, std::vector<Mp4Sample>& samples) {
    int64_t total = 0;
    DEMUX_TRY(covered, apply_runs(find_box(stbl, fourcc("stts")), samples, [&](Mp4Sample& s, uint32_t delta) {
        s.dts = total;
        s.duration = delta;
        total += delta;
    }));
    // Samples past the table keep the final time and no duration.
    for (size_t i = covered; i < samples.size(); ++i) samples[i].dts = total;
    return {};
}

Result<void> apply_ctts(std::span<const ChildBox> stbl, std::vector<Mp4Sample>& samples) {
    DEMUX_CHECK(apply_runs(find_box(stbl, fourcc("ctts")), samples,
                           [](Mp4Sample& s, uint32_t offset) { s.cts_offset = static_cast<int32_t>(offset); }));
    return {};
}

Result<void> apply_stss(std::span<const ChildBox> stbl, std::vector<Mp4Sample>& samples) {
    const ChildBox* stss = find_box(stbl, fourcc("stss"));
    if (!stss) return {};
    DEMUX_TRY(table, read_table(stss->payload, 4));
    auto [count, c] = table;
    for (Mp4Sample& s : samples) s.key = false;
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t number = *c.read_u32();
        if (number >= 1 && number <= samples.size()) samples[number - 1].key = true;
    }
    return {};
}

// Sound whose samples all have one size and last one tick each is PCM stored a frame per sample,
// as QuickTime and cameras write it: 48,000 samples a second. It is read a group of frames at a
// time, each group within one chunk and one packet, so a table entry stands for up to this many
// frames (85 ms at 48 kHz) and this many bytes.
constexpr uint64_t kMaxGroupFrames = 4096;
constexpr uint64_t kMaxGroupBytes = uint64_t{1} << 20;

// Whether a constant-size sound table is such PCM: stts gives every sample one tick, and no
// composition offsets or sync table say anything per sample. A table that cannot be read is not,
// so the per-sample path reports it as before.
bool frame_per_sample(std::span<const ChildBox> stbl, uint32_t count) {
    if (find_box(stbl, fourcc("ctts")) || find_box(stbl, fourcc("stss"))) return false;
    const ChildBox* stts = find_box(stbl, fourcc("stts"));
    if (!stts) return false;
    auto table = read_table(stts->payload, 8);
    if (!table) return false;
    auto [entries, c] = *table;
    uint64_t covered = 0;
    for (uint32_t i = 0; i < entries && covered < count; ++i) {
        const uint32_t run = *c.read_u32();
        const uint32_t delta = *c.read_u32();
        if (run != 0 && delta != 1) return false;
        covered += run;
    }
    return covered >= count;
}

// Calls emit(chunk, first, n) for each chunk in turn until `count` samples are placed: the
// chunk's index, the number of its first sample and how many it holds.
template <typename Emit>
Result<void> walk_chunks(size_t chunks, const StscLookup& stsc, uint64_t count, Emit emit) {
    uint64_t next = 0;
    for (uint64_t chunk = 0; chunk < chunks && next < count; ++chunk) {
        const StscEntry* entry = stsc.governing(chunk + 1);
        if (!entry) return fail(DemuxError::invalid("stsc does not cover chunk 1"));
        const uint64_t n = std::min<uint64_t>(entry->samples_per_chunk, count - next);
        emit(chunk, next, n);
        next += n;
    }
    if (next < count) return fail(DemuxError::invalid("stsz and stsc/stco disagree on sample count"));
    return {};
}

// The groups of frames of a frame-per-sample track, each a sample of as many ticks as frames.
// They are counted first, so that the limits hold for the entries built, before any is.
Result<void> build_frame_groups(const std::vector<uint64_t>& chunk_offsets, const StscLookup& stsc, uint32_t frame_size,
                                uint32_t count, std::vector<Mp4Sample>& samples, uint64_t room) {
    const uint64_t per_group = std::clamp<uint64_t>(kMaxGroupBytes / frame_size, 1, kMaxGroupFrames);
    uint64_t groups = 0;
    DEMUX_CHECK(walk_chunks(chunk_offsets.size(), stsc, count,
                            [&](uint64_t, uint64_t, uint64_t frames) { groups += (frames + per_group - 1) / per_group; }));
    if (groups > kMaxSamples) return fail(DemuxError::invalid("too many samples in a track"));
    if (groups > room) return fail(too_many_file_samples());
    samples.reserve(groups);
    return walk_chunks(chunk_offsets.size(), stsc, count, [&](uint64_t chunk, uint64_t first, uint64_t frames) {
        uint64_t offset = chunk_offsets[chunk];
        for (uint64_t done = 0; done < frames;) {
            const uint64_t n = std::min(frames - done, per_group);
            samples.push_back({offset, int64_t(first + done), uint32_t(n * frame_size), 0, uint32_t(n), true});
            offset += n * frame_size;
            done += n;
        }
    });
}

}  // namespace

Result<void> build_sample_table(std::span<const ChildBox> stbl, bool sound, std::vector<Mp4Sample>& samples, uint64_t room) {
    const ChildBox* stsz = find_box(stbl, fourcc("stsz"));
    if (!stsz) return {};  // fragments may bring the samples
    ByteCursor sizes(stsz->payload);
    DEMUX_CHECK(sizes.skip(4));
    DEMUX_TRY(fixed_size, sizes.read_u32());
    DEMUX_TRY(count, sizes.read_u32());
    if (fixed_size == 0 && sizes.remaining() / 4 < count) return fail(DemuxError::unexpected_end());
    const bool grouped = sound && fixed_size != 0 && frame_per_sample(stbl, count);
    if (!grouped && count > kMaxSamples) return fail(DemuxError::invalid("too many samples in a track"));
    if (!grouped && count > room) return fail(too_many_file_samples());
    DEMUX_TRY(chunk_offsets, read_chunk_offsets(stbl));
    DEMUX_TRY(stsc, read_stsc(stbl));
    if (grouped) return build_frame_groups(chunk_offsets, stsc, fixed_size, count, samples, room);

    samples.assign(count, Mp4Sample{});
    for (Mp4Sample& s : samples) s.size = fixed_size == 0 ? *sizes.read_u32() : fixed_size;

    DEMUX_CHECK(walk_chunks(chunk_offsets.size(), stsc, count, [&](uint64_t chunk, uint64_t first, uint64_t n) {
        uint64_t offset = chunk_offsets[chunk];
        for (Mp4Sample& s : std::span(samples).subspan(first, n)) {
            s.offset = offset;
            offset += s.size;
        }
    }));

    DEMUX_CHECK(apply_stts(stbl, samples));
    DEMUX_CHECK(apply_ctts(stbl, samples));
    return apply_stss(stbl, samples);
}

void build_key_index(Mp4Track& track) {
    track.key_samples.clear();
    for (uint64_t i = 0; i < track.samples.size(); ++i)
        if (track.samples[i].key) track.key_samples.push_back(i);
}

}  // namespace kwz::demux::mp4
