#pragma once
// The H.264 decoder behind the VideoDecoder interface: parses NAL units, parameter sets and
// slice headers on the caller's thread, keeps the decoded picture buffer, and hands each
// picture to a slice-data job and to the reconstruction stage (inline or on executors).
#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "kwz-codec-h264/src/decoder/dpb.h"
#include "kwz-codec-h264/src/decoder/executors.h"
#include "kwz-codec-h264/src/decoder/poc.h"
#include "kwz-codec-h264/src/decoder/recon.h"
#include "kwz-codec-h264/src/decoder/slice.h"
#include "kwz-core/src/media.h"
#include "kwz-core/src/video_decoder.h"

namespace kwz::h264 {

struct AvcConfig {
    std::vector<std::vector<uint8_t>> sps;
    std::vector<std::vector<uint8_t>> pps;
    uint32_t nal_length_size = 4;
};

std::optional<AvcConfig> parse_avcc(std::span<const uint8_t> bytes);
// Bytes after the NAL header byte with every emulation prevention byte removed.
void remove_emulation_prevention(std::span<const uint8_t> payload, std::vector<uint8_t>& out);

// Largest accepted picture, in macroblocks.
inline constexpr uint64_t kMaxMacroblocks = 36864;

class H264Decoder final : public core::VideoDecoder {
public:
    // Without a picture executor a job pool is not used: slice data then runs inline.
    static Result<std::unique_ptr<core::VideoDecoder>> open(const core::StreamInfo& info,
                                                            std::unique_ptr<PictureExecutor> pictures = nullptr,
                                                            std::unique_ptr<JobExecutor> jobs = nullptr);
    ~H264Decoder() override;

    std::expected<void, DecodeError> send_packet(const core::Packet& packet) override;
    std::expected<std::optional<core::VideoFrame>, DecodeError> receive_frame() override;
    void reset() override;
    std::expected<void, DecodeError> drain() override;
    uint64_t in_flight() const override;

private:
    H264Decoder() = default;

    // Stream layer.
    Result<void> apply_avcc(std::span<const uint8_t> bytes);
    std::optional<DecodeError> decode_packet(std::span<const uint8_t> data, int64_t pts);
    Result<void> decode_nal(std::span<const uint8_t> nal, int64_t pts);
    Result<void> decode_slice(std::span<const uint8_t> nal, int64_t pts);

    // Picture lifecycle and the DPB.
    void start_picture(const SliceHeader& h, std::shared_ptr<const Sps> sps, int64_t pts);
    void fill_frame_num_gap(const SliceHeader& h, const Sps& sps);
    void flush_for_new_sps();
    void finish_picture();
    std::pair<std::vector<SliceRef>, std::vector<SliceRef>> slice_ref_lists(const SliceHeader& h, const Sps& sps,
                                                                             int32_t poc);
    // The waiting entry with the smallest poc (the first in DPB order on a tie).
    std::optional<size_t> next_output() const;
    bool bump_one();
    void release_unused();
    void remove_entry(size_t index, bool send_release);
    void reset_state();
    void send(ReconMessage message);
    msg::Output output_message(const DpbEntry& e) const;
    std::optional<size_t> most_recent(bool include_waiting) const;
    uint32_t take_pic_id();
    void collect_output();

    struct CurrentPicture {
        SliceHeader header;
        std::vector<PendingSlice> slices;
        DpbEntry entry;
        std::shared_ptr<const Sps> sps;
        PocResult poc;
        int64_t pts = 0;
        bool has_first_mb_zero = false;
    };

    std::optional<DecodeError> deferred_error_;
    ParamSetTables params_;
    std::vector<DpbEntry> dpb_;
    std::deque<FinishedPicture> finished_;
    std::vector<uint8_t> rbsp_scratch_;
    ReconStage recon_;
    std::optional<CurrentPicture> current_;
    std::shared_ptr<std::atomic<uint64_t>> reset_generation_ = std::make_shared<std::atomic<uint64_t>>(0);
    std::shared_ptr<BufferPool> buffers_ = std::make_shared<BufferPool>();
    uint32_t nal_length_size_ = 4;
    std::shared_ptr<const Sps> active_sps_;
    PocState poc_state_;
    uint64_t decode_counter_ = 0;
    std::shared_ptr<const Sps> dequant_sps_;
    std::shared_ptr<const Pps> dequant_pps_;
    std::shared_ptr<const DequantTables> dequant_;
    uint64_t max_macroblocks_ = kMaxMacroblocks;
    std::unique_ptr<JobExecutor> job_pool_;
    std::unique_ptr<PictureExecutor> picture_executor_;
    uint32_t prev_ref_frame_num_ = 0;
    int32_t max_long_term_frame_idx_ = -1;
    uint32_t next_pic_id_ = 1;
    std::deque<core::VideoFrame> output_;
};

}  // namespace kwz::h264
