#pragma once
// Pictures as decoding and filtering see them, the per-picture maps, and the picture decode driver.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

#include "kwz-codec-hevc/src/bits.h"
#include "kwz-codec-hevc/src/cabac.h"
#include "kwz-codec-hevc/src/ps.h"
#include "kwz-codec-hevc/src/slice.h"
#include "kwz-codec-hevc/src/sw/copy.h"
#include "kwz-core/src/row_progress.h"

namespace kwz::hevc {

// Zeroed sample storage taken straight from the kernel: a new picture's pages arrive zeroed,
// in huge pages where the system grants them, so creating one costs a few page faults rather
// than a fill pass and thousands of faults.
class SampleBuffer {
public:
    SampleBuffer() = default;
    explicit SampleBuffer(size_t count);
    SampleBuffer(SampleBuffer&& o) noexcept { swap(o); }
    SampleBuffer& operator=(SampleBuffer&& o) noexcept {
        SampleBuffer(std::move(o)).swap(*this);
        return *this;
    }
    ~SampleBuffer();

    uint16_t* data() { return data_; }
    const uint16_t* data() const { return data_; }
    size_t size() const { return size_; }

private:
    void swap(SampleBuffer& o) noexcept {
        std::swap(data_, o.data_);
        std::swap(size_, o.size_);
    }
    uint16_t* data_ = nullptr;
    size_t size_ = 0;
};

// One sample plane, rows packed (stride = width): bytes at bit depth 8, 16-bit words above
// (the Pixel type of the accessors, uint8_t or uint16_t, says which). The storage keeps a few
// spare samples after the last row so vector loads of a row end never leave the allocation. A
// picture's planes share the picture's storage; a plane made alone by resize keeps its own.
struct Plane {
    std::span<uint16_t> storage;  // whole words, whatever the sample size
    uint32_t stride = 0, width = 0, height = 0;

    template <class Pixel>
    Pixel* row(uint32_t y) {
        return reinterpret_cast<Pixel*>(storage.data()) + size_t(y) * stride;
    }
    template <class Pixel>
    const Pixel* row(uint32_t y) const {
        return reinterpret_cast<const Pixel*>(storage.data()) + size_t(y) * stride;
    }
    // Past the last sample the storage holds.
    template <class Pixel>
    Pixel* end() {
        return reinterpret_cast<Pixel*>(storage.data() + storage.size());
    }
    void resize(uint32_t w, uint32_t h, size_t sample_bytes);
    // Places the plane in `storage`, which holds at least words_needed(w, h, sample_bytes) words.
    void place(uint16_t* storage, uint32_t w, uint32_t h, size_t sample_bytes);
    static size_t words_needed(uint32_t w, uint32_t h, size_t sample_bytes);

private:
    SampleBuffer own_;
};

// Calls f with a value of the sample type of bit_depth: uint8_t for 8, uint16_t above.
template <class F>
decltype(auto) with_pixel(int bit_depth, F&& f) {
    return bit_depth == 8 ? f(uint8_t{}) : f(uint16_t{});
}

struct Mv {
    int16_t x = 0, y = 0;
    friend bool operator==(const Mv&, const Mv&) = default;
};

// Motion kept with a picture for temporal prediction of later pictures.
struct MotionEntry {
    Mv mv[2];
    int32_t ref_poc[2] = {0, 0};
    uint8_t flags = 0;  // bit 0/1 list used, bit 2/3 that list's reference is long-term
};

// One entry per 16x16 luma block: temporal prediction reads motion only at 16x16-aligned
// positions, so the motion of each block's top-left 4x4 unit is all that is kept.
struct MotionField {
    std::vector<MotionEntry> entries;
    uint32_t stride = 0;  // entries per row
    const MotionEntry& at(uint32_t x, uint32_t y) const { return entries[size_t(y >> 4) * stride + (x >> 4)]; }
};

struct HevcPicture {
    SampleBuffer storage;  // all three planes
    std::array<Plane, 3> planes;
    MotionField motion;
    int32_t poc = 0;
    uint8_t bit_depth = 8;  // of all three planes: 8 stores bytes, more stores 16-bit words
    // Set by a threaded decoder while another thread may still decode the picture: how many
    // luma rows (and the chroma and motion rows with them) are final.
    core::RowProgress* progress = nullptr;

    // Returns once luma rows [0, rows) are final.
    void wait_for_rows(uint32_t rows) const {
        if (progress) progress->wait_for(rows);
    }

    static std::unique_ptr<HevcPicture> create(const Sps& sps);
    // Whether the planes are those create(sps) makes: the size, and the depth that sets the
    // sample type.
    bool fits(const Sps& sps) const {
        return width() == sps.pic_width_in_luma_samples && height() == sps.pic_height_in_luma_samples &&
               bit_depth == sps.bit_depth_luma;
    }
    uint32_t width() const { return planes[0].width; }
    uint32_t height() const { return planes[0].height; }
};

// A reference picture of the current picture.
struct RefPictureEntry {
    std::shared_ptr<const HevcPicture> picture;
    int32_t poc = 0;
    uint8_t marking = 1;  // 1 short-term, 2 long-term
};

// One slice segment of the picture being decoded.
struct SliceUnit {
    const SliceSegmentHeader* header = nullptr;
    std::vector<uint8_t> ref_list[2];  // positions in DecodeInput::refs
    std::span<const uint8_t> nal;      // as stored, emulation prevention bytes included
};

struct DecodeInput {
    std::vector<RefPictureEntry> refs;
    std::vector<SliceUnit> slices;
    std::shared_ptr<const Sps> sps;
    std::shared_ptr<const Pps> pps;
    HevcPicture* picture = nullptr;
    int32_t poc = 0;
};

// Per 4x4 luma unit.
struct BlockInfo {
    uint8_t cu_skip_flag = 0;
    uint8_t pred_mode = 0;  // 0 not decoded, 1 intra, 2 inter
    uint8_t ct_depth = 0;
    uint8_t intra_mode = 0;
    int8_t qp_y = 0;
    uint8_t flags = 0;
};

namespace block_flag {
inline constexpr uint8_t bypass = 1, pcm_no_filter = 2, coded = 4, tu_left = 8, tu_top = 16, pu_left = 32,
                         pu_top = 64;
inline constexpr uint8_t no_filter = bypass | pcm_no_filter;
}  // namespace block_flag

// Per 4x4 luma unit. A reference is named by its place in the picture's reference set
// (DecodeInput::refs, whose POCs PictureMaps::ref_pocs holds), the same in every slice, rather
// than by its POC: 12 bytes a unit rather than 20 keep the map of a 4K picture 4 MB smaller.
struct PuMotion {
    Mv mv[2];
    int8_t ref_idx[2] = {-1, -1};
    uint8_t ref_pos[2] = {0, 0};  // 0 for an unused list
    // The bytes at once (no padding), as two words without a branch: member by member took a
    // branch a field, and memcmp one a word, where deblocking compares the motion of every
    // prediction edge and merging its candidates.
    friend bool operator==(const PuMotion& a, const PuMotion& b) {
        uint64_t a0, b0;
        uint32_t a1, b1;
        std::memcpy(&a0, &a, 8);
        std::memcpy(&b0, &b, 8);
        std::memcpy(&a1, reinterpret_cast<const uint8_t*>(&a) + 8, 4);
        std::memcpy(&b1, reinterpret_cast<const uint8_t*>(&b) + 8, 4);
        return ((a0 ^ b0) | (a1 ^ b1)) == 0;
    }
};
static_assert(sizeof(PuMotion) == 12 && std::has_unique_object_representations_v<PuMotion>);

struct SaoParams {
    int16_t offsets[3][4] = {};
    uint8_t type[3] = {};  // 0 none, 1 band, 2 edge
    uint8_t band_position[3] = {};
    uint8_t eo_class[3] = {};
};

struct PictureGeometry {
    uint32_t width_ctbs = 0, height_ctbs = 0;
    uint32_t width = 0, height = 0;
    uint32_t min_tb_stride = 0;
    uint32_t width4 = 0, height4 = 0;
    uint8_t ctb_log2 = 4, min_tb_log2 = 2;
};

// Everything slice decoding, prediction and the loop filters share for one picture. Kept by
// the decoder and reset for every picture.
struct PictureMaps {
    std::vector<uint32_t> ctb_rs_to_ts, ctb_ts_to_rs;
    std::vector<uint16_t> tile_id;  // by raster address
    std::vector<uint32_t> col_bd, row_bd;
    std::vector<uint32_t> min_tb_addr_zs;
    std::vector<int32_t> slice_addr_rs;  // -1 until the CTB is decoded
    std::vector<uint16_t> header_idx;
    std::vector<BlockInfo> blocks;
    std::vector<PuMotion> motion;
    std::array<int32_t, 256> ref_pocs{};  // by place in DecodeInput::refs, as PuMotion::ref_pos
    std::vector<SaoParams> sao;
    std::vector<const SliceSegmentHeader*> headers;  // independent segments in decoding order
    bool wpp_stored = false;
    // Whether the sets allow units the loop filters leave alone (transquant bypass, PCM without
    // filtering): only then are their flags looked for.
    bool unfiltered_units = false;
    ContextStates wpp_states{};
    PictureGeometry geo;
    int32_t last_independent_slice_addr = 0;
    // The parameter sets the scan, tile and z-order maps were built for (kept alive so that a
    // new set can never be taken for the old one).
    std::shared_ptr<const Sps> layout_sps;
    std::shared_ptr<const Pps> layout_pps;

    // Builds the scan, tile and z-order maps (unless they were built for these very sets) and
    // clears the per-picture records; false when the tile layout does not fit the picture.
    // PuMotion records are not cleared: they are read only for units decoded in this picture.
    bool reset(const std::shared_ptr<const Sps>& sps, const std::shared_ptr<const Pps>& pps);

    bool build_layout(const Sps& sps, const Pps& pps);

    BlockInfo& block(uint32_t x, uint32_t y) { return blocks[size_t(y >> 2) * geo.width4 + (x >> 2)]; }
    const BlockInfo& block(uint32_t x, uint32_t y) const { return blocks[size_t(y >> 2) * geo.width4 + (x >> 2)]; }
    PuMotion& pu(uint32_t x, uint32_t y) { return motion[size_t(y >> 2) * geo.width4 + (x >> 2)]; }
    const PuMotion& pu(uint32_t x, uint32_t y) const { return motion[size_t(y >> 2) * geo.width4 + (x >> 2)]; }
    uint32_t ctb_addr(uint32_t x, uint32_t y) const { return (y >> geo.ctb_log2) * geo.width_ctbs + (x >> geo.ctb_log2); }
    uint32_t zscan(uint32_t x, uint32_t y) const {
        return min_tb_addr_zs[size_t(y >> geo.min_tb_log2) * geo.min_tb_stride + (x >> geo.min_tb_log2)];
    }

    // Availability of a neighbouring location (clause 6.4.1), in luma samples.
    bool zscan_available(int32_t xc, int32_t yc, int32_t xn, int32_t yn) const {
        if (xn < 0 || yn < 0 || uint32_t(xn) >= geo.width || uint32_t(yn) >= geo.height) return false;
        if (zscan(uint32_t(xn), uint32_t(yn)) > zscan(uint32_t(xc), uint32_t(yc))) return false;
        const uint32_t cn = ctb_addr(uint32_t(xn), uint32_t(yn)), cc = ctb_addr(uint32_t(xc), uint32_t(yc));
        return slice_addr_rs[cn] != -1 && slice_addr_rs[cn] == slice_addr_rs[cc] && tile_id[cn] == tile_id[cc];
    }

    // Copies v into every unit of a map (blocks or motion) in a block, clipped to the picture.
    // Not inlined: v then arrives whole and stays in registers, where inlined into its caller
    // the record was put together again in memory, byte by byte, for every unit.
    template <class T>
    [[gnu::noinline]] void fill_units(std::vector<T>& map, uint32_t x, uint32_t y, uint32_t w, uint32_t h, const T v) const {
        const uint32_t x4 = x >> 2, y4 = y >> 2;
        const uint32_t y_end = std::min((y + h) >> 2, geo.height4), x_end = std::min((x + w) >> 2, geo.width4);
        if (x4 >= x_end || y4 >= y_end) return;
        T* const first = map.data() + size_t(y4) * geo.width4 + x4;
        for (uint32_t i = 0; i < x_end - x4; ++i) first[i] = v;
        // The other rows are copies of the first.
        copy_rows(first + geo.width4, geo.width4, first, 0, x_end - x4, y_end - y4 - 1);
    }

    // fill_units of the blocks map with edge bits (block_flag tu_* / pu_*) added along the block's
    // left column and top row: one pass where a fill and then mark_edges took two.
    [[gnu::noinline]] void fill_blocks(uint32_t x, uint32_t y, uint32_t w, uint32_t h, const BlockInfo v, uint8_t left,
                                       uint8_t top) {
        const uint32_t x4 = x >> 2, y4 = y >> 2;
        const uint32_t y_end = std::min((y + h) >> 2, geo.height4), x_end = std::min((x + w) >> 2, geo.width4);
        if (x4 >= x_end || y4 >= y_end) return;
        const uint32_t n = x_end - x4, rows = y_end - y4;
        BlockInfo* const first = blocks.data() + size_t(y4) * geo.width4 + x4;
        BlockInfo edge = v;
        edge.flags |= top;
        for (uint32_t i = 0; i < n; ++i) first[i] = edge;
        first[0].flags |= left;
        if (rows == 1) return;
        // The rows below: the left column's bit on the first unit, then copies of that row.
        BlockInfo* const second = first + geo.width4;
        edge = v;
        edge.flags |= left;
        second[0] = edge;
        for (uint32_t i = 1; i < n; ++i) second[i] = v;
        copy_rows(second + geo.width4, geo.width4, second, 0, n, rows - 2);
    }

    // Sets edge bits (block_flag tu_* / pu_*) along a block's left column and top row.
    void mark_edges(uint32_t x, uint32_t y, uint32_t w, uint32_t h, uint8_t left, uint8_t top) {
        const uint32_t x4 = x >> 2, y4 = y >> 2;
        const uint32_t y_end = std::min((y + h) >> 2, geo.height4), x_end = std::min((x + w) >> 2, geo.width4);
        BlockInfo* first = blocks.data() + size_t(y4) * geo.width4 + x4;
        for (uint32_t j = y4; j < y_end; ++j) first[size_t(j - y4) * geo.width4].flags |= left;
        for (uint32_t i = x4; i < x_end; ++i) first[i - x4].flags |= top;
    }
};

namespace sw {

struct Workspace;  // sw/workspace.h

Result<void> decode_picture(const DecodeInput& input, Workspace& workspace);

}  // namespace sw
}  // namespace kwz::hevc
