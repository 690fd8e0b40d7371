/*
 * Decodes the macroblocks of a picture's slices, in list order, into arrays shared by the whole
 * picture, then publishes the motion field and the parsed picture through the job's slots. For
 * each slice decode_picture_slices sets up a fresh cursor and runs the CABAC or the CAVLC loop,
 * which moves the cursor to an address, reads the macroblock type and branches to skip, inter, PCM
 * or intra decoding. One intra routine serves both loops through two adapters with the same method
 * names. After a macroblock the loop tells the row report, which may call the sink and then empty
 * the coefficient store. A slice error does not stop the later slices or the publishing.
 */
#include "kwz-codec-h264/src/decoder/slice.h"

#include <algorithm>

#include "kwz-codec-h264/src/cavlc.h"
#include "kwz-codec-h264/src/decoder/cabac_syntax.h"
#include "kwz-codec-h264/src/decoder/entropy.h"
#include "kwz-codec-h264/src/decoder/inter_mb.h"

namespace kwz::h264::slice {
namespace {

// Intra mb_type 1..24: prediction mode, chroma and luma coded block pattern.
struct I16Type {
    int pred_mode, cbp;
};
// The type number packs three choices. For mb_type 18, k is 17: the mode is 17 % 4 = 1, the chroma
// part is (17 / 4) % 3 = 1 shifted to bit 4, and k >= 12 sets all four luma bits, giving cbp 0x1f.
I16Type i16_type(int mb_type) {
    int k = mb_type - 1;
    return {k % 4, ((k / 4) % 3) << 4 | (k >= 12 ? 15 : 0)};
}

// Appends the raw samples to the PCM store, so coeff_offset is here an index into pcm and not into
// the coefficients. The macroblock is recorded as fully coded (16 coefficients per block, all
// masks set) because later neighbours derive their contexts from these counts.
void set_pcm(MbCursor& m, std::span<const uint8_t> samples) {
    m.clear_motion();
    MbInfo& info = m.cur();
    info.coeff_offset = static_cast<uint32_t>(m.store->pcm.size());
    m.store->pcm.insert(m.store->pcm.end(), samples.begin(), samples.end());
    info.mb_flags = kMbIntra | kMbPcm;
    std::fill(std::begin(info.total_coeff), std::end(info.total_coeff), 16);
    std::fill(std::begin(info.total_coeff_chroma), std::end(info.total_coeff_chroma), 16);
    info.nonzero_mask = 0xffff;
    // Only the record gets QP 0. The running m.qp is left alone, so it still carries the value
    // from before this macroblock.
    info.qp = 0;
    info.cbp = 0x2f;
    info.dc_coded = 7;
    info.qp_cb = static_cast<uint8_t>(chroma_qp(m.pps->chroma_qp_index_offset));
    info.qp_cr = static_cast<uint8_t>(chroma_qp(m.pps->second_chroma_qp_index_offset));
    // A PCM macroblock has no QP delta, and the CABAC context of the next delta depends on whether
    // the previous one was nonzero.
    m.prev_qp_delta_nonzero = false;
}

// Supplies read_intra with syntax elements from the bit reader. The reader is held by reference,
// so the slice loop continues from where these reads stop. The cursor parameters go unused where a
// CAVLC code does not depend on neighbours; they are there to match CabacIntra.
struct CavlcIntra {
    BitReader& r;
    Result<bool> transform_8x8(MbCursor&) { return r.read_flag(); }
    // Returns {1, 0} when the predicted mode is used as it is, otherwise {0, rem} with rem in
    // 0..7. read_intra turns the pair into a mode.
    Result<std::pair<int, int>> pred_mode() {
        bool flag;
        H264_TRY(flag, r.read_flag());
        if (flag) return std::pair{1, 0};
        uint32_t rem;
        H264_TRY(rem, r.read_bits(3));
        return std::pair{0, static_cast<int>(rem)};
    }
    Result<int> chroma_mode(MbCursor&) {
        uint32_t v;
        H264_TRY(v, r.read_ue());
        if (v > 3) return invalid("intra_chroma_pred_mode out of range");
        return static_cast<int>(v);
    }
    Result<int> cbp(MbCursor&) {
        uint32_t code;
        H264_TRY(code, r.read_ue());
        // The bound must be tested before the lookup, since an Exp-Golomb code can be far larger
        // than the 48 table entries.
        if (code > 47) return invalid("coded_block_pattern codeNum out of range");
        return static_cast<int>(tables::cbp_intra[code]);
    }
    Result<void> qp_delta(MbCursor& m) { return entropy::read_mb_qp_delta(m, r); }
    Result<void> residual(MbCursor& m, int cbp, bool t8, bool i16) {
        CavlcBlocks b{r};
        return entropy::read_residual(m, b, true, cbp, t8, i16);
    }
};

// The same interface over the arithmetic decoder. Several of these calls return plain values and
// cannot report running out of data; the slice loop tests past_end once per macroblock instead.
struct CabacIntra {
    Cabac& e;
    Result<bool> transform_8x8(MbCursor& m) { return cabac_syntax::decode_transform_8x8_flag(e, m) != 0; }
    Result<std::pair<int, int>> pred_mode() { return cabac_syntax::decode_intra_pred_mode(e); }
    Result<int> chroma_mode(MbCursor& m) { return cabac_syntax::decode_intra_chroma_pred_mode(e, m); }
    Result<int> cbp(MbCursor& m) { return cabac_syntax::decode_coded_block_pattern(e, m); }
    Result<void> qp_delta(MbCursor& m) {
        int v;
        H264_TRY(v, cabac_syntax::decode_mb_qp_delta(e, m));
        return entropy::apply_qp_delta(m, v);
    }
    Result<void> residual(MbCursor& m, int cbp, bool t8, bool i16) {
        CabacBlocks b{e};
        return entropy::read_residual(m, b, true, cbp, t8, i16);
    }
};

// An intra macroblock other than I_PCM (mb_type 0..24).
template <class E>
Result<void> read_intra(MbCursor& m, E& el, int mb_type) {
    // Clears the motion first, so that the shared motion field holds nothing from an earlier use
    // for this intra macroblock. The reads below follow bitstream order and cannot be swapped.
    m.clear_motion();
    MbInfo& info = m.cur();
    info.mb_flags = kMbIntra;
    if (mb_type >= 1) {
        I16Type t = i16_type(mb_type);
        info.mb_flags = kMbIntra | kMbI16x16;
        info.i16_mode = static_cast<uint8_t>(t.pred_mode);
        H264_TRY(info.chroma_pred_mode, el.chroma_mode(m));
        info.cbp = static_cast<uint8_t>(t.cbp);
        // This type has no coded cbp element, because mb_type implies it. The QP delta is read
        // even when cbp is 0, since the luma DC block is still coded.
        H264_CHECK(el.qp_delta(m));
        H264_CHECK(el.residual(m, t.cbp, false, true));
        m.store_qp();
        m.flush_coefficients();
        return {};
    }
    bool t8 = false;
    if (m.pps->transform_8x8_mode_flag) H264_TRY(t8, el.transform_8x8(m));
    info.mb_flags = t8 ? (kMbIntra | kMbI8x8 | kMbTransform8x8) : (kMbIntra | kMbI4x4);
    for (int i = 0; i < (t8 ? 4 : 16); ++i) {
        int x, y;
        if (t8) {
            x = 2 * (i & 1);
            y = 2 * (i >> 1);
        } else {
            // Interleaves the bits of i to visit the blocks in coding order, quadrant by quadrant:
            // i = 6 gives x = 2, y = 1 and i = 9 gives x = 1, y = 2.
            x = (i & 1) | ((i >> 1) & 2);
            y = ((i >> 1) & 1) | ((i >> 2) & ~1);
        }
        std::pair<int, int> flag_rem;
        H264_TRY(flag_rem, el.pred_mode());
        // The prediction looks at neighbouring modes, which may lie in this same macroblock, so
        // each mode has to be stored before the next block is handled.
        int p = m.pred_intra_mode(x, y);
        // The coded remainder skips the predicted mode, letting eight values cover the other eight
        // of nine modes. With p = 2, a remainder of 1 means mode 1 and a remainder of 2 means mode
        // 3.
        int mode = flag_rem.first ? p : flag_rem.second < p ? flag_rem.second : flag_rem.second + 1;
        int8_t v = static_cast<int8_t>(mode);
        info.intra_modes[4 * y + x] = v;
        // An 8x8 mode is copied to all four 4x4 positions it covers, so lookups at 4x4 granularity
        // find it.
        if (t8) info.intra_modes[4 * y + x + 1] = info.intra_modes[4 * y + x + 4] = info.intra_modes[4 * y + x + 5] = v;
    }
    H264_TRY(info.chroma_pred_mode, el.chroma_mode(m));
    int cbp;
    H264_TRY(cbp, el.cbp(m));
    info.cbp = static_cast<uint8_t>(cbp);
    if (cbp != 0) {
        H264_CHECK(el.qp_delta(m));
        H264_CHECK(el.residual(m, cbp, t8, false));
    } else {
        // Without residual no delta is coded. The QP stays as it was and is still recorded below.
        m.prev_qp_delta_nonzero = false;
    }
    m.store_qp();
    m.flush_coefficients();
    return {};
}

// Tells the sink of rows as the cursor leaves them: a row is final once its last macroblock
// is decoded, unless a slice still to come starts at or before its end (`limit`: the lowest
// first address of those slices).
struct RowReport {
    RowSink* sink = nullptr;
    ParsedPicture* parsed = nullptr;
    CoeffStore* store = nullptr;
    uint64_t limit = 0;
    uint64_t rows = 0;
    uint64_t decoded_end = 0;  // one past the highest address decoded so far

    // Must run after each decoded or skipped macroblock, but reports only at the end of a row.
    // With rows 10 wide, address 29 done and a later slice starting at 25, min(30, 25) / 10 gives
    // 2 final rows: the third stays open for that slice.
    void after(const MbCursor& m) {
        if (!sink) return;
        decoded_end = std::max(decoded_end, m.mb_addr + 1);
        if (m.mb_x + 1 == m.width_mbs) report(std::min(m.mb_addr + 1, limit) / m.width_mbs);
    }
    void report(uint64_t final_rows) {
        // Keeps the row count strictly growing, so the sink never hears the same count twice.
        if (final_rows <= rows) return;
        rows = final_rows;
        sink->rows_final(*parsed, {store->coeffs.data(), store->coeffs.size()}, store->pcm, rows);
        // The sink is done with the final rows. When they hold every macroblock decoded so far,
        // the store starts again: a picture's coefficients (tens of megabytes at 4K and low
        // CRF) are then written over a row's worth of cache-warm memory rather than streamed
        // out to memory and read back.
        if (rows * parsed->width_mbs >= decoded_end) {
            // Clearing a vector keeps its capacity, so the reservation made for the whole picture
            // survives. If slices out of order have left macroblocks decoded beyond the final
            // rows, the condition fails and their data stays.
            store->coeffs.clear();
            store->pcm.clear();
        }
    }
};

// Intra mb_type offset of the slice type; values below it are inter macroblocks.
int intra_base(uint8_t slice_type) { return slice_type == kSliceP ? 5 : slice_type == kSliceB ? 23 : 0; }

// Expects m.qp to hold the slice QP already, as the context setup depends on it. The loop ends
// only through the terminate flag or an error.
Result<void> decode_slice_cabac(MbCursor& m, std::span<const uint8_t> rbsp, uint64_t byte_pos, RowReport& report) {
    Cabac e;
    e.init(rbsp, byte_pos);
    int column = m.slice_type == kSliceI ? 0 : static_cast<int>(m.header->cabac_init_idc) + 1;
    e.init_contexts(m.qp, column);
    uint64_t total = m.width_mbs * m.height_mbs;
    uint64_t a = m.header->first_mb_in_slice;
    if (a >= total) return invalid("slice runs past the end of the picture");
    CabacIntra intra{e};
    for (;; ++a) {
        m.set_address(a);
        bool skipped = false;
        if (m.slice_type != kSliceI && cabac_syntax::decode_mb_skip_flag(e, m)) {
            H264_CHECK(inter_mb::skip_motion(m));
            skipped = true;
        }
        if (!skipped) {
            int mb_type = cabac_syntax::decode_mb_type(e, m);
            int base = intra_base(m.slice_type);
            if (mb_type < base) {
                H264_CHECK(inter_mb::read_inter_macroblock(m, e, mb_type));
            } else if (mb_type - base == 25) {
                // PCM samples start at the next whole byte: 1001 consumed bits give byte 126. The
                // 384 bytes are 256 luma and twice 64 chroma samples. Testing start against the
                // size first keeps the subtraction from wrapping.
                uint64_t start = (e.consumed_bits() + 7) / 8;
                if (start > rbsp.size() || rbsp.size() - start < 384) return end_of_data();
                set_pcm(m, rbsp.subspan(start, 384));
                // Arithmetic decoding restarts behind the samples. The contexts are set up once
                // per slice, so init_contexts is not repeated.
                e.init(rbsp, start + 384);
            } else {
                H264_CHECK(read_intra(m, intra, mb_type - base));
            }
        }
        report.after(m);
        if (e.decode_terminate()) return {};
        if (e.past_end()) return end_of_data();
        // The terminate flag was not set although this was the picture's last macroblock.
        if (a + 1 == total) return invalid("slice runs past the end of the picture");
    }
}

// Decodes until the reader reaches `stop`, the position of the trailing stop bit, as CAVLC data
// has no end flag of its own.
Result<void> decode_slice_cavlc(MbCursor& m, BitReader& r, uint64_t stop, RowReport& report) {
    uint64_t total = m.width_mbs * m.height_mbs;
    uint64_t a = m.header->first_mb_in_slice;
    // Set after a run of skipped macroblocks, because the coded macroblock behind it has no run of
    // its own. A run of 3 at address 10 skips 10 to 12, then the next pass reads mb_type for 13
    // directly.
    bool run_pending = false;
    CavlcIntra intra{r};
    for (;;) {
        if (a >= total) return invalid("slice runs past the end of the picture");
        if (m.slice_type != kSliceI && !run_pending) {
            uint32_t run;
            H264_TRY(run, r.read_ue());
            if (run > 0) {
                while (run > 0) {
                    // A run reaching beyond the last macroblock is cut off there and ends the
                    // slice without an error.
                    if (a >= total) return {};
                    m.set_address(a);
                    H264_CHECK(inter_mb::skip_motion(m));
                    report.after(m);
                    ++a;
                    --run;
                }
                // A slice may end with skipped macroblocks, in which case no mb_type follows.
                if (r.pos() >= stop) return {};
                if (a == total) return invalid("slice runs past the end of the picture");
                run_pending = true;
                continue;
            }
        }
        run_pending = false;
        m.set_address(a);
        uint32_t mb_type;
        H264_TRY(mb_type, r.read_ue());
        int base = intra_base(m.slice_type);
        if (static_cast<int64_t>(mb_type) < base) {
            H264_CHECK(inter_mb::read_inter_macroblock(m, r, static_cast<int>(mb_type)));
        } else if (mb_type - base > 25) {
            return invalid("mb_type out of range");
        } else if (mb_type - base == 25) {
            // Rounds the bit position up to a byte, for example 1001 to 1008; 3072 is 384 bytes in
            // bits.
            uint64_t start = (r.pos() + 7) & ~uint64_t{7};
            if (start + 3072 > r.bit_len()) return end_of_data();
            set_pcm(m, std::span<const uint8_t>(r.data() + start / 8, 384));
            r.seek(start + 3072);
        } else {
            H264_CHECK(read_intra(m, intra, static_cast<int>(mb_type) - base));
        }
        report.after(m);
        if (r.pos() > r.bit_len()) return end_of_data();
        ++a;
        if (r.pos() >= stop) return {};
    }
}

}  // namespace

Result<void> decode_picture_slices(SliceDataJob job, RowSink* sink) {
    if (!job.buffers) job.buffers = std::make_shared<BufferPool>();
    uint64_t count = job.width_mbs * job.height_mbs;
    std::unique_ptr<ParsedPicture> parsed = job.buffers->parsed_picture(count);
    std::shared_ptr<MotionField> motion = job.buffers->motion_field(job.width_mbs, job.height_mbs);
    // The pooled vectors are borrowed for their capacity and moved back into the parsed picture
    // before it is handed over.
    CoeffStore store{std::move(parsed->coeffs), std::move(parsed->pcm)};
    // Room for every macroblock's largest residual: growing by doubling would copy megabytes
    // per picture, and pages never written are never touched.
    store.coeffs.reserve(count * 384);
    // Reserved: cursors and a sink point into the list while slices are added.
    parsed->slices.reserve(job.slices.size());
    parsed->motion = motion;
    parsed->width_mbs = job.width_mbs;
    parsed->height_mbs = job.height_mbs;
    parsed->pic_id = job.pic_id;
    parsed->fallback = job.fallback;
    parsed->fallback_pic_id = job.fallback_pic_id;
    // limits[k]: the lowest first address of slices k and later (the picture's size past them).
    std::vector<uint64_t> limits(job.slices.size() + 1, count);
    // Runs backwards to build suffix minima. First addresses 0, 40, 20 in a picture of 99 give
    // limits 0, 20, 20, 99; slice k then uses entry k + 1.
    for (size_t k = job.slices.size(); k-- > 0;)
        limits[k] = std::min<uint64_t>(limits[k + 1], job.slices[k].header.first_mb_in_slice);
    RowReport report{sink, parsed.get(), &store};
    std::optional<DecodeError> first_error;
    bool stale = false;
    // The pooled arrays still hold an earlier picture: every address below `written` has
    // been decoded or blanked in this one, so neighbours (always at lower addresses) read
    // only this picture's data, and what no slice reaches is blanked.
    uint64_t written = 0;
    for (size_t k = 0; k < job.slices.size(); ++k) {
        PendingSlice& s = job.slices[k];
        // A changed generation means the decoder was reset since the job was made. The loop stops,
        // yet the code below still fills both slots, so nothing waiting on them hangs.
        if (job.reset_generation->load(std::memory_order_acquire) != job.generation) {
            stale = true;
            break;
        }
        auto m = std::make_unique<MbCursor>();
        m->slice_num = static_cast<uint16_t>(parsed->slices.size() + 1);
        const ReconSlice& recon = parsed->slices.emplace_back(std::move(s.recon));
        m->ref_list[0] = &recon.ref_list0;
        m->ref_list[1] = &recon.ref_list1;
        m->sps = s.header.sps.get();
        m->pps = s.header.pps.get();
        m->header = &s.header;
        m->dequant = s.dequant.get();
        m->motion = motion.get();
        m->mbs = parsed->mbs.data();
        m->mb_count = count;
        m->store = &store;
        m->colocated_slot = s.colocated.get();
        m->width_mbs = job.width_mbs;
        m->height_mbs = job.height_mbs;
        m->mvd_above.resize(job.width_mbs);
        m->poc = recon.poc;
        m->qp = static_cast<int>(m->pps->pic_init_qp) + s.header.slice_qp_delta;
        m->constrained_intra_pred_flag = m->pps->constrained_intra_pred_flag;
        m->slice_type = s.header.slice_type;
        // Clamped so that blanking stays inside the arrays; the slice loop itself rejects a first
        // address beyond the picture.
        const uint64_t first = std::min<uint64_t>(s.header.first_mb_in_slice, count);
        if (first > written) blank_macroblocks(m->mbs, *motion, written, first);
        written = std::max(written, first);
        report.limit = limits[k + 1];
        Result<void> r;
        // CABAC data begins at the next byte boundary (37 header bits lead to byte 5), while CAVLC
        // data continues at the exact bit.
        if (m->pps->entropy_coding_mode_flag) {
            r = decode_slice_cabac(*m, s.rbsp, (s.header.header_bits + 7) / 8, report);
        } else {
            BitReader reader(s.rbsp);
            reader.seek(s.header.header_bits);
            r = decode_slice_cavlc(*m, reader, rbsp_stop_bit_position(s.rbsp), report);
        }
        if (!r && !first_error) first_error = std::move(r.error());
        // A macroblock that failed before its motion was written keeps none of an earlier one.
        if (m->motion_pending) m->clear_motion();
        // Slices may arrive out of address order, so this only ever grows.
        written = std::max(written, m->decoded_end);
    }
    blank_macroblocks(parsed->mbs.data(), *motion, written, count);
    // Has to follow the blanking, since it declares every row final, including rows no slice
    // reached. It does nothing if all rows were already reported.
    if (sink && !stale) report.report(job.height_mbs);
    // Checked again because a reset may have come during the last slice.
    if (job.reset_generation->load(std::memory_order_acquire) != job.generation) stale = true;
    job.motion_slot->put(std::move(motion));
    parsed->coeffs = std::move(store.coeffs);
    parsed->pcm = std::move(store.pcm);
    parsed->stale = stale;
    job.hand_over->put(std::move(parsed));
    if (first_error) return std::unexpected(std::move(*first_error));
    return {};
}

namespace {

class BoxedSliceDataJob {
public:
    explicit BoxedSliceDataJob(SliceDataJob job) : job_(std::move(job)) {}
    BoxedSliceDataJob(BoxedSliceDataJob&&) = default;
    // Assignment would drop the held job's slots without abandoning them, so a job can only be
    // moved by construction.
    BoxedSliceDataJob& operator=(BoxedSliceDataJob&&) = delete;
    // Running the job moves its slots out, so only a job that never ran abandons them.
    ~BoxedSliceDataJob() {
        // The pointers are null once the job has run or been moved from, which makes this a no-op
        // then.
        if (job_.hand_over) job_.hand_over->abandon();
        if (job_.motion_slot) job_.motion_slot->abandon();
    }
    // Runs without a sink, so the store is never emptied midway and the parsed picture receives
    // the coefficients of all its macroblocks.
    void operator()() { (void)decode_picture_slices(std::move(job_)); }

private:
    SliceDataJob job_;
};

}  // namespace

std::move_only_function<void()> slice_data_job(SliceDataJob job) { return BoxedSliceDataJob(std::move(job)); }

}  // namespace kwz::h264::slice
