/*
 * Decodes an HEVC stream picture by picture. send_packet splits a packet into NAL units, stores
 * parameter sets and gathers slices in pending_ until the next picture, a parameter set, an
 * end-of-sequence unit or the packet's end completes the picture. decode_picture then derives its
 * order count, updates the decoded picture buffer dpb_, builds the reference lists and hands a
 * task to the executor. Finished frames are collected into output_, from which receive_frame takes
 * them. Buffer and order count decisions use headers alone, so they don't wait for sample
 * decoding.
 */
#include "kwz-codec-hevc/src/stream.h"

#include <algorithm>
#include <limits>

#include "kwz-codec-hevc/src/ps.h"

namespace kwz::hevc {

namespace {

// Reads two bytes, so the caller must have checked that at + 1 is inside the span.
uint32_t be16(std::span<const uint8_t> d, size_t at) { return uint32_t(d[at]) << 8 | d[at + 1]; }

// Whether the pictures the current one predicts from were decoded with its size and sample type:
// a parameter set changed without an IRAP can leave others in the buffer, and predicting from
// them would read outside their planes. Their planes may not be made yet (a frame-parallel
// executor makes them in the picture's own job), so the sets they were decoded with decide.
bool references_fit(const CurrentRefs& refs, const std::vector<HevcDpbEntry>& buffer, const Sps& sps) {
    for (const std::vector<uint8_t>* used : {&refs.st_curr_before, &refs.st_curr_after, &refs.lt_curr})
        for (const uint8_t at : *used) {
            const auto entry = std::ranges::find(buffer, refs.entries[at].picture, &HevcDpbEntry::picture);
            // A reference without an entry in the buffer has no parameter set to compare, so it
            // doesn't decide the result.
            if (entry == buffer.end()) continue;
            const Sps& was = *entry->sps;
            if (was.pic_width_in_luma_samples != sps.pic_width_in_luma_samples ||
                was.pic_height_in_luma_samples != sps.pic_height_in_luma_samples ||
                was.bit_depth_luma != sps.bit_depth_luma)
                return false;
        }
    return true;
}

// Walks the arrays of an hvcC record; visit returns false to stop.
template <class Visit>
void walk_hvcc(std::span<const uint8_t> hvcc, bool stop_on_cut_unit, Visit visit) {
    // The fixed part of the record is 23 bytes, the last of which counts the arrays. Each array
    // then has a type byte, a 16-bit unit count and its units, each behind a 16-bit length.
    if (hvcc.size() < 23) return;
    const uint32_t arrays = hvcc[22];
    size_t at = 23;
    for (uint32_t a = 0; a < arrays; ++a) {
        if (at + 3 > hvcc.size()) return;
        const uint8_t type = hvcc[at] & 0x3f;
        const uint32_t count = be16(hvcc, at + 1);
        at += 3;
        for (uint32_t u = 0; u < count; ++u) {
            if (at + 2 > hvcc.size()) {
                if (stop_on_cut_unit) return;
                break;
            }
            const size_t len = be16(hvcc, at);
            at += 2;
            if (at + len > hvcc.size()) {
                if (stop_on_cut_unit) return;
                // Moving to the end makes the bounds checks that follow fail, so bytes after a cut
                // unit are never taken for another length.
                at = hvcc.size();
                continue;
            }
            if (!visit(type, hvcc.subspan(at, len))) return;
            at += len;
        }
    }
}

}  // namespace

// The returned spans point into hvcc, so the caller has to keep that memory alive while using
// them.
std::vector<std::pair<uint8_t, std::span<const uint8_t>>> hvcc_nal_units(std::span<const uint8_t> hvcc) {
    std::vector<std::pair<uint8_t, std::span<const uint8_t>>> units;
    walk_hvcc(hvcc, true, [&](uint8_t type, std::span<const uint8_t> unit) {
        units.emplace_back(type, unit);
        return true;
    });
    return units;
}

// Without an executor the decoder falls back to the inline one. Parameter sets in the codec
// private data are stored at once, and the first one that fails to parse makes opening fail.
// Shorter private data is ignored.
Result<std::unique_ptr<core::VideoDecoder>> HevcDecoder::open(const core::StreamInfo& info,
                                                              std::unique_ptr<PictureExecutor> executor) {
    if (info.codec != "hevc") return unsupported("not an HEVC stream: " + info.codec);
    std::unique_ptr<HevcDecoder> d(new HevcDecoder(executor ? std::move(executor) : new_inline_executor()));
    const auto& hvcc = info.codec_private;
    if (hvcc.size() >= 23) {
        // The low two bits hold the size of the length prefix minus one, so 3 means prefixes of
        // four bytes. send_packet splits packets with this size.
        d->nal_length_size_ = (hvcc[21] & 3) + 1;
        std::optional<DecodeError> error;
        walk_hvcc(hvcc, false, [&](uint8_t, std::span<const uint8_t> unit) {
            if (auto r = d->handle_parameter_set(unit); !r) {
                error = r.error();
                return false;
            }
            return true;
        });
        if (error) return std::unexpected(*error);
    }
    return std::unique_ptr<core::VideoDecoder>(std::move(d));
}

// Units of other types are ignored without an error, so open can pass everything it finds in the
// record.
Result<void> HevcDecoder::handle_parameter_set(std::span<const uint8_t> nal) {
    if (!nal_accepted(nal)) return {};
    const uint8_t type = NalHeader::read(nal)->type;
    if (type != nal_type::SPS && type != nal_type::PPS) return {};
    std::vector<uint8_t> rbsp;
    std::vector<uint64_t> removed;
    remove_emulation_prevention(nal.subspan(2), rbsp, removed);
    if (type == nal_type::SPS) {
        auto sps = ps::parse_sps(rbsp);
        if (!sps) return std::unexpected(sps.error());
        const uint8_t id = sps->sps_seq_parameter_set_id;
        // A new set replaces the pointer, not the object behind it. Buffered pictures and tasks
        // that share the old set keep it unchanged.
        sps_[id] = std::make_shared<const Sps>(std::move(*sps));
    } else {
        auto pps = ps::parse_pps(rbsp);
        if (!pps) return std::unexpected(pps.error());
        const uint8_t id = pps->pps_pic_parameter_set_id;
        pps_[id] = std::make_shared<const Pps>(std::move(*pps));
    }
    return {};
}

// The SPS is resolved at each lookup, not when the PPS is stored, so a PPS may arrive before the
// SPS it names.
std::optional<ParamSets> HevcDecoder::lookup(uint32_t pps_id) const {
    if (pps_id >= pps_.size() || !pps_[pps_id]) return std::nullopt;
    const auto& sps = sps_[pps_[pps_id]->pps_seq_parameter_set_id];
    if (!sps) return std::nullopt;
    return ParamSets{pps_[pps_id], sps};
}

// An error doesn't stop the loop: the remaining units are still handled and the first error is
// reported at the end. An error can thus be returned even though frames from the same packet are
// available.
std::expected<void, DecodeError> HevcDecoder::send_packet(const core::Packet& packet) {
    std::optional<DecodeError> first_error;
    auto note = [&](const Result<void>& r) {
        if (!r && !first_error) first_error = r.error();
    };
    for (const auto nal : split_length_prefixed_nals(packet.data, nal_length_size_)) {
        if (!nal_accepted(nal)) continue;
        const uint8_t type = NalHeader::read(nal)->type;
        if (type == nal_type::EOS || type == nal_type::EOB) {
            auto r = decode_pending_picture();
            if (r) end_of_sequence_ = true;
            note(r);
        } else if (type == nal_type::SPS || type == nal_type::PPS) {
            // The pending picture looks up its sets by id when it is decoded, so it must be
            // finished before a set with the same id can be replaced.
            auto r = decode_pending_picture();
            note(r ? handle_parameter_set(nal) : r);
        } else if (nal_type::is_slice(type)) {
            note(handle_slice(nal, packet.pts));
        }
    }
    // The end of a packet also ends the picture, so a picture's slices must all arrive in one
    // packet.
    note(decode_pending_picture());
    executor_->collect(output_);
    // The executor may report a failure from an earlier picture here. It is asked only if nothing
    // failed in this call.
    if (!first_error) first_error = executor_->take_error();
    if (first_error) return std::unexpected(*first_error);
    return {};
}

Result<void> HevcDecoder::handle_slice(std::span<const uint8_t> nal, int64_t pts) {
    // Still points into the previous picture when a new one begins. That does no harm, because a
    // first segment is never dependent and doesn't use it.
    const SliceSegmentHeader* previous =
        pending_ && !pending_->headers.empty() ? &pending_->headers.back() : nullptr;
    auto header = slice::parse_slice_nal(nal, [this](uint32_t id) { return lookup(id); }, previous);
    if (!header) return std::unexpected(header.error());
    if (header->first_slice_segment_in_pic_flag) {
        if (auto r = decode_pending_picture(); !r) return r;
        pending_ = PictureSlices{};
        pending_->pts = pts;
    } else if (!pending_) {
        // Without a first segment there is no picture to add to, so the slice is dropped without
        // an error.
        return {};
    }
    // Every slice of a picture must share one geometry and one set of coding tools.
    if (!pending_->headers.empty() &&
        header->slice_pic_parameter_set_id != pending_->headers.front().slice_pic_parameter_set_id)
        return invalid("slices of one picture refer to different picture parameter sets");
    // The bytes are copied because the slices are later moved into a task, which must not depend
    // on the packet's memory.
    pending_->nals.emplace_back(nal.begin(), nal.end());
    pending_->headers.push_back(std::move(*header));
    return {};
}

Result<void> HevcDecoder::decode_pending_picture() {
    if (!pending_) return {};
    // Taking the slices out before decoding means a picture that fails is gone and isn't tried
    // again by the next call.
    PictureSlices pending = std::move(*pending_);
    pending_.reset();
    if (pending.headers.empty()) return {};
    const SliceSegmentHeader& first = pending.headers.front();
    const auto& pps = pps_[first.slice_pic_parameter_set_id];
    if (!pps) return invalid("PPS vanished");
    const auto& sps = sps_[pps->pps_seq_parameter_set_id];
    if (!sps) return invalid("SPS vanished");
    return decode_picture(pending, ParamSets{pps, sps});
}

Result<void> HevcDecoder::decode_picture(PictureSlices& pending, const ParamSets& sets) {
    const SliceSegmentHeader& first = pending.headers.front();
    const Sps& sps = *sets.sps;
    const uint8_t type = first.nal_unit_type;
    const bool irap = nal_type::is_irap(type);
    bool no_rasl_output = false;
    if (irap) {
        // Types up to IDR_N_LP always start afresh. Other IRAP pictures do so only at the start of
        // the stream or after an end of sequence. The result is also kept in no_rasl_output_ for
        // the RASL pictures that follow.
        no_rasl_output = type <= nal_type::IDR_N_LP || stream_start_ || end_of_sequence_;
        no_rasl_output_ = no_rasl_output;
    }
    // Decoding can't begin before the first IRAP picture, and RASL pictures may refer to pictures
    // before their IRAP, which are unavailable after a fresh start. Both are skipped without an
    // error.
    if ((!irap && stream_start_) || (nal_type::is_rasl(type) && no_rasl_output_)) return {};

    // Picture order count (clause 8.3.1).
    const uint32_t max_lsb = sps.max_pic_order_cnt_lsb;
    const uint32_t lsb = first.slice_pic_order_cnt_lsb;
    // Only the low part of the order count is coded, so the high part comes from the previous
    // anchor picture by choosing the nearer value. With max_lsb 256 and a previous low part of
    // 250, a coded 4 has wrapped: msb grows by 256. From 4 to 250 it has wrapped backwards, and
    // msb shrinks by 256.
    int64_t msb = prev_poc_msb_;
    if (irap && no_rasl_output)
        msb = 0;
    else if (lsb < prev_poc_lsb_ && prev_poc_lsb_ - lsb >= max_lsb / 2)
        msb += max_lsb;
    else if (lsb > prev_poc_lsb_ && lsb - prev_poc_lsb_ > max_lsb / 2)
        msb -= max_lsb;
    const int64_t poc64 = msb + lsb;
    // Halving the range guarantees that the difference of any two accepted order counts fits in an
    // int32_t.
    if (poc64 < std::numeric_limits<int32_t>::min() / 2 || poc64 > std::numeric_limits<int32_t>::max() / 2)
        return invalid("picture order count out of range");
    const int32_t poc = int32_t(poc64);

    const RpsPocLists lists = dpb::apply_rps(first, poc, max_lsb);
    // A fresh start ends the use of all earlier pictures. Those still waiting are output first,
    // unless an IDR or BLA picture asks for them to be discarded. This must precede
    // mark_references, which marks what the new picture needs.
    if (irap && no_rasl_output) {
        if (!stream_start_ && type <= nal_type::IDR_N_LP && first.no_output_of_prior_pics_flag)
            dpb_.clear_output_flags();
        else
            while (dpb_.any_waiting()) dpb_.output_one();
        dpb_.unmark_all();
    }
    CurrentRefs refs = dpb_.mark_references(lists, max_lsb);
    if (!references_fit(refs, dpb_.entries(), sps)) return invalid("a reference picture of another size or bit depth");

    // Output before decoding (C.5.2.2).
    for (;;) {
        const auto& e = dpb_.entries();
        // Leaves the loop when nothing can be output, even if the buffer is still above its size
        // limit. Otherwise the size test alone could keep it running.
        if (!dpb_.any_waiting()) break;
        // A value of 0 means no latency limit. Otherwise, with 2 reorder pictures and a plus1
        // value of 3, a picture is due once its latency reaches 2 + 3 - 1 = 4.
        const bool latency = sps.sps_max_latency_increase_plus1 != 0 &&
                             std::any_of(e.begin(), e.end(), [&](const HevcDpbEntry& d) {
                                 return d.output && d.latency >= uint64_t(sps.sps_max_num_reorder_pics) +
                                                                     sps.sps_max_latency_increase_plus1 - 1;
                             });
        if (!latency && dpb_.waiting() <= sps.sps_max_num_reorder_pics &&
            e.size() <= sps.sps_max_dec_pic_buffering_minus1)
            break;
        dpb_.output_one();
    }

    PictureTask task;
    DecodeInput& input = task.input;
    input.sps = sets.sps;
    input.pps = sets.pps;
    input.poc = poc;
    const SliceSegmentHeader* independent = nullptr;
    std::pair<std::vector<uint8_t>, std::vector<uint8_t>> lists_of_independent;
    for (size_t i = 0; i < pending.headers.size(); ++i) {
        const SliceSegmentHeader& h = pending.headers[i];
        // Dependent segments reuse the lists of the last independent one, whose header fields they
        // inherited.
        if (!h.dependent_slice_segment_flag || !independent) {
            lists_of_independent = dpb::build_ref_lists(h, refs);
            independent = &h;
        }
        if (h.slice_type != SliceI && lists_of_independent.first.empty())
            return invalid("a predicted slice with no reference picture in the buffer");
        SliceUnit unit;
        // Points into pending.headers, so that vector must not grow or be copied from here on.
        unit.header = &h;
        unit.ref_list[0] = lists_of_independent.first;
        unit.ref_list[1] = lists_of_independent.second;
        unit.nal = pending.nals[i];
        input.slices.push_back(std::move(unit));
    }
    input.refs = std::move(refs.entries);
    task.picture = executor_->new_picture(sps);
    input.picture = task.picture.get();

    // From here on the picture counts as decoded, whatever its slice data holds: what follows
    // it is decided from headers alone, so a threaded executor can parse ahead of decoding.
    stream_start_ = false;
    end_of_sequence_ = false;
    // The entry goes into the buffer before decoding, so later pictures can refer to it while its
    // samples are still being made.
    store_picture(task.picture, pending, sets.sps, poc);
    const uint8_t tid = first.temporal_id;
    const bool sub_layer_non_ref = type < 16 && (type % 2) == 0;
    // Only a picture of temporal layer 0 that is neither RADL, RASL nor a sub-layer non-reference
    // picture (an even type below 16) becomes the anchor for the next order count. Others may be
    // dropped from a stream, which would upset the derivation.
    if (tid == 0 && !(type >= nal_type::RADL_N && type <= nal_type::RASL_R) && !sub_layer_non_ref)
        std::tie(prev_poc_lsb_, prev_poc_msb_) = dpb::split_poc(poc, max_lsb);
    task.slices = std::move(pending);  // the vectors' elements stay where input points
    auto decoded = executor_->decode(std::move(task));
    // Runs even if decoding failed, because the picture is already in the buffer and counts for
    // output order.
    bump_after_decoding(sps);
    return decoded;
}

// Output after decoding (C.5.2.3).
void HevcDecoder::bump_after_decoding(const Sps& sps) {
    // Unlike the loop before decoding, this one doesn't look at the buffer's size. It outputs
    // pictures until both the reorder and the latency limits hold, and the new picture may be
    // among them.
    for (;;) {
        const auto& e = dpb_.entries();
        if (e.empty()) break;
        const bool latency = sps.sps_max_latency_increase_plus1 != 0 &&
                             std::any_of(e.begin(), e.end(), [&](const HevcDpbEntry& d) {
                                 return d.output && d.latency >= uint64_t(sps.sps_max_num_reorder_pics) +
                                                                     sps.sps_max_latency_increase_plus1 - 1;
                             });
        if (dpb_.waiting() <= sps.sps_max_num_reorder_pics && !latency) break;
        dpb_.output_one();
    }
}

// Must run before pending is moved into the task, since it reads the first header. The pending
// slices supply the time stamp and output flag for the whole picture.
void HevcDecoder::store_picture(std::shared_ptr<HevcPicture> picture, const PictureSlices& pending,
                                std::shared_ptr<const Sps> sps, int32_t poc) {
    for (auto& e : dpb_.entries())
        if (e.output && e.poc > poc) ++e.latency;
    const SliceSegmentHeader& first = pending.headers.front();
    HevcDpbEntry entry;
    entry.pts = pending.pts;
    entry.picture = std::move(picture);
    entry.sps = std::move(sps);
    entry.poc = poc;
    entry.marking = 1;
    // A RASL picture after a fresh start is never shown, whatever its header says.
    entry.output = first.pic_output_flag && !(nal_type::is_rasl(first.nal_unit_type) && no_rasl_output_);
    dpb_.entries().push_back(std::move(entry));
}

// Collects from the executor first, so frames finished since the last call are seen. An empty
// optional means that no frame is ready, not that an error occurred.
std::expected<std::optional<core::VideoFrame>, DecodeError> HevcDecoder::receive_frame() {
    executor_->collect(output_);
    if (output_.empty()) return std::optional<core::VideoFrame>();
    core::VideoFrame f = std::move(output_.front());
    output_.pop_front();
    return std::optional<core::VideoFrame>(std::move(f));
}

// Parameter sets are kept, so decoding can resume without receiving them again. no_rasl_output_
// needs no reset: stream_start_ blocks everything before the next IRAP picture, which sets it
// anew.
void HevcDecoder::reset() {
    pending_.reset();
    dpb_.clear();
    executor_->reset();
    output_.clear();
    prev_poc_lsb_ = 0;
    prev_poc_msb_ = 0;
    stream_start_ = true;
    end_of_sequence_ = false;
}

std::expected<void, DecodeError> HevcDecoder::drain() {
    // The result is held back so that the frames already decoded are still output when the last
    // picture fails.
    auto decoded = decode_pending_picture();
    while (dpb_.any_waiting()) dpb_.output_one();
    // Waiting comes before collecting and asking for errors, so that the last pictures' frames and
    // failures are included.
    executor_->wait_idle();
    executor_->collect(output_);
    std::optional<DecodeError> error = executor_->take_error();
    // The error of the last pending picture takes precedence over one from the executor.
    if (!decoded) return decoded;
    if (error) return std::unexpected(*error);
    return {};
}

}  // namespace kwz::hevc
