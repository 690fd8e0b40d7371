// Decoder-level behaviour: output order and timing, reset, colour and crop, the executors.
#include <deque>
#include <set>
#include <thread>

#include "kwz-codec-h264/src/decoder/slice.h"
#include "kwz-codec-h264/tests/bit_writer.h"
#include "kwz-codec-h264/tests/decode_helpers.h"
#include "kwz-core/src/par.h"
#include "kwz-par/src/h264.h"
#include "kwz-par/src/h264_frames.h"
#include "kwz-par/tests/threads.h"
#include "kwz-par/src/worker_pool.h"
#include "testkit/shell.h"

namespace kwz::h264 {
namespace {

using namespace test;

enum class Mode { Inline, Pipeline, PipelineJobs, FrameParallel };
constexpr Mode kModes[] = {Mode::Inline, Mode::Pipeline, Mode::PipelineJobs, Mode::FrameParallel};

std::unique_ptr<core::VideoDecoder> open_decoder(Mode mode) {
    auto d = mode == Mode::Inline         ? H264Decoder::open(h264_info())
             : mode == Mode::Pipeline     ? par::new_pipelined_h264(h264_info(), 0)
             : mode == Mode::PipelineJobs ? par::new_pipelined_h264(h264_info(), 2)
                                          : par::new_frame_parallel_h264(h264_info(), 4);
    EXPECT_TRUE(d);
    return std::move(*d);
}

bool same_pictures(const std::vector<core::VideoFrame>& a, const std::vector<core::VideoFrame>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].pts != b[i].pts || packed(a[i]) != packed(b[i])) return false;
    return true;
}

// Flips bits all over a stream (past its first parameter sets), the same way every run.
std::vector<uint8_t> damaged(std::vector<uint8_t> bytes, int flips) {
    uint32_t seed = 12345;
    for (int i = 0; i < flips; ++i) {
        seed = seed * 1103515245 + 12345;
        size_t pos = 64 + (seed >> 8) % (bytes.size() - 64);
        bytes[pos] ^= static_cast<uint8_t>(1 << (seed % 8));
    }
    return bytes;
}

TEST(H264Output, PocType2PicturesComeOutAtOnceAndBPicturesInOrder) {
    // p_cavlc has no B pictures (pic_order_cnt_type 2): each packet gives its picture back.
    auto d = open_decoder(Mode::Inline);
    for (const auto& p : annexb_packets(read_file(fixture("p_cavlc.264")))) {
        ASSERT_TRUE(d->send_packet(p));
        auto f = d->receive_frame();
        ASSERT_TRUE(f && *f);
        EXPECT_EQ((*f)->pts, p.pts);
    }
    // b_cabac: pts counts decode order, so output order shows as the IDR-bounded reordering
    // ffmpeg gives too; every picture comes out once.
    auto frames = decode_annexb(read_file(fixture("b_cabac.264")));
    ASSERT_EQ(frames.size(), 24u);
    std::set<int64_t> seen;
    for (const auto& f : frames) EXPECT_TRUE(seen.insert(f.pts).second);
    for (size_t i = 0; i < frames.size(); i += 8) EXPECT_EQ(frames[i].pts, static_cast<int64_t>(i)) << "IDR first";
}

TEST(H264Output, CropRangeAndMatrix) {
    auto cropped = decode_annexb(read_file(fixture("range_crop.264")));
    ASSERT_EQ(cropped.size(), 4u);
    for (const auto& f : cropped) {
        EXPECT_EQ(f.width, 90u);
        EXPECT_EQ(f.height, 60u);
        EXPECT_EQ(f.strides[0], 96u);  // the decoded picture's own rows, 6 macroblocks wide
        EXPECT_EQ(f.strides[1], 48u);
        EXPECT_EQ(f.planes[1].size(), 29u * 48u + 45u);  // up to the last row's last sample
        EXPECT_TRUE(f.full_range);
        EXPECT_EQ(f.matrix, core::ColorMatrix::Bt709) << "from the colour description";
    }
    // Without a colour description a picture below 720 rows is BT.601, limited range.
    auto plain = decode_annexb(read_file(fixture("p_cavlc.264")));
    ASSERT_FALSE(plain.empty());
    EXPECT_FALSE(plain[0].full_range);
    EXPECT_EQ(plain[0].matrix, core::ColorMatrix::Bt601);
    EXPECT_EQ(plain[0].width, 96u);
    EXPECT_EQ(plain[0].height, 64u);
    // From 720 rows on it is BT.709.
    auto tall = decode_annexb(read_file(fixture("tall.264")));
    ASSERT_EQ(tall.size(), 1u);
    EXPECT_EQ(tall[0].matrix, core::ColorMatrix::Bt709);
    EXPECT_FALSE(tall[0].full_range);
}

TEST(H264Reset, NoPictureFromBeforeAResetIsOutput) {
    auto packets = annexb_packets(read_file(fixture("b_cabac.264")));
    auto all = decode_annexb(read_file(fixture("b_cabac.264")));
    for (Mode mode : kModes) {
        for (size_t cut : {1u, 3u, 7u, 10u}) {
            auto d = open_decoder(mode);
            std::vector<core::VideoFrame> before;
            for (size_t i = 0; i < cut; ++i) {
                ASSERT_TRUE(d->send_packet(packets[i]));
                if (i % 2) take_frames(*d, before);  // leave some pictures unfetched
            }
            d->reset();
            size_t idr = cut < 8 ? 8 : 16;
            std::vector<core::Packet> rest(packets.begin() + idr, packets.end());
            auto after = decode_all(*d, rest);
            std::vector<core::VideoFrame> want;
            for (auto& f : all)
                if (f.pts >= static_cast<int64_t>(idr)) want.push_back(f);
            EXPECT_TRUE(same_pictures(after, want)) << "mode " << int(mode) << " cut " << cut;
        }
    }
}

TEST(H264Reset, LostReferencesDecodeAndTheNextIdrIsExactAgain) {
    auto packets = annexb_packets(read_file(fixture("b_cabac.264")));
    auto all = decode_annexb(read_file(fixture("b_cabac.264")));
    for (size_t lost : {1u, 2u, 4u}) {
        auto damaged_packets = packets;
        damaged_packets.erase(damaged_packets.begin() + static_cast<std::ptrdiff_t>(lost));
        auto frames = decode_all(*open_decoder(Mode::PipelineJobs), damaged_packets);
        std::vector<core::VideoFrame> got, want;
        for (auto& f : frames)
            if (f.pts >= 8) got.push_back(f);
        for (auto& f : all)
            if (f.pts >= 8) want.push_back(f);
        EXPECT_TRUE(same_pictures(got, want)) << "lost packet " << lost;
    }
}

// A NAL unit with emulation prevention, behind a 4-byte length.
std::vector<uint8_t> nal(uint8_t header, const std::vector<uint8_t>& rbsp) {
    std::vector<uint8_t> payload{header};
    int zeros = 0;
    for (uint8_t b : rbsp) {
        if (zeros >= 2 && b <= 3) {
            payload.push_back(3);
            zeros = 0;
        }
        payload.push_back(b);
        zeros = b == 0 ? zeros + 1 : 0;
    }
    std::vector<uint8_t> out(4 + payload.size());
    out[2] = static_cast<uint8_t>(payload.size() >> 8);
    out[3] = static_cast<uint8_t>(payload.size());
    std::copy(payload.begin(), payload.end(), out.begin() + 4);
    return out;
}

// Baseline SPS 0: frame_num and POC lsb of 4 bits, POC type 0, width x height macroblocks.
std::vector<uint8_t> sps(uint32_t width_mbs, uint32_t height_mbs) {
    test::BitWriter w;
    w.bits(66, 8).bits(0, 8).bits(40, 8).ue(0).ue(0).ue(0).ue(0).ue(1).bit(0);
    w.ue(width_mbs - 1).ue(height_mbs - 1).bit(1).bit(1).bit(0).bit(0);
    return nal(0x67, w.trailing().take());
}

std::vector<uint8_t> pps(uint32_t slice_groups) {
    test::BitWriter w;
    w.ue(0).ue(0).bit(0).bit(0).ue(slice_groups - 1);
    if (slice_groups > 1) {
        w.ue(0);
        for (uint32_t g = 0; g < slice_groups; ++g) w.ue(0);
    }
    w.ue(0).ue(0).bit(0).bits(0, 2).se(0).se(0).se(0).bit(0).bit(0).bit(0);
    return nal(0x68, w.trailing().take());
}

// An IDR slice header of the given slice_type, followed by a few bytes of slice data.
std::vector<uint8_t> idr_slice(uint32_t slice_type) {
    test::BitWriter w;
    w.ue(0).ue(slice_type).ue(0).bits(0, 4).ue(0).bits(0, 4).bit(0).bit(0).se(0);
    if (slice_type % 5 == 3) w.bit(0).se(0);  // SP: sp_for_switch_flag, slice_qs_delta
    if (slice_type % 5 == 4) w.se(0);          // SI: slice_qs_delta
    w.bits(0xa5a5, 16);
    return nal(0x65, w.trailing().take());
}

std::string refusal_of(const std::vector<std::vector<uint8_t>>& units) {
    auto d = H264Decoder::open(h264_info());
    core::Packet p;
    for (const auto& u : units)
        for (uint8_t b : u) p.data.push_back(b);
    auto r = (*d)->send_packet(p);
    if (r) return "accepted";
    EXPECT_EQ(r.error().kind, DecodeError::Kind::Unsupported);
    return r.error().text;
}

TEST(H264Refusals, CraftedParameterSetsAndSlices) {
    EXPECT_EQ(refusal_of({sps(2, 2), pps(1), idr_slice(7)}), "accepted");
    EXPECT_EQ(refusal_of({sps(2, 2), pps(2), idr_slice(7)}), "slice groups (FMO)");
    EXPECT_EQ(refusal_of({sps(2, 2), pps(1), idr_slice(3)}), "SP/SI slices");
    EXPECT_EQ(refusal_of({sps(2, 2), pps(1), idr_slice(4)}), "SP/SI slices");
    EXPECT_EQ(refusal_of({sps(2, 2), pps(1), nal(0x22, {0x88, 0x80})}), "data partitioning");
    EXPECT_EQ(refusal_of({sps(1025, 2)}), "picture too large");
    EXPECT_EQ(refusal_of({sps(300, 300), pps(1), idr_slice(7)}), "picture larger than the decoder's size limit");
}

TEST(H264RefusalsSlow, UnsupportedX264Formats) {
    struct Case {
        const char* name;
        const char* args;
        const char* text;
    } cases[] = {
        {"mbaff", "-pix_fmt yuv420p -x264-params interlaced=1", "interlaced video (PAFF/MBAFF)"},
        {"422", "-pix_fmt yuv422p", "chroma format other than 4:2:0"},
        {"444", "-pix_fmt yuv444p", "chroma format other than 4:2:0"},
        {"400", "-pix_fmt gray", "chroma format other than 4:2:0"},
        {"10bit", "-pix_fmt yuv420p10le", "bit depth above 8 or lossless coding"},
        {"lossless", "-pix_fmt yuv420p -qp 0", "lossless coding"},
    };
    for (const auto& c : cases) {
        fs::path file = temp_path(std::string(c.name) + ".264");
        std::string cmd = std::string("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=64x64:rate=25 -frames:v 2 -c:v libx264 ") +
                          c.args + " -f h264 '" + file.string() + "'";
        ASSERT_EQ(testkit::shell(cmd), 0) << c.name;
        auto packets = annexb_packets(read_file(file));
        fs::remove(file);
        auto d = H264Decoder::open(h264_info());
        auto r = (*d)->send_packet(packets.at(0));
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(r.error().text, c.text) << c.name;
    }
}

// Each picture packed as it comes out, and then let go, so that its planes return to the
// decoder for reuse, as a player lets them go.
std::vector<std::vector<uint8_t>> decode_packed(core::VideoDecoder& d, const std::vector<core::Packet>& packets) {
    std::vector<std::vector<uint8_t>> out;
    auto take = [&] {
        for (auto f = d.receive_frame(); f && *f; f = d.receive_frame()) out.push_back(packed(**f));
    };
    for (const auto& p : packets) {
        EXPECT_TRUE(d.send_packet(p));
        take();
    }
    EXPECT_TRUE(d.drain());
    take();
    return out;
}

// Every mode decodes alike, also with damage and with row and plane jobs on a worker pool.
// The frame-parallel form reuses planes in an order that changes from run to run, so with
// damage it runs a few times: a macroblock that cannot be predicted must not show an earlier
// picture's samples.
TEST(H264Pipeline, ModesDecodeAlikeWithRowJobs) {
    ASSERT_TRUE(core::par::install_executor(std::make_unique<par::WorkerPool>(4)));
    fs::path file = temp_path("rows.264");
    ASSERT_TRUE(make_x264(file, "640x480", 8, "bframes=3:b-pyramid=normal:ref=3:slices=2"));
    expect_matches_ffmpeg(file);  // 1,200 macroblocks on 4 threads: 8 row jobs of 4 rows
    auto stream = read_file(file);
    // More pictures than the form keeps planes for, so that its planes come back in use.
    ASSERT_TRUE(make_x264(file, "320x240", 48, "bframes=3:b-pyramid=normal:ref=3:slices=2"));
    auto longer = read_file(file);
    fs::remove(file);
    for (auto [bytes, clean] : {std::pair{stream, true}, {damaged(stream, 30), false},
                                {read_file(fixture("b_cabac.264")), true}, {damaged(read_file(fixture("b_cabac.264")), 20), false},
                                {damaged(longer, 14), false}}) {
        auto packets = annexb_packets(bytes);
        auto want = decode_all(*open_decoder(Mode::Inline), packets);
        EXPECT_FALSE(want.empty());
        for (Mode mode : {Mode::Pipeline, Mode::PipelineJobs})
            EXPECT_TRUE(same_pictures(decode_all(*open_decoder(mode), packets), want)) << int(mode);
        std::vector<std::vector<uint8_t>> want_packed;
        for (const auto& f : want) want_packed.push_back(packed(f));
        for (int run = 0; run < (clean ? 1 : 4); ++run)
            EXPECT_TRUE(decode_packed(*open_decoder(Mode::FrameParallel), packets) == want_packed) << run;
    }
}

TEST(H264Pipeline, DestroyingOrResettingABusyDecoderEndsEveryThread) {
    const size_t before = par::testing::live_workers();
    auto packets = annexb_packets(read_file(fixture("b_cabac.264")));
    auto all = decode_annexb(read_file(fixture("b_cabac.264")));
    for (size_t sent : {1u, 5u, 13u, 24u}) {
        for (auto [mode, reset_first] : {std::pair{Mode::PipelineJobs, false}, {Mode::PipelineJobs, true},
                                         {Mode::FrameParallel, false}, {Mode::FrameParallel, true}}) {
            auto d = open_decoder(mode);
            EXPECT_GT(par::testing::live_workers(), before);
            for (size_t i = 0; i < sent; ++i) ASSERT_TRUE(d->send_packet(packets[i]));
            if (reset_first) {
                d->reset();  // while its jobs and stage are still busy
                std::vector<core::Packet> rest(packets.begin() + 16, packets.end());
                auto frames = decode_all(*d, rest);
                EXPECT_EQ(frames.size(), 8u);
                for (size_t i = 0; i < frames.size(); ++i) EXPECT_EQ(packed(frames[i]), packed(all[16 + i])) << i;
            }
            d.reset();
            EXPECT_TRUE(par::testing::workers_reach(before))
                << "after " << sent << " packets";
        }
    }
}

TEST(H264Pipeline, RowsPerJob) {
    struct Case {
        uint64_t w, h, threads, rows;
    } cases[] = {
        {80, 45, 4, 6},   // 1280x720: 8 jobs, the last of 3 rows
        {80, 45, 1, 45},  // one thread: one job
        {40, 22, 8, 22},  // 880 macroblocks: always one job
        {32, 32, 2, 8},   // exactly 1,024 macroblocks
        {120, 68, 8, 5},  // 1920x1088
        {256, 4, 8, 2},   // at least 2 rows per job
    };
    for (const auto& c : cases) EXPECT_EQ(rows_per_job(c.w, c.h, c.threads), c.rows) << c.w << "x" << c.h;
}

// A slice-data job destroyed without running ends the waits on both of its slots.
TEST(H264Pipeline, ADroppedSliceJobEndsEveryWaitOnIt) {
    SliceDataJob job;
    job.hand_over = std::make_shared<HandOverSlot>();
    job.motion_slot = std::make_shared<MotionSlot>();
    job.reset_generation = std::make_shared<std::atomic<uint64_t>>(0);
    auto hand_over = job.hand_over;
    auto motion = job.motion_slot;
    auto boxed = std::make_unique<std::move_only_function<void()>>(slice::slice_data_job(std::move(job)));

    ReconStage stage;
    std::deque<FinishedPicture> finished;
    std::shared_ptr<const MotionField> field = std::make_shared<const MotionField>(1, 1);
    msg::Reconstruct reconstruct;
    reconstruct.slot = hand_over;
    std::thread stage_thread([&] { stage.process(std::move(reconstruct), finished); });
    std::thread motion_thread([&] { field = motion->wait_peek(); });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    boxed.reset();
    stage_thread.join();
    motion_thread.join();
    EXPECT_TRUE(stage.pictures().empty());
    EXPECT_EQ(field, nullptr);
    stage.process(msg::Output{0, 0, 16, 16, 0, 0, 0, 2, false}, finished);
    EXPECT_TRUE(finished.empty());
}

// Runs each job at once except the listed ones, which it destroys unrun.
class DroppingJobs final : public JobExecutor {
public:
    explicit DroppingJobs(std::set<int> drop) : drop_(std::move(drop)) {}
    void submit(std::move_only_function<void()> job) override {
        if (!drop_.contains(count_++)) job();
    }

private:
    std::set<int> drop_;
    int count_ = 0;
};

class InlinePictures final : public PictureExecutor {
public:
    void submit(ReconMessage message) override { stage_.process(std::move(message), done_); }
    void collect(std::deque<FinishedPicture>& out) override {
        for (; !done_.empty(); done_.pop_front()) out.push_back(std::move(done_.front()));
    }
    uint64_t pending() const override { return 0; }
    void wait_idle() override {}

private:
    ReconStage stage_;
    std::deque<FinishedPicture> done_;
};

TEST(H264Pipeline, PicturesOfDroppedJobsAreNotOutput) {
    // Packet 1 is the first P picture: the B pictures that use its motion for direct
    // prediction find it abandoned and are concealed instead of waiting.
    auto d = H264Decoder::open(h264_info(), std::make_unique<InlinePictures>(), std::make_unique<DroppingJobs>(std::set{1, 9}));
    ASSERT_TRUE(d);
    auto frames = decode_all(**d, annexb_packets(read_file(fixture("b_cabac.264"))));
    EXPECT_EQ(frames.size(), 22u);
    for (const auto& f : frames) EXPECT_TRUE(f.pts != 1 && f.pts != 9);
}

}  // namespace
}  // namespace kwz::h264
