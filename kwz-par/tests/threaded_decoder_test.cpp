/*
 * Drives a decoder that lives on a thread of its own, with a scripted fake inside it. The test
 * side queues packets, drains and resets, while the fake logs the calls that reach it. Holding
 * back the factory or one send keeps that thread busy, so the test can queue more work behind it
 * and then let go. Waiting for in_flight() to reach 0 comes before the results are checked, as
 * sends return before their packets are decoded.
 */
#include <gtest/gtest.h>

#include <mutex>
#include <set>

#include "kwz-par/src/threaded_decoder.h"
#include "kwz-par/tests/threads.h"

namespace kwz::par {
namespace {

using core::DecodeError;
using testing::eventually;

// What the test sets up for the inner decoder and what it saw; shared with the decoder thread.
struct Script {
    std::mutex lock;
    std::vector<std::string> log;
    std::thread::id destroyed_on;
    // Read by the decoder thread without the lock, so a test fills it before it starts the
    // decoder. The switches below are atomic because tests change them while that thread runs.
    std::set<int64_t> failing;                // sends of these pts fail
    std::atomic<bool> hold_output{false};     // pictures wait for the drain
    std::atomic<int64_t> block_pts{-1};       // this send waits for release
    std::atomic<bool> released{false};
    void note(std::string event) {
        std::lock_guard guard(lock);
        log.push_back(std::move(event));
    }
    std::vector<std::string> events() {
        std::lock_guard guard(lock);
        return log;
    }
};

struct FakeInner : core::VideoDecoder {
    std::shared_ptr<Script> script;
    std::deque<core::VideoFrame> ready, held;
    explicit FakeInner(std::shared_ptr<Script> s) : script(std::move(s)) {}
    ~FakeInner() override {
        std::lock_guard guard(script->lock);
        script->destroyed_on = std::this_thread::get_id();
    }
    std::expected<void, DecodeError> send_packet(const core::Packet& p) override {
        // Logged before the block and the failure check, so a test can tell from the log that the
        // thread is now inside this send.
        script->note("send " + std::to_string(p.pts));
        if (p.pts == script->block_pts)
            while (!script->released) std::this_thread::sleep_for(std::chrono::microseconds(200));
        if (script->failing.contains(p.pts)) {
            // The pts picks the kind of error: an odd one is a refusal (1 gives unsupported
            // "profile 1"), an even one is damage (2 gives invalid "bad 2").
            if (p.pts % 2) return std::unexpected(DecodeError::unsupported("profile " + std::to_string(p.pts)));
            return std::unexpected(DecodeError::invalid("bad " + std::to_string(p.pts)));
        }
        core::VideoFrame f;
        f.pts = p.pts;
        (script->hold_output ? held : ready).push_back(std::move(f));
        return {};
    }
    std::expected<std::optional<core::VideoFrame>, DecodeError> receive_frame() override {
        if (ready.empty()) return std::nullopt;
        auto f = std::move(ready.front());
        ready.pop_front();
        return f;
    }
    void reset() override {
        script->note("reset");
        ready.clear();
        held.clear();
    }
    std::expected<void, DecodeError> drain() override {
        script->note("drain");
        for (auto& f : held) ready.push_back(std::move(f));
        held.clear();
        return {};
    }
};

struct ThreadedDecoderTest : ::testing::Test {
    std::shared_ptr<Script> script = std::make_shared<Script>();
    std::atomic<bool> factory_go{true};
    std::optional<DecodeError> factory_error;

    std::unique_ptr<ThreadedDecoder> start() {
        // The factory runs on the decoder thread, so start() returns even while factory_go is
        // false. It uses the fixture through this, which outlives the decoder held in the test
        // body.
        return spawn_decoder_thread([this]() -> core::VideoDecoderResult {
            while (!factory_go) std::this_thread::sleep_for(std::chrono::microseconds(200));
            if (factory_error) return std::unexpected(*factory_error);
            return std::make_unique<FakeInner>(script);
        });
    }
    static core::Packet packet(int64_t pts) {
        core::Packet p;
        p.pts = pts;
        p.data.assign(8, static_cast<uint8_t>(pts));
        return p;
    }
    static bool idle(const ThreadedDecoder& d) {
        return eventually([&] { return d.in_flight() == 0; });
    }
    static std::vector<int64_t> frames(ThreadedDecoder& d) {
        std::vector<int64_t> pts;
        while (auto f = d.receive_frame().value()) pts.push_back(f->pts);
        return pts;
    }
};

TEST_F(ThreadedDecoderTest, DecodesPacketsQueuedBeforeTheFactoryFinished) {
    factory_go = false;
    auto decoder = start();
    for (int64_t i = 0; i < 5; ++i) ASSERT_TRUE(decoder->send_packet(packet(i)));
    // Packets count as in flight from the moment they are queued, before there is an inner decoder
    // to take them.
    EXPECT_EQ(decoder->in_flight(), 5u);
    EXPECT_EQ(frames(*decoder), std::vector<int64_t>{});  // nothing yet, and no waiting
    factory_go = true;
    ASSERT_TRUE(idle(*decoder));
    EXPECT_EQ(frames(*decoder), (std::vector<int64_t>{0, 1, 2, 3, 4}));
    EXPECT_EQ(script->events(), (std::vector<std::string>{"send 0", "send 1", "send 2", "send 3", "send 4"}));
}

TEST_F(ThreadedDecoderTest, AFailedFactoryRefusesEverySendAfterIt) {
    factory_go = false;
    factory_error = DecodeError::unsupported("video codec `xyz`");
    auto decoder = start();
    ASSERT_TRUE(decoder->send_packet(packet(0)));
    ASSERT_TRUE(decoder->send_packet(packet(1)));
    factory_go = true;
    // The two packets accepted before the failure was known must be let go of too, or the count
    // would never reach 0.
    ASSERT_TRUE(idle(*decoder));
    // Asked twice because this error stays, unlike an error from the inner decoder, which is given
    // once. Its kind is kept, and the text gains the "unsupported: " prefix.
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(decoder->send_packet(packet(2)).error(), DecodeError::unsupported("unsupported: video codec `xyz`"));
    EXPECT_EQ(decoder->in_flight(), 0u);
}

TEST_F(ThreadedDecoderTest, ResetDropsEveryPictureOfTheOldGeneration) {
    script->block_pts = 1;
    auto decoder = start();
    for (int64_t i = 0; i < 3; ++i) ASSERT_TRUE(decoder->send_packet(packet(i)));
    ASSERT_TRUE(eventually([&] { return script->events().size() == 2; }));  // busy with packet 1
    // At this point packet 0 is decoded, packet 1 is inside the inner decoder and packet 2 is
    // queued. None may show up later: 2 is never sent, and the pictures of 0 and 1 are dropped
    // even though 1 finishes after the reset.
    decoder->reset();
    ASSERT_TRUE(decoder->send_packet(packet(10)));
    script->released = true;
    ASSERT_TRUE(idle(*decoder));
    EXPECT_EQ(frames(*decoder), std::vector<int64_t>{10});
    EXPECT_EQ(script->events(), (std::vector<std::string>{"send 0", "send 1", "reset", "send 10"}));
}

TEST_F(ThreadedDecoderTest, ADrainOvertakenByAResetDoesNotDrain) {
    script->block_pts = 0;
    auto decoder = start();
    ASSERT_TRUE(decoder->send_packet(packet(0)));
    ASSERT_TRUE(eventually([&] { return script->events().size() == 1; }));  // busy with packet 0
    // Returns while the thread is still stuck in packet 0, so the drain is only a request, and the
    // reset can cancel it before the inner decoder sees it.
    ASSERT_TRUE(decoder->drain());
    decoder->reset();
    script->released = true;
    ASSERT_TRUE(idle(*decoder));
    EXPECT_EQ(script->events(), (std::vector<std::string>{"send 0", "reset"}));
}

TEST_F(ThreadedDecoderTest, AfterADrainEveryHeldPictureIsThereOnceIdle) {
    script->hold_output = true;
    auto decoder = start();
    for (int64_t i = 0; i < 3; ++i) ASSERT_TRUE(decoder->send_packet(packet(i)));
    ASSERT_TRUE(decoder->drain());
    // Idle has to cover the drain as well as the sends. If the count reached 0 after the third
    // send, frames() could run before the held pictures were moved.
    ASSERT_TRUE(idle(*decoder));
    EXPECT_EQ(frames(*decoder), (std::vector<int64_t>{0, 1, 2}));
    EXPECT_FALSE(decoder->receive_frame().value());
}

TEST_F(ThreadedDecoderTest, InnerErrorsComeBackOnceOnALaterSend) {
    script->failing = {1, 2, 5};
    factory_go = false;  // all three queued before any of them fails
    auto decoder = start();
    for (int64_t i = 0; i < 3; ++i) ASSERT_TRUE(decoder->send_packet(packet(i)));
    factory_go = true;
    ASSERT_TRUE(idle(*decoder));
    // Only the first of two errors, of its own kind: a refusal stays a refusal.
    EXPECT_EQ(decoder->send_packet(packet(3)).error(), DecodeError::unsupported("profile 1"));
    ASSERT_TRUE(idle(*decoder));
    // Succeeds because "bad 2" was not kept behind "profile 1": one error is stored at a time, and
    // giving it out clears it.
    EXPECT_TRUE(decoder->send_packet(packet(4)));
    // A reset forgets a stored error, so it cannot fail the first send after a seek.
    script->block_pts = 5;  // so that its error cannot come back from its own send
    ASSERT_TRUE(decoder->send_packet(packet(5)));
    script->released = true;
    ASSERT_TRUE(idle(*decoder));
    // The error of packet 5 is stored by now, since the thread is idle. Without the reset, the
    // next send would return it.
    decoder->reset();
    EXPECT_TRUE(decoder->send_packet(packet(6)));
}

TEST_F(ThreadedDecoderTest, ARefusalWithNoSendAfterItComesBackFromReceiveFrame) {
    // Packet 2 gives damage and packet 3 a refusal, so the later error must win here. In the test
    // before, the refusal came first and the later damage did not replace it.
    script->failing = {2, 3};
    factory_go = false;  // all three decoded before any send could take an error
    auto decoder = start();
    for (int64_t pts : {0, 2, 3}) ASSERT_TRUE(decoder->send_packet(packet(pts)));
    ASSERT_TRUE(decoder->drain());
    factory_go = true;
    ASSERT_TRUE(idle(*decoder));
    // The refusal takes the place of the damage before it, and arrives once the pictures
    // before it are taken, once.
    EXPECT_EQ(decoder->receive_frame().value()->pts, 0);
    EXPECT_EQ(decoder->receive_frame().error(), DecodeError::unsupported("profile 3"));
    EXPECT_FALSE(decoder->receive_frame().value());
    // The refusal was used up by receive_frame, so it must not fail this send as well.
    EXPECT_TRUE(decoder->send_packet(packet(4)));
}

TEST_F(ThreadedDecoderTest, DestroyingItEndsTheThreadAfterItsCurrentItem) {
    const size_t before = testing::live_workers();
    script->block_pts = 0;
    auto decoder = start();
    ASSERT_TRUE(decoder->send_packet(packet(0)));
    ASSERT_TRUE(decoder->send_packet(packet(1)));
    // Packet 0 has to be under way before the teardown, as a queued packet would be dropped and
    // the log would stay empty.
    ASSERT_TRUE(eventually([&] { return script->events().size() == 1; }));
    EXPECT_TRUE(testing::workers_reach(before + 1));
    // Released only once the teardown has begun, so packet 1 can never start.
    std::thread destroyer = testing::start_teardown([&] { decoder.reset(); });
    script->released = true;
    destroyer.join();
    EXPECT_TRUE(testing::workers_reach(before));
    EXPECT_EQ(script->events(), std::vector<std::string>{"send 0"});
    // A default id would mean that the inner decoder was never destroyed. The lock is not needed
    // here, because the decoder is gone once the destroyer has been joined.
    EXPECT_NE(script->destroyed_on, std::thread::id{});
    EXPECT_NE(script->destroyed_on, std::this_thread::get_id());
}

}  // namespace
}  // namespace kwz::par
