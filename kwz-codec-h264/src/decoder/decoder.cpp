/*
 * Turns length-prefixed H.264 packets into 8-bit 4:2:0 frames in output order. A packet is split
 * into NAL units; slices gather in current_ until a new picture, a non-slice unit such as a
 * parameter set, or the end of the packet closes it. finish_picture then launches the slice data
 * work, updates reference marking and order count state, and decides which DPB pictures to output.
 * Messages for reconstruction go through send in decode order, and finished pictures return
 * through finished_ to collect_output, which fills the queue read by receive_frame. A DPB entry
 * stays while it is a reference or still waits for output, and its pic_id names it to the
 * reconstruction stage.
 */
#include "kwz-codec-h264/src/decoder/decoder.h"

#include <algorithm>
#include <cstring>

#include "kwz-codec-h264/src/params/scaling.h"

namespace kwz::h264 {

// Reads a version 1 avcC record; a list that runs past the end, or a missing PPS count byte,
// rejects the whole record. Bytes after the last PPS are ignored.
std::optional<AvcConfig> parse_avcc(std::span<const uint8_t> b) {
    if (b.size() <= 6 || b[0] != 1) return std::nullopt;
    AvcConfig c;
    // The low two bits hold the length size minus one, so 0xFF gives 4-byte NAL lengths.
    c.nal_length_size = (b[4] & 3) + 1;
    size_t pos = 6;
    auto units = [&](size_t count, std::vector<std::vector<uint8_t>>& out) {
        for (size_t i = 0; i < count; ++i) {
            if (pos + 2 > b.size()) return false;
            size_t len = size_t{b[pos]} << 8 | b[pos + 1];
            pos += 2;
            // pos is at most b.size() here, so comparing against the remainder cannot wrap.
            if (len > b.size() - pos) return false;
            out.emplace_back(b.begin() + pos, b.begin() + pos + len);
            pos += len;
        }
        return true;
    };
    if (!units(b[5] & 31, c.sps)) return std::nullopt;
    if (pos >= b.size()) return std::nullopt;
    size_t pps_count = b[pos++];
    if (!units(pps_count, c.pps)) return std::nullopt;
    return c;
}

// The payload must not view out, which is cleared before the copy starts. Inputs shorter than
// three bytes skip the loop and are copied whole.
void remove_emulation_prevention(std::span<const uint8_t> payload, std::vector<uint8_t>& out) {
    // Slice data carries an emulation prevention byte once in hundreds of bytes at most: find
    // each 03 with memchr and copy the runs between them whole.
    const uint8_t* in = payload.data();
    const size_t n = payload.size();
    out.clear();
    out.reserve(n);
    size_t run = 0;  // first input byte not yet copied
    // Starting at 2 keeps k - 1 and k - 2 inside the input, since a removable 03 needs two bytes
    // before it.
    for (size_t i = 2; i < n;) {
        const void* hit = std::memchr(in + i, 3, n - i);
        if (!hit) break;
        const size_t k = static_cast<const uint8_t*>(hit) - in;
        // Both zeros must come after the last removed byte: 00 00 03 03 keeps its second 03.
        if (k - 2 >= run && in[k - 1] == 0 && in[k - 2] == 0) {
            out.insert(out.end(), in + run, in + k);
            run = k + 1;
        }
        i = k + 1;
    }
    out.insert(out.end(), in + run, in + n);
}

namespace {

// Crop rectangle of a picture, computed in 64 bits so hostile offsets cannot wrap.
msg::Output crop_of(const Sps& sps) {
    msg::Output o;
    uint64_t width = 16 * uint64_t{sps.pic_width_in_mbs};
    uint64_t height = 16 * uint64_t{sps.frame_height_in_mbs()};
    o.width = width;
    o.height = height;
    if (!sps.frame_cropping_flag) return o;
    // Crop offsets count in chroma sample units, doubled vertically when the stream may hold
    // fields. A 4:2:0 progressive stream of 68 macroblock rows is 1088 lines high; crop_bottom 4
    // with unit_y 2 cuts 8 and leaves 1080.
    uint64_t unit_x = 1, unit_y = 2 - sps.frame_mbs_only_flag;
    if (sps.chroma_format_idc != 0 && !sps.separate_colour_plane_flag) {
        uint64_t sub_w = sps.chroma_format_idc == 3 ? 1 : 2;
        uint64_t sub_h = sps.chroma_format_idc == 1 ? 2 : 1;
        unit_x = sub_w;
        unit_y = sub_h * (2 - sps.frame_mbs_only_flag);
    }
    uint64_t cut_x = unit_x * (uint64_t{sps.crop_left} + sps.crop_right);
    uint64_t cut_y = unit_y * (uint64_t{sps.crop_top} + sps.crop_bottom);
    // A crop that would leave no pixels is ignored, and the full coded size set above is returned.
    if (cut_x >= width || cut_y >= height) return o;
    o.crop_x = unit_x * sps.crop_left;
    o.crop_y = unit_y * sps.crop_top;
    o.width = width - cut_x;
    o.height = height - cut_y;
    return o;
}

core::ColorMatrix matrix_for(uint8_t matrix_coefficients, uint64_t height) {
    switch (matrix_coefficients) {
    case 1: return core::ColorMatrix::Bt709;
    case 5: case 6: return core::ColorMatrix::Bt601;
    case 9: case 10: return core::ColorMatrix::Bt2020;
    // Covers value 2, which output_message sets when the VUI has no colour description: the matrix
    // is then picked by height, so 720 lines get Bt709 and 576 get Bt601.
    default: return height >= 720 ? core::ColorMatrix::Bt709 : core::ColorMatrix::Bt601;
    }
}

// Slices a picture may hold: slice numbers are 16-bit, and each slice covers at least one
// macroblock of a picture of at most kMaxMacroblocks.
constexpr size_t kMaxSlicesPerPicture = 65535;

}  // namespace

Result<std::unique_ptr<core::VideoDecoder>> H264Decoder::open(const core::StreamInfo& info,
                                                              std::unique_ptr<PictureExecutor> pictures,
                                                              std::unique_ptr<JobExecutor> jobs) {
    if (info.kind != core::TrackKind::Video || info.codec != "h264")
        return std::unexpected(DecodeError::unsupported("not an H.264 stream: " + info.codec));
    // The constructor is private, so std::make_unique cannot be used here.
    std::unique_ptr<H264Decoder> d(new H264Decoder());
    if (pictures) {
        d->picture_executor_ = std::move(pictures);
        d->job_pool_ = std::move(jobs);
    }
    // Without a codec private record nal_length_size_ stays 4 and the parameter sets have to come
    // in the packets.
    if (!info.codec_private.empty()) H264_CHECK(d->apply_avcc(info.codec_private));
    return std::unique_ptr<core::VideoDecoder>(std::move(d));
}

H264Decoder::~H264Decoder() {
    // Jobs still queued see a new generation and publish stale pictures; the executors are
    // dropped (and joined) before the state they might touch.
    reset_generation_->fetch_add(1);
    picture_executor_.reset();
    job_pool_.reset();
}

// Only Unsupported errors reach the caller. Other errors are dropped so that decoding goes on with
// the next packet, and frames already finished are collected before either outcome.
std::expected<void, DecodeError> H264Decoder::send_packet(const core::Packet& packet) {
    auto error = decode_packet(packet.data, packet.pts);
    collect_output();
    if (error && error->kind == DecodeError::Kind::Unsupported) return std::unexpected(DecodeError::unsupported(error->text));
    return {};
}

std::expected<std::optional<core::VideoFrame>, DecodeError> H264Decoder::receive_frame() {
    collect_output();
    // An empty optional means that no frame is ready yet; it is not an error.
    if (output_.empty()) return std::optional<core::VideoFrame>{};
    core::VideoFrame f = std::move(output_.front());
    output_.pop_front();
    return std::optional<core::VideoFrame>{std::move(f)};
}

void H264Decoder::reset() {
    reset_state();
    output_.clear();
}

// Outputs all waiting pictures in order. wait_idle has to come before the last collect_output, or
// pictures still on the executor would be missed. Entries still marked as references stay in the
// DPB.
std::expected<void, DecodeError> H264Decoder::drain() {
    finish_picture();
    while (bump_one()) {
    }
    if (picture_executor_) picture_executor_->wait_idle();
    deferred_error_.reset();
    collect_output();
    return {};
}

uint64_t H264Decoder::in_flight() const { return picture_executor_ ? picture_executor_->pending() : 0; }

// Without an executor the message is processed before this returns, and pictures it completes land
// in finished_ at once.
void H264Decoder::send(ReconMessage message) {
    if (picture_executor_) picture_executor_->submit(std::move(message));
    else recon_.process(std::move(message), finished_);
}

void H264Decoder::collect_output() {
    for (;;) {
        if (picture_executor_) picture_executor_->collect(finished_);
        if (finished_.empty()) return;
        FinishedPicture p = std::move(finished_.front());
        finished_.pop_front();
        core::VideoFrame f;
        for (int i = 0; i < 3; ++i) {
            f.planes[i] = std::move(p.planes[i]);
            f.strides[i] = p.strides[i];
        }
        f.pts = p.timestamp;
        f.width = static_cast<uint32_t>(p.width);
        f.height = static_cast<uint32_t>(p.height);
        f.full_range = p.full_range;
        // Fixed, because decode_slice refuses other chroma formats and bit depths.
        f.format = core::PixelFormat::Yuv420p8;
        f.matrix = matrix_for(p.matrix_coefficients, p.height);
        output_.push_back(std::move(f));
    }
}

// Ids run from 1 to 0x7fffffff and then start again at 1. Zero is never handed out; it fills the
// id field where a message or job has no source picture.
uint32_t H264Decoder::take_pic_id() {
    uint32_t id = next_pic_id_;
    next_pic_id_ = next_pic_id_ >= 0x7fffffff ? 1 : next_pic_id_ + 1;
    return id;
}

// ---- NAL units and the avcC record ----

Result<void> H264Decoder::apply_avcc(std::span<const uint8_t> bytes) {
    auto config = parse_avcc(bytes);
    if (!config) return invalid("bad avcC record");
    nal_length_size_ = config->nal_length_size;
    // SPS units go first because parse_pps is given the stored parameter sets. A unit that fails
    // to decode is skipped and does not fail the record.
    for (const auto& unit : config->sps) (void)decode_nal(unit, 0);
    for (const auto& unit : config->pps) (void)decode_nal(unit, 0);
    return {};
}

// Treats a packet as whole pictures: the last one is finished at the end, so no picture continues
// into the next packet. All units are tried even after a failure, and the first NAL error wins
// over an error deferred by finish_picture.
std::optional<DecodeError> H264Decoder::decode_packet(std::span<const uint8_t> data, int64_t pts) {
    size_t length_size = std::clamp<uint32_t>(nal_length_size_, 1, 4);
    std::optional<DecodeError> first;
    size_t pos = 0;
    while (data.size() >= pos + length_size) {
        uint64_t n = 0;
        for (size_t i = 0; i < length_size; ++i) n = n << 8 | data[pos + i];
        pos += length_size;
        // A length beyond the packet is cut to what is left: a prefix of 100 with 60 bytes
        // remaining gives a 60-byte unit, and the loop then ends.
        size_t len = static_cast<size_t>(std::min<uint64_t>(n, data.size() - pos));
        if (len > 0) {
            auto r = decode_nal(data.subspan(pos, len), pts);
            if (!r && !first) first = std::move(r.error());
        }
        pos += len;
    }
    finish_picture();
    std::optional<DecodeError> result = first ? std::move(first) : std::move(deferred_error_);
    deferred_error_.reset();
    return result;
}

Result<void> H264Decoder::decode_nal(std::span<const uint8_t> nal, int64_t pts) {
    // The top bit of the header is the forbidden zero bit, so a unit with it set is damaged.
    if (nal.empty() || (nal[0] & 0x80)) return invalid("bad NAL header");
    uint8_t type = nal[0] & 31;
    switch (type) {
    case 1: case 5:
        return decode_slice(nal, pts);
    case 2: case 3: case 4:
        return unsupported("data partitioning");
    // SEI, access unit delimiter, end of sequence and end of stream cannot sit between the slices
    // of one picture, so they close the current one.
    case 6: case 9: case 10: case 11:
        finish_picture();
        return {};
    case 7: {
        // The open picture is finished before the tables change, and the scratch buffer can be
        // reused because the parsed set is stored, not the bytes.
        finish_picture();
        remove_emulation_prevention(nal.subspan(1), rbsp_scratch_);
        Sps sps;
        H264_TRY(sps, params::parse_sps(rbsp_scratch_));
        params_.store_sps(std::move(sps));
        return {};
    }
    case 8: {
        finish_picture();
        remove_emulation_prevention(nal.subspan(1), rbsp_scratch_);
        Pps pps;
        H264_TRY(pps, params::parse_pps(rbsp_scratch_, params_));
        params_.store_pps(std::move(pps));
        return {};
    }
    default:
        return {};
    }
}

// Checks a slice, opens a picture if needed and queues the slice in current_; its macroblock data
// is decoded only once finish_picture runs. The refusals all come before current_ is touched, so a
// refused slice leaves the open picture as it was.
Result<void> H264Decoder::decode_slice(std::span<const uint8_t> nal, int64_t pts) {
    uint8_t nal_type = nal[0] & 31;
    uint8_t nal_ref_idc = (nal[0] >> 5) & 3;
    // A buffer of its own rather than rbsp_scratch_, because it moves into the pending slice and
    // must live until the slice data job has read it.
    std::vector<uint8_t> rbsp;
    remove_emulation_prevention(nal.subspan(1), rbsp);
    SliceHeader h;
    H264_TRY(h, slice::parse_header(rbsp, nal_type, nal_ref_idc, params_));
    const Sps& sps = *h.sps;
    if (h.field_pic_flag || sps.mb_adaptive_frame_field_flag) return unsupported("interlaced video (PAFF/MBAFF)");
    uint64_t width_mbs = sps.pic_width_in_mbs, height_mbs = sps.frame_height_in_mbs();
    if (width_mbs * height_mbs > max_macroblocks_) return unsupported("picture larger than the decoder's size limit");
    if (sps.chroma_format_idc != 1 || sps.separate_colour_plane_flag) return unsupported("chroma format other than 4:2:0");
    if (sps.bit_depth_luma != 8 || sps.bit_depth_chroma != 8) return unsupported("bit depth above 8 or lossless coding");
    // Said apart: an 8-bit lossless stream is no high-bit-depth one.
    if (sps.qpprime_y_zero_transform_bypass_flag) return unsupported("lossless coding");
    if (h.slice_type == kSliceSP || h.slice_type == kSliceSI) return unsupported("SP/SI slices");
    // Redundant slices repeat macroblocks of the primary picture, so they are skipped without an
    // error.
    if (h.redundant_pic_cnt != 0) return {};

    // The second test separates two pictures whose headers do not differ in the compared fields: a
    // second slice starting at macroblock 0 must belong to a new picture.
    if (current_ && (SliceHeader::starts_new_picture(current_->header, h, current_->sps->pic_order_cnt_type) ||
                     (h.first_mb_in_slice == 0 && current_->has_first_mb_zero)))
        finish_picture();
    if (!current_) start_picture(h, h.sps, pts);
    if (!current_) return invalid("no current picture");
    if (current_->slices.size() >= kMaxSlicesPerPicture) return invalid("too many slices in a picture");

    PendingSlice s;
    auto [list0, list1] = slice_ref_lists(h, sps, current_->poc.poc);
    // The tables are rebuilt only when the slice uses another parameter set object. Comparing
    // pointers works because dequant_sps_ and dequant_pps_ keep the old objects alive, so a new
    // set cannot reuse their address.
    if (h.sps != dequant_sps_ || h.pps != dequant_pps_ || !dequant_) {
        dequant_ = transform::build_dequant_tables(scaling::effective_lists(sps.scaling_matrix, h.pps->scaling_matrix));
        dequant_sps_ = h.sps;
        dequant_pps_ = h.pps;
    }
    s.dequant = dequant_;
    // Direct prediction in B slices reads motion from the first picture of list 1. The slot is
    // taken now, while the index into dpb_ still holds.
    if (h.slice_type == kSliceB && !list1.empty()) s.colocated = dpb_[list1[0].index].motion_slot;
    if (h.first_mb_in_slice == 0) current_->has_first_mb_zero = true;
    const Pps& pps = *h.pps;
    s.recon.ref_list0 = std::move(list0);
    s.recon.ref_list1 = std::move(list1);
    s.recon.poc = current_->poc.poc;
    s.recon.constrained_intra_pred_flag = pps.constrained_intra_pred_flag;
    if (h.slice_type == kSliceP) s.recon.weighting_mode = pps.weighted_pred_flag ? 1 : 0;
    else if (h.slice_type == kSliceB) s.recon.weighting_mode = static_cast<uint8_t>(pps.weighted_bipred_idc);
    s.recon.pred_weight_table = h.pred_weight_table;
    s.recon.disable_deblocking_filter_idc = static_cast<uint8_t>(h.disable_deblocking_filter_idc);
    // The header stores half the offset, so a coded -3 becomes -6.
    s.recon.filter_offset_a = static_cast<int8_t>(2 * h.slice_alpha_c0_offset_div2);
    s.recon.filter_offset_b = static_cast<int8_t>(2 * h.slice_beta_offset_div2);
    s.rbsp = std::move(rbsp);
    // Moved last, since the lines above still read h and the parameter sets it holds.
    s.header = std::move(h);
    current_->slices.push_back(std::move(s));
    return {};
}

// ---- Picture lifecycle ----

void H264Decoder::flush_for_new_sps() {
    while (bump_one()) {
    }
    dpb_.clear();
    send(msg::Reset{});
    poc_state_ = PocState{};
    prev_ref_frame_num_ = 0;
    max_long_term_frame_idx_ = -1;
}

// Finds the entry decoded last, among references only or also among pictures that merely wait for
// output. Age comes from decode_order, since remove_entry shuffles positions.
std::optional<size_t> H264Decoder::most_recent(bool include_waiting) const {
    std::optional<size_t> best;
    for (size_t i = 0; i < dpb_.size(); ++i) {
        const DpbEntry& e = dpb_[i];
        if (e.marking == kUnused && !(include_waiting && e.needed_for_output)) continue;
        if (!best || e.decode_order >= dpb_[*best].decode_order) best = i;
    }
    return best;
}

// Stands in for reference frames whose frame_num was skipped, so that reference lists and the
// sliding window see the expected numbers. The new entries are short-term references filled from
// the latest reference, if there is one.
void H264Decoder::fill_frame_num_gap(const SliceHeader& h, const Sps& sps) {
    uint32_t max_frame_num = 1u << sps.log2_max_frame_num;
    // Counts the skipped numbers modulo max_frame_num. With 16 values, a previous 14 and a current
    // 2 give (2 - 14 - 1) & 15 = 3, for 15, 0 and 1.
    uint32_t gap = (h.frame_num - prev_ref_frame_num_ - 1) & (max_frame_num - 1);
    // Only the last n frames are made, as earlier ones would slide out of the window again. In the
    // example above, two reference frames give n = 2 and the numbers 0 and 1.
    uint32_t n = std::min(std::max<uint32_t>(sps.max_num_ref_frames, 1), gap);
    uint64_t width_mbs = sps.pic_width_in_mbs, height_mbs = sps.frame_height_in_mbs();
    auto source = most_recent(false);
    msg::FillMissing fill{{}, source.has_value(), source ? dpb_[*source].pic_id : 0, width_mbs, height_mbs};
    for (uint32_t i = 0; i < n; ++i) fill.pic_ids.push_back(take_pic_id());
    std::vector<uint32_t> ids = fill.pic_ids;
    // Sent before the loop, because with a single reference frame the loop can release the very
    // picture that serves as the source.
    send(std::move(fill));
    uint32_t max_refs = std::max<uint32_t>(sps.max_num_ref_frames, 1);
    for (uint32_t i = 0; i < n; ++i) {
        uint32_t frame_num = (h.frame_num - n + i) & (max_frame_num - 1);
        size_t refs = std::ranges::count_if(dpb_, [](const DpbEntry& e) { return e.marking != kUnused; });
        // Sliding window: the short-term entry with the smallest wrapped frame number makes room.
        // Long-term entries are left alone, so nothing is dropped when there are no others.
        if (refs >= max_refs) {
            DpbEntry* oldest = nullptr;
            int32_t oldest_wrap = 0;
            for (auto& e : dpb_) {
                if (e.marking != kShortTerm) continue;
                int32_t w = dpb::frame_num_wrap(e, frame_num, max_frame_num);
                if (!oldest || w < oldest_wrap) {
                    oldest = &e;
                    oldest_wrap = w;
                }
            }
            if (oldest) oldest->marking = kUnused;
        }
        DpbEntry e;
        e.width_mbs = width_mbs;
        e.height_mbs = height_mbs;
        e.decode_order = ++decode_counter_;
        e.motion_slot = make_motion_slot(width_mbs, height_mbs);
        e.pic_id = ids[i];
        e.poc = 0;
        // Takes the highest poc in the DPB, or 0 when it is empty.
        for (size_t k = 0; k < dpb_.size(); ++k) e.poc = k == 0 ? dpb_[k].poc : std::max(e.poc, dpb_[k].poc);
        e.frame_num = frame_num;
        e.marking = kShortTerm;
        e.non_existing = true;
        dpb_.push_back(std::move(e));
        release_unused();
        // After the last round both values equal the current frame_num minus 1 (modulo
        // max_frame_num), so the current picture follows without a gap.
        prev_ref_frame_num_ = frame_num;
        poc_state_.prev_frame_num = frame_num;
    }
}

// Opens current_ from the first slice of a picture. The order matters: the flush uses the old
// active_sps_, and the gap fill updates poc_state_ before compute_poc reads it. The entry joins
// the DPB only in finish_picture, so a picture's slices cannot refer to itself.
void H264Decoder::start_picture(const SliceHeader& h, std::shared_ptr<const Sps> sps, int64_t pts) {
    if (!active_sps_ || active_sps_->pic_width_in_mbs != sps->pic_width_in_mbs ||
        active_sps_->frame_height_in_mbs() != sps->frame_height_in_mbs() ||
        active_sps_->max_num_ref_frames != sps->max_num_ref_frames)
        flush_for_new_sps();
    active_sps_ = sps;
    uint32_t max_frame_num = 1u << sps->log2_max_frame_num;
    // An equal frame_num is normal after a non-reference picture, and the next one is the regular
    // step. Anything else means frames are missing, except at an IDR picture, which restarts the
    // count.
    if (!h.idr_pic_flag && h.frame_num != prev_ref_frame_num_ &&
        h.frame_num != ((prev_ref_frame_num_ + 1) & (max_frame_num - 1)))
        fill_frame_num_gap(h, *sps);
    CurrentPicture c;
    c.poc = poc::compute_poc(poc_state_, *sps, h);
    c.entry.width_mbs = sps->pic_width_in_mbs;
    c.entry.height_mbs = sps->frame_height_in_mbs();
    c.entry.timestamp = pts;
    c.entry.decode_order = ++decode_counter_;
    c.entry.motion_slot = std::make_shared<MotionSlot>();
    c.entry.pic_id = take_pic_id();
    c.entry.poc = c.poc.poc;
    c.entry.frame_num = h.frame_num;
    c.header = h;
    c.sps = std::move(sps);
    c.pts = pts;
    current_ = std::move(c);
}

// Builds both lists and replaces each empty place, so that each returned entry names a picture in
// the DPB. The substitute is the first present reference, else the entry decoded last, else a
// newly made frame. The indexes hold only until the DPB changes; pic_id and poc are copied for
// later use.
std::pair<std::vector<SliceRef>, std::vector<SliceRef>> H264Decoder::slice_ref_lists(const SliceHeader& h,
                                                                                     const Sps& sps, int32_t poc) {
    if (h.slice_type == kSliceI || h.slice_type == kSliceSI) return {};
    RefPicLists lists = dpb::build_ref_lists(dpb_, h, sps.log2_max_frame_num, poc);
    std::optional<size_t> substitute;
    bool missing = false;
    for (int x = 0; x < 2; ++x) {
        for (const auto& idx : lists.list[x]) {
            if (idx && !substitute) substitute = idx;
            if (!idx) missing = true;
        }
    }
    if (missing && !substitute) {
        if (!dpb_.empty()) {
            substitute = 0;
            for (size_t i = 1; i < dpb_.size(); ++i)
                if (dpb_[i].decode_order >= dpb_[*substitute].decode_order) substitute = i;
        } else {
            uint64_t width_mbs = sps.pic_width_in_mbs, height_mbs = sps.frame_height_in_mbs();
            uint32_t id = take_pic_id();
            // With an empty DPB there is nothing to copy, so the frame is made without a source
            // and added as a short-term reference, which later slices can find.
            send(msg::FillMissing{{id}, false, 0, width_mbs, height_mbs});
            DpbEntry e;
            e.width_mbs = width_mbs;
            e.height_mbs = height_mbs;
            e.motion_slot = make_motion_slot(width_mbs, height_mbs);
            e.pic_id = id;
            e.poc = poc;
            e.frame_num = h.frame_num - 1;
            e.marking = kShortTerm;
            e.non_existing = true;
            dpb_.push_back(std::move(e));
            substitute = dpb_.size() - 1;
        }
    }
    std::pair<std::vector<SliceRef>, std::vector<SliceRef>> out;
    for (int x = 0; x < 2; ++x) {
        auto& refs = x == 0 ? out.first : out.second;
        for (const auto& idx : lists.list[x]) {
            // Dereferencing is valid here: an empty place set missing, and the branch above then
            // made sure that substitute has a value.
            size_t i = idx ? *idx : *substitute;
            const DpbEntry& e = dpb_[i];
            refs.push_back(SliceRef{i, e.poc, e.pic_id, e.marking == kLongTerm});
        }
    }
    return out;
}

// Closes the current picture in a fixed order: launch its decoding, mark references, save the
// state for the next picture, then make room in the DPB and output. Does nothing when no picture
// is open, so callers may call it freely.
void H264Decoder::finish_picture() {
    if (!current_) return;
    CurrentPicture c = std::move(*current_);
    current_.reset();
    const Sps& sps = *c.sps;
    DpbEntry entry = std::move(c.entry);

    // Looked up before this picture joins the DPB, so it names an earlier one.
    auto fallback = most_recent(true);
    auto hand_over = std::make_shared<HandOverSlot>();
    SliceDataJob job;
    job.slices = std::move(c.slices);
    job.fallback = fallback.has_value();
    job.fallback_pic_id = fallback ? dpb_[*fallback].pic_id : 0;
    job.motion_slot = entry.motion_slot;
    job.hand_over = hand_over;
    job.reset_generation = reset_generation_;
    job.buffers = buffers_;
    job.width_mbs = entry.width_mbs;
    job.height_mbs = entry.height_mbs;
    // The job keeps the counter and its present value. reset_state and the destructor raise the
    // counter, which lets a job still queued see that it is stale.
    job.generation = reset_generation_->load();
    job.pic_id = entry.pic_id;
    std::optional<DecodeError> job_error;
    msg::Reconstruct reconstruct{hand_over, {}, entry.pic_id, entry.width_mbs, entry.height_mbs};
    if (!picture_executor_) {
        // All inline: the stage takes the picture where the message would have, row by row.
        auto r = recon_.decode_picture(std::move(job));
        if (!r) job_error = std::move(r.error());
    } else {
        // Slice data runs in one of three places: inside the message on the picture executor, on
        // the job pool, or here on the calling thread. In each case the job and the message share
        // the hand_over slot.
        if (picture_executor_->runs_slice_data()) {
            reconstruct.slice_data = slice::slice_data_job(std::move(job));
        } else if (job_pool_) {
            job_pool_->submit(slice::slice_data_job(std::move(job)));
        } else {
            auto r = slice::decode_picture_slices(std::move(job));
            if (!r) job_error = std::move(r.error());
        }
        send(std::move(reconstruct));
    }

    uint32_t max_frame_num = 1u << sps.log2_max_frame_num;
    bool mmco5 = false;
    if (c.header.nal_ref_idc != 0) {
        MarkingParams p{std::max<uint32_t>(sps.max_num_ref_frames, 1), c.header.frame_num, max_frame_num};
        // Marking comes after the job took its slices, whose references are already fixed, so
        // unmarking a picture here does not change what this one predicts from.
        mmco5 = dpb::mark_references(dpb_, entry, c.header.dec_ref_pic_marking ? &*c.header.dec_ref_pic_marking : nullptr,
                                     c.header.idr_pic_flag, p, max_long_term_frame_idx_);
    }
    // After memory management operation 5 the picture counts as having frame_num 0 and poc 0. Only
    // the distance of the top field from the earlier field is kept: top 10 and bottom 8 give a
    // prev_poc_lsb of 2.
    if (mmco5) {
        int32_t top = c.poc.top_poc, bottom = c.poc.bottom_poc;
        entry.poc = 0;
        entry.frame_num = 0;
        poc_state_.prev_frame_num = 0;
        poc_state_.prev_frame_num_offset = 0;
        prev_ref_frame_num_ = 0;
        if (sps.pic_order_cnt_type == 0) {
            poc_state_.prev_poc_msb = 0;
            poc_state_.prev_poc_lsb = static_cast<int32_t>(static_cast<uint32_t>(top) - static_cast<uint32_t>(std::min(top, bottom)));
        }
    } else {
        poc_state_.prev_frame_num = c.header.frame_num;
        poc_state_.prev_frame_num_offset = c.poc.frame_num_offset;
        // Only reference pictures move the order count base. A top_poc of 20 with a coded lsb of 4
        // stores msb 16 and lsb 4; the unsigned subtraction avoids signed overflow.
        if (c.header.nal_ref_idc != 0) {
            prev_ref_frame_num_ = c.header.frame_num;
            if (sps.pic_order_cnt_type == 0) {
                poc_state_.prev_poc_msb = static_cast<int32_t>(static_cast<uint32_t>(c.poc.top_poc) - c.header.pic_order_cnt_lsb);
                poc_state_.prev_poc_lsb = static_cast<int32_t>(c.header.pic_order_cnt_lsb);
            }
        }
    }
    // Order counts start afresh at this picture, so older ones cannot be compared with it and all
    // have to go out first. The entry is not yet in dpb_ and is not bumped with them.
    if (mmco5 || c.header.idr_pic_flag) {
        while (bump_one()) {
        }
    }
    release_unused();
    size_t capacity = sps.max_dpb_frames();
    // A stream whose adaptive marking never frees references would grow the DPB without
    // bound: past capacity the oldest references are dropped.
    for (;;) {
        size_t refs = std::ranges::count_if(dpb_, [](const DpbEntry& e) { return e.marking != kUnused; });
        // The new picture counts towards the limit but is never the victim, as it is not in dpb_
        // yet.
        if (entry.marking != kUnused) ++refs;
        if (refs <= capacity) break;
        DpbEntry* victim = nullptr;
        for (auto& e : dpb_) {
            if (e.marking == kUnused) continue;
            // Short-term references go before long-term ones, and within a kind the one decoded
            // first goes.
            bool better = !victim || (e.marking == kShortTerm && victim->marking == kLongTerm) ||
                          (e.marking == victim->marking && e.decode_order < victim->decode_order);
            if (better) victim = &e;
        }
        if (!victim) break;
        victim->marking = kUnused;
        release_unused();
    }
    entry.needed_for_output = true;
    // A non-reference picture that comes next in output order need not be stored when the DPB is
    // full: it is output and released at once.
    bool direct_output = entry.marking == kUnused && dpb_.size() >= capacity &&
                         std::ranges::none_of(dpb_, [&](const DpbEntry& e) { return e.needed_for_output && e.poc < entry.poc; });
    if (direct_output) {
        send(output_message(entry));
        send(msg::Release{entry.pic_id});
    } else {
        // A picture that follows this one in output order is never bumped ahead of it: an
        // open GOP's leading pictures can meet a DPB full of references, which then holds one
        // entry more until the next bump.
        while (dpb_.size() >= capacity) {
            auto next = next_output();
            if (!next || dpb_[*next].poc > entry.poc) break;
            bump_one();
        }
        dpb_.push_back(std::move(entry));
        // Sets how many pictures may wait before one is forced out. Order count type 2 means
        // output follows decode order, so none wait; a VUI limit of 2 lets a third waiting picture
        // push out the earliest.
        size_t reorder = capacity;
        if (sps.pic_order_cnt_type == 2) reorder = 0;
        else if (sps.vui && sps.vui->max_num_reorder_frames) reorder = std::min<size_t>(*sps.vui->max_num_reorder_frames, capacity);
        for (;;) {
            size_t waiting = std::ranges::count_if(dpb_, [](const DpbEntry& e) { return e.needed_for_output; });
            if (waiting <= reorder || !bump_one()) break;
        }
    }
    // Keeps the earliest error until decode_packet reports it at the end of the packet.
    if (!deferred_error_ && job_error) deferred_error_ = std::move(job_error);
}

// Requires active_sps_ to be set and to be the one the entry was decoded under; start_picture
// flushes before a change of size for this reason.
msg::Output H264Decoder::output_message(const DpbEntry& e) const {
    const Sps& sps = *active_sps_;
    msg::Output o = crop_of(sps);
    o.timestamp = e.timestamp;
    o.pic_id = e.pic_id;
    o.poc = e.poc;
    if (sps.vui) {
        o.matrix_coefficients = sps.vui->colour_description_present ? sps.vui->matrix_coefficients : 2;
        o.full_range = sps.vui->video_full_range_flag;
    }
    return o;
}

std::optional<size_t> H264Decoder::next_output() const {
    std::optional<size_t> pick;
    for (size_t i = 0; i < dpb_.size(); ++i)
        if (dpb_[i].needed_for_output && (!pick || dpb_[i].poc < dpb_[*pick].poc)) pick = i;
    return pick;
}

// Outputs the waiting picture with the lowest poc and returns false once none waits. A reference
// stays in the DPB afterwards until it is unmarked. The Output message goes before the Release of
// the same picture.
bool H264Decoder::bump_one() {
    std::optional<size_t> pick = next_output();
    if (!pick) return false;
    DpbEntry& e = dpb_[*pick];
    if (active_sps_) send(output_message(e));
    e.needed_for_output = false;
    if (e.marking == kUnused) remove_entry(*pick, true);
    return true;
}

// The last entry moves into the freed place, so DPB positions do not follow decode order and
// indexes held across this call may name another picture. The id is read first because its entry
// is overwritten.
void H264Decoder::remove_entry(size_t index, bool send_release) {
    uint32_t id = dpb_[index].pic_id;
    dpb_[index] = std::move(dpb_.back());
    dpb_.pop_back();
    if (send_release) send(msg::Release{id});
}

void H264Decoder::release_unused() {
    for (size_t i = 0; i < dpb_.size();) {
        // After a removal i stays, because the entry moved into that place has not been checked
        // yet.
        if (dpb_[i].marking == kUnused && !dpb_[i].needed_for_output) remove_entry(i, true);
        else ++i;
    }
}

// Drops all pictures without output, but keeps the parameter sets and active_sps_, so decoding can
// go on without new ones. The counter is raised before the Reset is sent, and the executor is idle
// before finished_ is cleared, so no picture from before the reset turns up later.
void H264Decoder::reset_state() {
    current_.reset();
    dpb_.clear();
    reset_generation_->fetch_add(1);
    send(msg::Reset{});
    if (picture_executor_) {
        picture_executor_->wait_idle();
        picture_executor_->collect(finished_);
    }
    finished_.clear();
    poc_state_ = PocState{};
    prev_ref_frame_num_ = 0;
    max_long_term_frame_idx_ = -1;
}

}  // namespace kwz::h264
