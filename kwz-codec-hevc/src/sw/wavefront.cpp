#include "kwz-codec-hevc/src/sw/wavefront.h"

#include <algorithm>
#include <atomic>
#include <limits>
#include <vector>

#include "kwz-codec-hevc/src/sw/ctu.h"
#include "kwz-codec-hevc/src/sw/workspace.h"

namespace kwz::hevc::sw {
namespace {

// A row's count of decoded CTBs once it decodes no more.
constexpr uint32_t stopped = std::numeric_limits<uint32_t>::max();

enum class RowEnd {
    complete,     // every CTB decoded, the substream ended as it should
    segment_end,  // the slice segment ended in this row
    failed,
    abandoned,    // a row above did not complete
};

struct Row {
    std::atomic<uint32_t> done{0};  // CTBs decoded; `stopped` once the row stops
    RowEnd end = RowEnd::abandoned;   // written before `done` becomes `stopped`
    std::optional<DecodeError> error;
    ContextStates states{};  // after the second CTB, written before `done` reaches 2
};

bool has_wavefront_form(const DecodeInput& input, const Workspace& ws) {
    if (!ws.helpers || input.slices.size() != 1) return false;
    const SliceSegmentHeader& sh = *input.slices[0].header;
    const uint32_t rows = ws.maps.geo.height_ctbs;
    return input.pps->entropy_coding_sync_enabled_flag && !input.pps->tiles_enabled_flag &&
           !sh.dependent_slice_segment_flag && sh.slice_segment_address == 0 && rows > 1 &&
           sh.entry_points.size() == rows - 1;
}

class Wavefront final : public RowWork {
public:
    Wavefront(const DecodeInput& input, Workspace& ws)
        : input_(input), unit_(input.slices[0]), ws_(ws), width_(ws.maps.geo.width_ctbs), rows_(ws.maps.geo.height_ctbs) {}

    Result<void> run(std::shared_ptr<RowWork> self) {
        ws_.maps.headers.push_back(unit_.header);
        ws_.maps.last_independent_slice_addr = 0;
        remove_emulation_prevention(unit_.nal, ws_.data, ws_.removed);
        scaling_ = ctu::scaling_factors(*input_.sps, *input_.pps, ws_.scaling);
        ws_.helpers->offer(std::move(self));
        help(*ws_.scratch);
        // Every row is taken now, so each one is being decoded by a running thread.
        for (Row& row : rows_)
            for (uint32_t done = row.done.load(); done != stopped; done = row.done.load()) row.done.wait(done);
        return outcome();
    }

    void help(ctu::Scratch& scratch) override {
        for (uint32_t y = next_.fetch_add(1); y < rows_.size(); y = next_.fetch_add(1)) {
            Row& row = rows_[y];
            row.end = decode_row(y, row, scratch);
            row.done.store(stopped, std::memory_order_release);
            row.done.notify_all();
        }
    }

private:
    // The CTBs of the row above a CTB must have decoded before it: up to the one above right,
    // and for the last CTB the whole row with its end, so that a row never completes before
    // the one above it.
    uint32_t needed_above(uint32_t x) const { return x + 2 <= width_ ? x + 2 : stopped; }

    // False when the row above stopped short of completing.
    bool wait_above(uint32_t y, uint32_t need) {
        if (y == 0) return true;
        Row& above = rows_[y - 1];
        uint32_t done = above.done.load(std::memory_order_acquire);
        while (done < need) {
            above.done.wait(done, std::memory_order_acquire);
            done = above.done.load(std::memory_order_acquire);
        }
        return done != stopped || above.end == RowEnd::complete;
    }

    static RowEnd fail(Row& row, DecodeError error) {
        row.error = std::move(error);
        return RowEnd::failed;
    }

    // The substream of row y, in the order of the one-thread loop and with its checks.
    RowEnd decode_row(uint32_t y, Row& row, ctu::Scratch& scratch) {
        PictureMaps& maps = ws_.maps;
        ctu::CtuContext c = ctu::segment_context(maps, *input_.picture, input_, unit_, 0, scratch, ws_, scaling_);
        if (y > 0) {
            const auto at = ctu::entry_point(c, y - 1);
            if (!at) return fail(row, DecodeError::invalid("entry point outside the slice data"));
            c.cabac.init_at(*at);
            if (c.cabac.overrun_bits() > 23) return fail(row, DecodeError::unexpected_end());
        }
        const uint32_t n_ctbs = width_ * uint32_t(rows_.size());
        for (uint32_t x = 0; x < width_; ++x) {
            if (!wait_above(y, needed_above(x))) return RowEnd::abandoned;
            const uint32_t rs = y * width_ + x;
            c.ctb_x = x;
            c.ctb_y = y;
            maps.slice_addr_rs[rs] = 0;
            maps.header_idx[rs] = 0;
            if (x == 0) {
                if (y > 0 && width_ > 1)
                    c.ctx = rows_[y - 1].states;
                else
                    Cabac::init_contexts(c.ctx, ctu::init_type(*unit_.header), c.slice_qp);
                c.qp_y_prev = c.slice_qp;
            }
            const auto end = ctu::decode_ctu(c, rs, ws_.rows);
            if (!end) return fail(row, end.error());
            if (x == 1) row.states = c.ctx;
            row.done.store(x + 1, std::memory_order_release);
            row.done.notify_all();
            if (*end) return rs + 1 == n_ctbs ? RowEnd::complete : RowEnd::segment_end;
            if (rs + 1 == n_ctbs) return fail(row, DecodeError::invalid("slice data runs past the picture"));
            if (x + 1 == width_) {
                if (!c.cabac.decode_terminate()) return fail(row, DecodeError::invalid("end_of_subset_one_bit is not 1"));
            } else if (c.cabac.overran()) {
                return fail(row, DecodeError::unexpected_end());
            }
        }
        return RowEnd::complete;
    }

    // What the one-thread loop would have returned: the first row that did not complete tells.
    Result<void> outcome() {
        for (uint32_t y = 0; y < rows_.size(); ++y) {
            if (rows_[y].end == RowEnd::complete) continue;
            if (rows_[y].end == RowEnd::failed) return std::unexpected(*rows_[y].error);
            take_back_below(y);
            return {};
        }
        return {};
    }

    // The segment ended in row y: the CTBs the rows below decoded meanwhile were never part of
    // the picture, as for the one-thread loop.
    void take_back_below(uint32_t y) {
        PictureMaps& maps = ws_.maps;
        HevcPicture& pic = *input_.picture;
        const uint32_t size = 1u << maps.geo.ctb_log2;
        for (uint32_t rs = (y + 1) * width_; rs < maps.slice_addr_rs.size(); ++rs) {
            if (maps.slice_addr_rs[rs] == -1) continue;
            maps.slice_addr_rs[rs] = -1;
            maps.header_idx[rs] = 0;
            maps.sao[rs] = SaoParams{};
            ws_.rows->forget(rs);
            const uint32_t x0 = (rs % width_) * size, y0 = (rs / width_) * size;
            for (uint32_t y4 = y0 >> 2; y4 < std::min((y0 + size) >> 2, maps.geo.height4); ++y4) {
                auto row = maps.blocks.begin() + ptrdiff_t(size_t(y4) * maps.geo.width4);
                std::fill(row + (x0 >> 2), row + std::min((x0 + size) >> 2, maps.geo.width4), BlockInfo{});
            }
            MotionField& motion = pic.motion;
            const uint32_t motion_rows = uint32_t(motion.entries.size() / std::max(motion.stride, 1u));
            for (uint32_t y16 = y0 >> 4; y16 < std::min((y0 + size) >> 4, motion_rows); ++y16) {
                auto row = motion.entries.begin() + ptrdiff_t(size_t(y16) * motion.stride);
                std::fill(row + (x0 >> 4), row + std::min((x0 + size) >> 4, motion.stride), MotionEntry{});
            }
        }
    }

    const DecodeInput& input_;
    const SliceUnit& unit_;
    Workspace& ws_;
    const uint32_t width_;
    const ctu::ScalingFactors* scaling_ = nullptr;
    std::vector<Row> rows_;
    std::atomic<uint32_t> next_{0};  // the next row to take
};

}  // namespace

std::optional<Result<void>> decode_wavefront(const DecodeInput& input, Workspace& ws) {
    if (!has_wavefront_form(input, ws)) return std::nullopt;
    auto work = std::make_shared<Wavefront>(input, ws);
    return work->run(work);
}

}  // namespace kwz::hevc::sw
