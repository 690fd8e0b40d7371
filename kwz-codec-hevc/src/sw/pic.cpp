#include "kwz-codec-hevc/src/sw/workspace.h"

#include <algorithm>
#include <atomic>

#include "kwz-codec-hevc/src/sw/ctu.h"
#include "kwz-core/src/page_allocator.h"

namespace kwz::hevc {

namespace {
// Spare samples after a plane so vector code may load a little past a row end.
constexpr size_t plane_slack = 64;
// Pictures start at huge-page boundaries, so a block and the same block of a reference would
// fall on the same cache sets (and the same 4 KB offsets, which stalls loads behind stores):
// successive pictures start this many words (4 KB and two cache lines) further, in 8 steps.
constexpr size_t stagger_words = 2112, stagger_steps = 8;
std::atomic<uint32_t> pictures_made{0};
}  // namespace

SampleBuffer::SampleBuffer(size_t count)
    : data_(static_cast<uint16_t*>(core::page_allocate(count * sizeof(uint16_t)))), size_(count) {}

SampleBuffer::~SampleBuffer() { core::page_free(data_, size_ * sizeof(uint16_t)); }

size_t Plane::words_needed(uint32_t w, uint32_t h, size_t sample_bytes) {
    return ((size_t(w) * h + plane_slack) * sample_bytes + 1) / 2;
}

void Plane::place(uint16_t* words, uint32_t w, uint32_t h, size_t sample_bytes) {
    width = w;
    height = h;
    stride = w;
    storage = {words, words_needed(w, h, sample_bytes)};
}

void Plane::resize(uint32_t w, uint32_t h, size_t sample_bytes) {
    own_ = SampleBuffer(words_needed(w, h, sample_bytes));
    place(own_.data(), w, h, sample_bytes);
}

std::unique_ptr<HevcPicture> HevcPicture::create(const Sps& sps) {
    auto p = std::make_unique<HevcPicture>();
    const uint32_t w = sps.pic_width_in_luma_samples, h = sps.pic_height_in_luma_samples;
    const size_t bytes = sps.bit_depth_luma == 8 ? 1 : 2;
    const size_t luma = Plane::words_needed(w, h, bytes), chroma = Plane::words_needed(w / 2, h / 2, bytes);
    p->bit_depth = sps.bit_depth_luma;
    const size_t stagger = stagger_words * (pictures_made.fetch_add(1, std::memory_order_relaxed) % stagger_steps);
    p->storage = SampleBuffer(stagger + luma + 2 * chroma);
    uint16_t* const first = p->storage.data() + stagger;
    p->planes[0].place(first, w, h, bytes);
    p->planes[1].place(first + luma, w / 2, h / 2, bytes);
    p->planes[2].place(first + luma + chroma, w / 2, h / 2, bytes);
    p->motion.stride = (w + 15) >> 4;
    p->motion.entries.assign(size_t(p->motion.stride) * ((h + 15) >> 4), MotionEntry{});
    return p;
}

bool PictureMaps::reset(const std::shared_ptr<const Sps>& sps_ptr, const std::shared_ptr<const Pps>& pps_ptr) {
    if (sps_ptr != layout_sps || pps_ptr != layout_pps) {
        layout_sps.reset();
        layout_pps.reset();
        if (!build_layout(*sps_ptr, *pps_ptr)) return false;
        layout_sps = sps_ptr;
        layout_pps = pps_ptr;
        motion.assign(size_t(geo.width4) * geo.height4, PuMotion{});
    }
    const uint32_t n = geo.width_ctbs * geo.height_ctbs;
    std::fill(slice_addr_rs.begin(), slice_addr_rs.end(), -1);
    std::fill(header_idx.begin(), header_idx.end(), uint16_t(0));
    // Not cleared: every coding unit writes all its records before anything reads them, and
    // the loop filters clear those of CTBs no slice decoded (RowFilter::finish). A pass over the
    // whole map per picture cost as much memory traffic as the coding units' own writes.
    blocks.resize(size_t(geo.width4) * geo.height4);
    sao.assign(n, SaoParams{});
    headers.clear();
    wpp_stored = false;
    unfiltered_units = pps_ptr->transquant_bypass_enabled_flag ||
                       (sps_ptr->pcm_enabled_flag && sps_ptr->pcm_loop_filter_disabled_flag);
    last_independent_slice_addr = 0;
    return true;
}

bool PictureMaps::build_layout(const Sps& sps, const Pps& pps) {
    PictureGeometry& g = geo;
    g.width = sps.pic_width_in_luma_samples;
    g.height = sps.pic_height_in_luma_samples;
    g.ctb_log2 = sps.ctb_log2_size;
    g.min_tb_log2 = sps.min_tb_log2_size;
    g.width_ctbs = sps.pic_width_in_ctbs();
    g.height_ctbs = sps.pic_height_in_ctbs();
    g.width4 = (g.width + 3) >> 2;
    g.height4 = (g.height + 3) >> 2;
    const uint32_t d = uint32_t(g.ctb_log2 - g.min_tb_log2);
    g.min_tb_stride = g.width_ctbs << d;

    const auto layout = pps.tile_layout(sps);
    // Every tile must hold at least one CTB and the tiles must cover the picture exactly.
    auto fits = [](const std::vector<uint32_t>& sizes, uint32_t total) {
        uint64_t sum = 0;
        for (const uint32_t s : sizes) {
            if (s == 0) return false;
            sum += s;
        }
        return sum == total;
    };
    if (!fits(layout.col_width, g.width_ctbs) || !fits(layout.row_height, g.height_ctbs)) return false;
    col_bd.assign(1, 0);
    for (const uint32_t w : layout.col_width) col_bd.push_back(col_bd.back() + w);
    row_bd.assign(1, 0);
    for (const uint32_t h : layout.row_height) row_bd.push_back(row_bd.back() + h);

    const uint32_t n = g.width_ctbs * g.height_ctbs;
    ctb_rs_to_ts.assign(n, 0);
    ctb_ts_to_rs.assign(n, 0);
    tile_id.assign(n, 0);
    uint32_t ts = 0;
    const uint32_t cols = uint32_t(layout.col_width.size());
    for (uint32_t ty = 0; ty + 1 < row_bd.size(); ++ty)
        for (uint32_t tx = 0; tx < cols; ++tx)
            for (uint32_t y = row_bd[ty]; y < row_bd[ty + 1]; ++y)
                for (uint32_t x = col_bd[tx]; x < col_bd[tx + 1]; ++x) {
                    const uint32_t rs = y * g.width_ctbs + x;
                    ctb_rs_to_ts[rs] = ts;
                    ctb_ts_to_rs[ts] = rs;
                    tile_id[rs] = uint16_t(ty * cols + tx);
                    ++ts;
                }

    const uint32_t grid_h = g.height_ctbs << d;
    min_tb_addr_zs.assign(size_t(g.min_tb_stride) * grid_h, 0);
    for (uint32_t y = 0; y < grid_h; ++y)
        for (uint32_t x = 0; x < g.min_tb_stride; ++x) {
            uint32_t v = ctb_rs_to_ts[(y >> d) * g.width_ctbs + (x >> d)] << (2 * d);
            for (uint32_t i = 0; i < d; ++i) {
                if ((x >> i) & 1) v += 1u << (2 * i);
                if ((y >> i) & 1) v += 2u << (2 * i);
            }
            min_tb_addr_zs[size_t(y) * g.min_tb_stride + x] = v;
        }

    slice_addr_rs.assign(n, -1);
    header_idx.assign(n, 0);
    return true;
}

namespace sw {

namespace {

// Whether any slice of the picture asks for deblocking, and for SAO.
std::pair<bool, bool> loop_filters(const DecodeInput& input) {
    bool deblock = false, sao = false;
    for (const SliceUnit& unit : input.slices) {
        const SliceSegmentHeader& h = *unit.header;
        if (h.dependent_slice_segment_flag) continue;
        deblock |= !h.slice_deblocking_filter_disabled_flag;
        sao |= h.slice_sao_luma_flag || h.slice_sao_chroma_flag;
    }
    return {deblock, sao};
}

Result<void> decode_slices(const DecodeInput& input, Workspace& ws) {
    if (auto r = decode_wavefront(input, ws)) return *r;
    PictureMaps& maps = ws.maps;
    ctu::DependentSliceStore store;
    for (const SliceUnit& unit : input.slices) {
        if (!unit.header->dependent_slice_segment_flag) {
            maps.headers.push_back(unit.header);
        } else if (maps.headers.empty()) {
            return invalid("a dependent slice segment first");
        }
        const uint16_t idx = uint16_t(maps.headers.size() - 1);
        if (auto r = ctu::decode_slice_segment(maps, *input.picture, input, unit, idx, store, ws); !r) return r;
    }
    return {};
}

}  // namespace

Result<void> decode_picture(const DecodeInput& input, Workspace& ws) {
    PictureMaps& maps = ws.maps;
    ws.final_rows = 0;
    if (!maps.reset(input.sps, input.pps)) return invalid("tile layout does not fit the picture");
    // Places past 255 are never named: slices' lists hold bytes.
    for (size_t i = 0; i < std::min<size_t>(input.refs.size(), maps.ref_pocs.size()); ++i)
        maps.ref_pocs[i] = input.refs[i].poc;
    HevcPicture& pic = *input.picture;
    pic.poc = input.poc;
    std::fill(pic.motion.entries.begin(), pic.motion.entries.end(), MotionEntry{});

    const auto [deblock, sao] = loop_filters(input);
    RowFilter rows(maps, pic, *input.sps, *input.pps, ws, deblock, sao);
    ws.rows = &rows;
    auto decoded = decode_slices(input, ws);
    ws.rows = nullptr;
    if (decoded) rows.finish();
    return decoded;
}

}  // namespace sw
}  // namespace kwz::hevc
