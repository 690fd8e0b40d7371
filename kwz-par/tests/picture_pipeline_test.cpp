/*
 * Runs a picture pipeline with a fake stage that logs what became of each message. A message is
 * either carried out by the stage, which notes "process" and hands out the id if it is a picture,
 * or destroyed early, which its probe notes as "dropped". Slots join the pipeline to a job pool: a
 * job fills the slot that the stage waits for. The last test puts both behind a decoder thread and
 * checks that every worker ends with the decoder.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>

#include "kwz-codec-h264/src/decoder/picture.h"
#include "kwz-par/src/job_pool.h"
#include "kwz-par/src/picture_pipeline.h"
#include "kwz-par/src/threaded_decoder.h"
#include "kwz-par/tests/threads.h"

namespace kwz::par {
namespace {

using testing::eventually;
using testing::live_workers;
using testing::workers_reach;
using testing::start_teardown;

struct Events {
    std::mutex lock;
    std::vector<std::string> list;
    void note(std::string e) {
        std::lock_guard guard(lock);
        list.push_back(std::move(e));
    }
    // For tests where the order of the events is not the point: sorting puts each "dropped" before
    // each "process", whichever came first.
    std::vector<std::string> sorted() {
        std::lock_guard guard(lock);
        auto copy = list;
        std::sort(copy.begin(), copy.end());
        return copy;
    }
};

// A hand-over cell like a decoder's picture slot: filled once by a job, or marked abandoned
// when that job is destroyed unrun, so that whoever waits on it stops waiting.
struct Slot {
    enum State : int { Empty, Filled, Abandoned };
    std::atomic<int> state{Empty};
    // Not atomic itself: it is written before the release store of Filled and read only after an
    // acquire load has seen Filled.
    int value = 0;

    // Waits as the decoder's stage does: spins, then parks through the wait hook.
    std::optional<int> wait() {
        // The filler only stores the state and wakes nobody, so the state is looked at again after
        // every step. The count of looks starts at 1 and goes to wait_step.
        for (uint32_t look = 1;; ++look) {
            const int s = state.load(std::memory_order_acquire);
            if (s != Empty) return s == Filled ? std::optional(value) : std::nullopt;
            h264::wait_step(look);
        }
    }
};

// The job's side of a slot: filling it, or abandoning it when destroyed first.
struct SlotFiller {
    std::shared_ptr<Slot> slot;
    explicit SlotFiller(std::shared_ptr<Slot> s) : slot(std::move(s)) {}
    SlotFiller(SlotFiller&&) = default;
    // May be called once, on a filler that still holds its slot. Letting go of the slot afterwards
    // keeps the destructor from overwriting Filled with Abandoned; a moved-from filler is silent
    // for the same reason.
    void fill(int v) {
        slot->value = v;
        slot->state.store(Slot::Filled, std::memory_order_release);
        slot.reset();
    }
    ~SlotFiller() {
        if (slot) slot->state.store(Slot::Abandoned, std::memory_order_release);
    }
};

// Notes "dropped <id>" when its message is destroyed without having been carried out.
struct Probe {
    Events* events;
    int id;
    bool done = false;
    ~Probe() {
        if (!done) events->note("dropped " + std::to_string(id));
    }
};

struct FakeMessage {
    int id;
    bool picture;
    // Held by pointer so that moving a message moves the ownership and not the probe. A moved-from
    // message has none, and one message therefore leaves one note.
    std::unique_ptr<Probe> probe;
    std::function<void()> work;    // runs inside the stage
    std::shared_ptr<Slot> slot;  // the stage waits for it
};

struct FakeStage {
    using Message = FakeMessage;
    using Finished = int;
    static bool is_picture(const Message& m) { return m.picture; }
    // Runs the work first, then waits for the slot, so a blocking message holds up everything
    // queued behind it. An abandoned slot only changes the note: the message still counts as
    // carried out, and a picture is still handed out.
    void process(Message&& m, std::deque<int>& out) {
        if (m.work) m.work();
        std::string note = "process " + std::to_string(m.id);
        if (m.slot && !m.slot->wait()) note += " abandoned";
        m.probe->done = true;
        m.probe->events->note(note);
        if (m.picture) out.push_back(m.id);
    }
};

using Pipeline = PicturePipeline<FakeStage>;

struct PicturePipelineTest : ::testing::Test {
    Events events;
    std::atomic<bool> gate{false}, blocked{false};

    // A blocking message sets blocked once the stage has reached it and then holds the worker
    // until gate opens. The work points into the fixture, which outlives the pipelines because
    // they are locals of the test body.
    FakeMessage message(int id, bool picture, bool blocks = false, std::shared_ptr<Slot> slot = nullptr) {
        FakeMessage m{id, picture, std::make_unique<Probe>(&events, id), nullptr, std::move(slot)};
        if (blocks) m.work = [this] {
            blocked = true;
            while (!gate) std::this_thread::sleep_for(std::chrono::microseconds(200));
        };
        return m;
    }
};

TEST_F(PicturePipelineTest, CarriesOutMessagesInOrderAndHandsEachPictureOutOnce) {
    Pipeline pipeline;
    pipeline.wait_idle();  // nothing pending: returns at once
    // Four of these are pictures (0, 2, 4 and 6) and nothing is collected in between, so finished
    // pictures waiting to be collected must not count towards the limit, or the submit of 6 would
    // never return.
    for (int i = 0; i < 8; ++i) pipeline.submit(message(i, i % 2 == 0));
    pipeline.wait_idle();
    EXPECT_EQ(pipeline.pending(), 0u);
    // The -1 shows that collect appends to what is there. The second collect adds nothing, so the
    // size stays at 1 + 4 = 5.
    std::deque<int> out{-1};
    pipeline.collect(out);
    EXPECT_EQ(out, (std::deque<int>{-1, 0, 2, 4, 6}));
    pipeline.collect(out);
    EXPECT_EQ(out.size(), 5u);
    std::lock_guard guard(events.lock);
    EXPECT_EQ(events.list, (std::vector<std::string>{"process 0", "process 1", "process 2", "process 3", "process 4",
                                                     "process 5", "process 6", "process 7"}));
}

TEST_F(PicturePipelineTest, AFourthPictureWaitsButOtherMessagesDoNot) {
    Pipeline pipeline;
    pipeline.submit(message(0, true, true));
    pipeline.submit(message(1, true));
    pipeline.submit(message(2, true));
    pipeline.submit(message(3, false));  // not a picture: queued at once
    // Counts the message being carried out as well as the queued ones, pictures or not: three
    // pictures and message 3.
    EXPECT_EQ(pipeline.pending(), 4u);
    std::atomic<bool> returned{false};
    std::thread fourth([&] {
        pipeline.submit(message(4, true));
        returned = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(returned);
    gate = true;
    fourth.join();
    pipeline.wait_idle();
    std::deque<int> out;
    pipeline.collect(out);
    EXPECT_EQ(out, (std::deque<int>{0, 1, 2, 4}));
}

TEST_F(PicturePipelineTest, DestroyingItCarriesOutNoQueuedMessage) {
    const size_t before = live_workers();
    auto pipeline = std::make_unique<Pipeline>();
    EXPECT_TRUE(workers_reach(before + 1));
    pipeline->submit(message(0, true, true));
    pipeline->submit(message(1, true));
    pipeline->submit(message(2, false));
    // Message 0 must be inside the stage before the teardown starts, or it could be dropped as
    // well. The gate opens only after the stop is set, so the worker cannot go on to message 1.
    ASSERT_TRUE(eventually([&] { return blocked.load(); }));
    std::thread destroyer = start_teardown([&] { pipeline.reset(); });
    gate = true;
    destroyer.join();
    EXPECT_EQ(events.sorted(), (std::vector<std::string>{"dropped 1", "dropped 2", "process 0"}));
    EXPECT_TRUE(workers_reach(before));
}

TEST_F(PicturePipelineTest, ASlotWhoseJobIsDroppedEndsTheWaitOnIt) {
    Pipeline pipeline;
    auto jobs = std::make_unique<JobPool>(1);
    jobs->submit([this] {
        while (!gate) std::this_thread::sleep_for(std::chrono::microseconds(200));
    });
    auto slot = std::make_shared<Slot>();
    jobs->submit([filler = SlotFiller(slot)]() mutable { filler.fill(42); });
    pipeline.submit(message(0, true, false, slot));
    // The single worker is held by the gate, so the filling job is still queued when the stop is
    // set. Destroying it abandons the slot, which frees the pipeline's worker; without that,
    // wait_idle below would hang.
    std::thread destroyer = start_teardown([&] { jobs.reset(); });
    gate = true;
    destroyer.join();
    pipeline.wait_idle();
    EXPECT_EQ(events.sorted(), std::vector<std::string>{"process 0 abandoned"});
}

// A decoder split like the pipelined H.264 one: a job fills each picture's slot, the
// picture worker waits for it and hands the picture out.
struct FakePipelinedDecoder : core::VideoDecoder {
    Events* events;
    // Declared before jobs and so destroyed after it. Jobs that never ran have then abandoned
    // their slots, and the picture worker is not left waiting for a slot nobody will fill.
    std::unique_ptr<Pipeline> pictures = std::make_unique<Pipeline>();
    std::unique_ptr<JobPool> jobs = std::make_unique<JobPool>(2);  // destroyed first
    std::deque<int> finished;
    explicit FakePipelinedDecoder(Events* e) : events(e) {}

    std::expected<void, core::DecodeError> send_packet(const core::Packet& p) override {
        auto slot = std::make_shared<Slot>();
        const int id = static_cast<int>(p.pts);
        // The job goes in before the picture, so the stage never waits on a slot without a job
        // behind it. Two workers may fill slots out of order, but the stage takes them one by one,
        // which keeps the pictures in sending order.
        jobs->submit([filler = SlotFiller(slot), id]() mutable {
            std::this_thread::sleep_for(std::chrono::microseconds(300));
            filler.fill(id);
        });
        pictures->submit(FakeMessage{id, true, std::make_unique<Probe>(events, id), nullptr, slot});
        return {};
    }
    std::expected<std::optional<core::VideoFrame>, core::DecodeError> receive_frame() override {
        pictures->collect(finished);
        if (finished.empty()) return std::nullopt;
        core::VideoFrame f;
        f.pts = finished.front();
        finished.pop_front();
        return f;
    }
    void reset() override {}
    std::expected<void, core::DecodeError> drain() override {
        pictures->wait_idle();
        return {};
    }
    uint64_t in_flight() const override { return pictures->pending(); }
};

TEST_F(PicturePipelineTest, EveryThreadOfAPipelinedDecoderEndsWithIt) {
    const size_t before = live_workers();
    auto decoder = spawn_decoder_thread([this]() -> core::VideoDecoderResult {
        return std::make_unique<FakePipelinedDecoder>(&events);
    });
    core::Packet p;
    for (p.pts = 0; p.pts < 30; ++p.pts) ASSERT_TRUE(decoder->send_packet(p));
    ASSERT_TRUE(decoder->drain());
    ASSERT_TRUE(eventually([&] { return decoder->in_flight() == 0; }));
    EXPECT_TRUE(workers_reach(before + 4));  // decoder thread, picture worker, two job workers
    std::vector<int64_t> pts;
    while (auto f = decoder->receive_frame().value()) pts.push_back(f->pts);
    ASSERT_EQ(pts.size(), 30u);
    for (int64_t i = 0; i < 30; ++i) EXPECT_EQ(pts[i], i);
    for (p.pts = 30; p.pts < 40; ++p.pts) ASSERT_TRUE(decoder->send_packet(p));
    // This resets the unique_ptr and so destroys the decoder; it is not the decoder's own reset().
    // Packets may still be queued, in a job or waiting on a slot, and all four threads must end
    // regardless.
    decoder.reset();  // in the middle of decoding
    EXPECT_TRUE(workers_reach(before));
}

}  // namespace
}  // namespace kwz::par
