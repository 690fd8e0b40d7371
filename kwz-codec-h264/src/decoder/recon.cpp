#include "kwz-codec-h264/src/decoder/recon.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "kwz-codec-h264/src/decoder/deblock.h"
#include "kwz-codec-h264/src/decoder/mb_recon.h"
#include "kwz-core/src/par.h"

namespace kwz::h264 {

void ReconPicture::attach(std::shared_ptr<PictureSamples> set) {
    strides[0] = 16 * width_mbs;
    strides[1] = strides[2] = 8 * width_mbs;
    for (int i = 0; i < 3; ++i) planes[i] = set->planes[i];
    samples = std::move(set);
}

std::vector<SliceRef> ref_list_to_recon(const std::vector<SliceRef>& list, PictureRefs pictures) {
    std::vector<SliceRef> out = list;
    for (auto& r : out) {
        r.index = 0;
        for (size_t i = 0; i < pictures.size(); ++i) {
            if (pictures[i]->pic_id == r.pic_id) {
                r.index = i;
                break;
            }
        }
    }
    return out;
}

FinishedPicture finished_picture(const ReconPicture& p, const msg::Output& m) {
    FinishedPicture f;
    uint64_t cw = (m.width + 1) / 2, ch = (m.height + 1) / 2;
    // The frame views the picture's own rows: the samples stay alive while the frame holds
    // them, and the decoder reuses them only after the frame is gone.
    auto view = [&](int c, uint64_t x, uint64_t y, uint64_t width, uint64_t rows) {
        const size_t bytes = rows == 0 ? 0 : (rows - 1) * p.strides[c] + width;
        f.planes[c] = core::Plane::view(p.planes[c].data() + y * p.strides[c] + x, bytes, p.samples);
        f.strides[c] = p.strides[c];
    };
    view(0, m.crop_x, m.crop_y, m.width, m.height);
    view(1, m.crop_x / 2, m.crop_y / 2, cw, ch);
    view(2, m.crop_x / 2, m.crop_y / 2, cw, ch);
    f.width = m.width;
    f.height = m.height;
    f.timestamp = m.timestamp;
    f.poc = m.poc;
    f.full_range = m.full_range;
    f.matrix_coefficients = m.matrix_coefficients;
    return f;
}

ReconPicture* ReconStage::find(uint32_t pic_id) {
    for (auto& p : pictures_)
        if (p.pic_id == pic_id) return &p;
    return nullptr;
}

ReconPicture ReconStage::take_planes(uint64_t width_mbs, uint64_t height_mbs) {
    ReconPicture p;
    p.width_mbs = width_mbs;
    p.height_mbs = height_mbs;
    p.attach(pool_->take(width_mbs, height_mbs));
    return p;
}

void ReconStage::process(ReconMessage message, std::deque<FinishedPicture>& finished) {
    std::visit(
        [&](auto& m) {
            using T = std::decay_t<decltype(m)>;
            if constexpr (std::is_same_v<T, msg::Reconstruct>) reconstruct(m);
            else if constexpr (std::is_same_v<T, msg::FillMissing>) fill_missing(m);
            else if constexpr (std::is_same_v<T, msg::Output>) output(m, finished);
            else if constexpr (std::is_same_v<T, msg::Release>) release(m.pic_id);
            else reset();
        },
        message);
}

void ReconStage::fill_missing(const msg::FillMissing& m) {
    const ReconPicture* found = m.copy ? find(m.source_pic_id) : nullptr;
    const bool copy = found && found->width_mbs == m.width_mbs && found->height_mbs == m.height_mbs;
    // A copy of the record, holding the samples: the list grows below and moves the records.
    const ReconPicture source = copy ? *found : ReconPicture{};
    for (uint32_t id : m.pic_ids) {
        ReconPicture p = take_planes(m.width_mbs, m.height_mbs);
        for (int i = 0; i < 3; ++i) {
            if (source.samples) std::ranges::copy(source.planes[i], p.planes[i].begin());
            else std::ranges::fill(p.planes[i], 128);
        }
        p.pic_id = id;
        pictures_.push_back(std::move(p));
    }
}

void ReconStage::output(const msg::Output& m, std::deque<FinishedPicture>& finished) {
    if (const ReconPicture* p = find(m.pic_id)) finished.push_back(finished_picture(*p, m));
}

// The picture's samples go back to the pool once no frame views them any more.
void ReconStage::release(uint32_t pic_id) {
    for (size_t i = 0; i < pictures_.size(); ++i) {
        if (pictures_[i].pic_id != pic_id) continue;
        pictures_[i] = std::move(pictures_.back());
        pictures_.pop_back();
        return;
    }
}

void ReconStage::reset() { pictures_.clear(); }

void ReconStage::reconstruct(msg::Reconstruct& m) {
    if (m.slice_data) std::exchange(m.slice_data, nullptr)();
    std::unique_ptr<ParsedPicture> parsed = m.slot->wait_take();
    m.slot.reset();
    // A job dropped unrun leaves nothing: like a stale picture, later messages find none.
    if (!parsed || parsed->stale) return;
    ReconPicture pic = take_planes(parsed->width_mbs, parsed->height_mbs);
    pic.pic_id = parsed->pic_id;
    reconstruct_picture(*parsed, pic);
    pictures_.push_back(std::move(pic));
}

}  // namespace kwz::h264

namespace kwz::h264 {
namespace {

MbReconContext make_context(ParsedPicture& parsed, ReconPicture& pic, PictureRefs pictures, uint64_t first_row) {
    MbReconContext c;
    for (int i = 0; i < 3; ++i) {
        uint64_t row = i == 0 ? first_row * 16 : first_row * 8;
        c.planes[i] = pic.planes[i].data() + row * pic.strides[i];
        c.strides[i] = pic.strides[i];
        c.band_row[i] = row;
    }
    c.first_mb = first_row * parsed.width_mbs;
    c.mb_info = parsed.mbs.data() + c.first_mb;
    c.motion = parsed.motion.get();
    c.pictures = pictures;
    c.coeffs = parsed.coeffs.data();
    c.coeff_count = parsed.coeffs.size();
    c.pcm = parsed.pcm.data();
    c.pcm_size = parsed.pcm.size();
    c.mb_width = parsed.width_mbs;
    c.mb_height = parsed.height_mbs;
    c.set_slice(parsed.slices[0]);
    return c;
}

// Switches the context to the slice of macroblock m; the lists are mapped once per switch.
void follow_slice(MbReconContext& c, const ParsedPicture& parsed, const MbInfo& m) {
    const ReconSlice& s = parsed.slices[m.slice_num - 1];
    if (c.slice != &s) c.set_slice(s);
}

enum class Kinds { inter, intra, all };

// Reconstructs the macroblocks of rows [first_row, first_row + rows) of the given kinds;
// slice switching follows the macroblocks' slice numbers. Within whole rows taken top to
// bottom, intra macroblocks read only finished neighbours in any of these orders.
void reconstruct_rows(MbReconContext& c, ParsedPicture& parsed, uint64_t first_row, uint64_t rows, Kinds kinds) {
    uint64_t end = std::min(first_row + rows, parsed.height_mbs) * parsed.width_mbs;
    for (uint64_t a = first_row * parsed.width_mbs; a < end; ++a) {
        const MbInfo& m = parsed.mbs[a];
        if (m.slice_num == 0 || (kinds != Kinds::all && ((m.mb_flags & kMbIntra) != 0) != (kinds == Kinds::intra))) continue;
        follow_slice(c, parsed, m);
        (void)recon::reconstruct_macroblock(c, a);
    }
}

// Conceals the macroblocks no slice decoded in rows [first_row, end_row), from `source`
// (same size) or grey.
void conceal(const ParsedPicture& parsed, ReconPicture& pic, const ReconPicture* source, uint64_t first_row,
             uint64_t end_row) {
    for (uint64_t a = first_row * parsed.width_mbs; a < std::min<uint64_t>(end_row * parsed.width_mbs, parsed.mbs.size()); ++a) {
        if (parsed.mbs[a].slice_num != 0) continue;
        uint64_t x = a % parsed.width_mbs, y = a / parsed.width_mbs;
        for (int p = 0; p < 3; ++p) {
            int size = p == 0 ? 16 : 8;
            uint64_t stride = pic.strides[p];
            for (int r = 0; r < size; ++r) {
                uint8_t* dst = &pic.planes[p][(y * size + r) * stride + x * size];
                if (source) std::memcpy(dst, &source->planes[p][(y * size + r) * stride + x * size], size);
                else std::memset(dst, 128, size);
            }
        }
    }
}

const ReconPicture* same_size(const ReconPicture* source, const ReconPicture& pic) {
    return source && source->width_mbs == pic.width_mbs && source->height_mbs == pic.height_mbs ? source : nullptr;
}

struct Coverage {
    bool any_intra = false, any_missing = false, filter = false;
};

bool any_filtered(std::span<const ReconSlice> slices) {
    return std::ranges::any_of(slices, [](const ReconSlice& s) { return s.disable_deblocking_filter_idc != 1; });
}

Coverage coverage(const ParsedPicture& parsed) {
    Coverage c;
    for (const MbInfo& m : parsed.mbs) {
        if (m.slice_num == 0) c.any_missing = true;
        else if (m.mb_flags & kMbIntra) c.any_intra = true;
    }
    c.filter = any_filtered(parsed.slices);
    return c;
}

// Rows of a reference picture that a 4x4 block at luma row y reads with vertical vector
// mv_y (quarter samples): the 6-tap filter reaches 2 rows above and 3 below the block, the
// chroma filter less; positions past an edge read the edge row.
uint64_t rows_read(const ReconPicture& ref, int64_t y, int32_t mv_y) {
    int64_t last = y + (mv_y >> 2) + 4 + 3;
    if (last < 0) return 1;
    return std::min<uint64_t>(static_cast<uint64_t>(last) / 16 + 1, ref.height_mbs);
}

// Waits until every reference row the inter macroblocks of macroblock row `row` read is final.
void wait_for_references(MbReconContext& c, const ParsedPicture& parsed, uint64_t row) {
    const MotionField& f = *parsed.motion;
    for (uint64_t a = row * parsed.width_mbs; a < (row + 1) * parsed.width_mbs; ++a) {
        const MbInfo& m = parsed.mbs[a];
        if (m.slice_num == 0 || (m.mb_flags & kMbIntra)) continue;
        follow_slice(c, parsed, m);
        uint64_t x4 = 4 * (a % parsed.width_mbs);
        for (int by = 0; by < 4; ++by) {
            uint64_t y4 = 4 * row + by;
            for (int bx = 0; bx < 4; ++bx) {
                for (int l = 0; l < 2; ++l) {
                    const ReconPicture* ref = recon::reference(c, l, f.ref_idx[l][(y4 / 2) * 2 * f.width_mbs + (x4 + bx) / 2]);
                    if (!ref || !ref->progress) continue;
                    const MotionVector mv = f.mv[l][y4 * 4 * f.width_mbs + x4 + bx];
                    ref->progress->wait_for(rows_read(*ref, static_cast<int64_t>(4 * y4), mv.y));
                }
            }
        }
    }
}

}  // namespace

uint64_t rows_per_job(uint64_t width_mbs, uint64_t height_mbs, uint64_t threads) {
    if (threads < 2 || width_mbs * height_mbs < 1024) return height_mbs;
    return std::max<uint64_t>(2, (height_mbs + 2 * threads - 1) / (2 * threads));
}

void ReconStage::reconstruct_picture(ParsedPicture& parsed, ReconPicture& pic) {
    const Coverage cover = coverage(parsed);
    std::vector<const ReconPicture*> refs;
    for (const ReconPicture& p : pictures_) refs.push_back(&p);
    core::ParallelExecutor* executor = core::par::installed_executor();
    if (!parsed.slices.empty()) {
        // Inter macroblocks by bands of rows: a band reads only reference pictures and writes
        // only its own rows and records.
        uint64_t rows = rows_per_job(parsed.width_mbs, parsed.height_mbs, executor ? executor->threads() : 1);
        uint64_t jobs = (parsed.height_mbs + rows - 1) / rows;
        core::par::for_each(
            jobs,
            [&](uint64_t j) {
                MbReconContext c = make_context(parsed, pic, refs, j * rows);
                reconstruct_rows(c, parsed, j * rows, rows, Kinds::inter);
            },
            executor);
        if (cover.any_intra) {
            MbReconContext c = make_context(parsed, pic, refs, 0);
            reconstruct_rows(c, parsed, 0, parsed.height_mbs, Kinds::intra);
        }
    }
    if (cover.any_missing)
        conceal(parsed, pic, parsed.fallback ? same_size(find(parsed.fallback_pic_id), pic) : nullptr, 0, parsed.height_mbs);
    if (cover.filter) {
        deblock::strengths(parsed, strengths_);
        core::par::for_each(
            2,
            [&](uint64_t chroma) {
                if (chroma)
                    deblock::filter_chroma_rows(pic.planes[1].data(), pic.planes[2].data(), pic.strides[1], parsed, strengths_, 0,
                                                parsed.height_mbs);
                else deblock::filter_luma_rows(pic.planes[0].data(), pic.strides[0], parsed, strengths_, 0, parsed.height_mbs);
            },
            executor);
    }
}

namespace {

// Reconstructs, conceals and filters a picture's rows as they become final. A row is
// predicted once final; its own later steps (concealment, loop filter) wait until the row
// below is predicted: intra prediction reads the samples above unfiltered, and concealment
// comes after all of it. Filtering row r changes the last rows of row r - 1, which is then
// final. Gives the same samples as reconstructing the whole picture pass by pass.
class RowSteps final : public slice::RowSink {
public:
    // `progress`, when given, learns of each row that no later step changes.
    RowSteps(ReconPicture& pic, PictureRefs pictures, const ReconPicture* fallback, bool filter, core::RowProgress* progress)
        : pic_(pic), pictures_(pictures), fallback_(same_size(fallback, pic)), filter_(filter), progress_(progress),
          waits_(std::ranges::any_of(pictures, [](const ReconPicture* p) { return p->progress != nullptr; })) {}

    void rows_final(ParsedPicture& parsed, std::span<const int16_t> coeffs, std::span<const uint8_t> pcm,
                    uint64_t rows) override {
        if (!parsed.slices.empty()) {
            if (!context_) context_ = make_context(parsed, pic_, pictures_, 0);
            context_->coeffs = coeffs.data();
            context_->coeff_count = coeffs.size();
            context_->pcm = pcm.data();
            context_->pcm_size = pcm.size();
        }
        for (; predicted_ < rows; ++predicted_) {
            if (context_) {
                // Its look at every block's motion costs as much as a tenth of the decode.
                if (waits_) wait_for_references(*context_, parsed, predicted_);
                reconstruct_rows(*context_, parsed, predicted_, 1, Kinds::all);
            }
            if (predicted_ > 0) finish_row(parsed, predicted_ - 1);
        }
        if (rows == parsed.height_mbs && predicted_ > 0) {
            finish_row(parsed, predicted_ - 1);
            if (progress_) progress_->publish(parsed.height_mbs);
        }
    }

private:
    void finish_row(const ParsedPicture& parsed, uint64_t r) {
        conceal_row(parsed, r);
        if (filter_)
            deblock::filter_rows(pic_.planes[0].data(), pic_.planes[1].data(), pic_.planes[2].data(), pic_.strides[0], pic_.strides[1],
                                 parsed, r, r + 1);
        if (progress_) progress_->publish(r);
    }
    void conceal_row(const ParsedPicture& parsed, uint64_t r) {
        const MbInfo* row = parsed.mbs.data() + r * parsed.width_mbs;
        if (std::none_of(row, row + parsed.width_mbs, [](const MbInfo& m) { return m.slice_num == 0; })) return;
        if (fallback_ && fallback_->progress) fallback_->progress->wait_for(r + 1);
        conceal(parsed, pic_, fallback_, r, r + 1);
    }

    ReconPicture& pic_;
    PictureRefs pictures_;
    const ReconPicture* fallback_;
    bool filter_;
    core::RowProgress* progress_;
    bool waits_;  // some reference is itself still being decoded
    std::optional<MbReconContext> context_;
    uint64_t predicted_ = 0;
};

}  // namespace

void reconstruct_in_rows(ParsedPicture& parsed, ReconPicture& pic, PictureRefs pictures, const ReconPicture* fallback,
                         core::RowProgress& progress) {
    const bool filter = any_filtered(parsed.slices);
    RowSteps steps(pic, pictures, fallback, filter, &progress);
    steps.rows_final(parsed, parsed.coeffs, parsed.pcm, parsed.height_mbs);
}

Result<void> ReconStage::decode_picture(SliceDataJob job) {
    ReconPicture pic = take_planes(job.width_mbs, job.height_mbs);
    pic.pic_id = job.pic_id;
    std::vector<const ReconPicture*> refs;
    for (const ReconPicture& p : pictures_) refs.push_back(&p);
    const bool filter = std::ranges::any_of(job.slices, [](const PendingSlice& s) { return s.recon.disable_deblocking_filter_idc != 1; });
    RowSteps steps(pic, refs, job.fallback ? find(job.fallback_pic_id) : nullptr, filter, nullptr);
    Result<void> r = slice::decode_picture_slices(std::move(job), &steps);
    pictures_.push_back(std::move(pic));
    return r;
}

}  // namespace kwz::h264
