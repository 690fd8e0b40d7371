#pragma once
// The HEVC decoder object: NAL dispatch, parameter sets, collecting a picture's slice segments,
// and the steps that decode a picture and move it through the decoded picture buffer.
#include <array>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "kwz-codec-hevc/src/dpb.h"
#include "kwz-codec-hevc/src/executor.h"
#include "kwz-codec-hevc/src/slice.h"
#include "kwz-core/src/media.h"
#include "kwz-core/src/video_decoder.h"

namespace kwz::hevc {

// The parameter-set NAL units of an hvcC record: (nal_unit_type, bytes viewing the record).
std::vector<std::pair<uint8_t, std::span<const uint8_t>>> hvcc_nal_units(std::span<const uint8_t> hvcc);

class HevcDecoder final : public core::VideoDecoder {
public:
    // Opens a decoder for a track with codec id "hevc"; the hvcC record's parameter sets are read
    // now. Pictures decode on `executor`, inline when none is given.
    static Result<std::unique_ptr<core::VideoDecoder>> open(const core::StreamInfo& info,
                                                            std::unique_ptr<PictureExecutor> executor = nullptr);

    std::expected<void, DecodeError> send_packet(const core::Packet& packet) override;
    std::expected<std::optional<core::VideoFrame>, DecodeError> receive_frame() override;
    void reset() override;
    std::expected<void, DecodeError> drain() override;
    uint64_t in_flight() const override { return executor_->pending(); }

private:
    explicit HevcDecoder(std::unique_ptr<PictureExecutor> executor)
        : executor_(std::move(executor)), dpb_(*executor_) {}
    Result<void> handle_parameter_set(std::span<const uint8_t> nal);
    Result<void> handle_slice(std::span<const uint8_t> nal, int64_t pts);
    Result<void> decode_pending_picture();
    Result<void> decode_picture(PictureSlices& pending, const ParamSets& sets);
    std::optional<ParamSets> lookup(uint32_t pps_id) const;
    void store_picture(std::shared_ptr<HevcPicture> picture, const PictureSlices& pending,
                       std::shared_ptr<const Sps> sps, int32_t poc);
    // The C.5.2.3 bumping after a picture is stored.
    void bump_after_decoding(const Sps& sps);

    std::unique_ptr<PictureExecutor> executor_;  // before dpb_, which hands it pictures
    Dpb dpb_;
    std::deque<core::VideoFrame> output_;
    std::array<std::shared_ptr<const Sps>, 16> sps_;
    std::array<std::shared_ptr<const Pps>, 64> pps_;
    std::optional<PictureSlices> pending_;
    unsigned nal_length_size_ = 4;
    uint32_t prev_poc_lsb_ = 0;
    int32_t prev_poc_msb_ = 0;
    bool stream_start_ = true;
    bool end_of_sequence_ = false;
    bool no_rasl_output_ = false;  // NoRaslOutputFlag of the last IRAP picture
};

}  // namespace kwz::hevc
