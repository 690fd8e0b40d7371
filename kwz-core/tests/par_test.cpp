/*
 * Checks how a buffer is cut into bands and when index loops run inline or go through a parallel
 * executor. bands_of turns the callbacks into plain records of index, offset and length, so a cut
 * can be compared as data. RecordingExecutor notes the count of the loops it is handed, and an
 * empty list shows that the serial path was taken. The install test needs to make the first
 * install in the process, because a later one is refused.
 */
#include <gtest/gtest.h>

#include <numeric>

#include "kwz-core/src/par.h"
#include "kwz-core/tests/frames.h"

namespace kwz::core {
namespace {

using testing::RecordingExecutor;

struct Band {
    uint64_t index, offset, length;
    friend bool operator==(const Band&, const Band&) = default;
};

std::vector<Band> bands_of(uint64_t length, uint64_t band_size, ParallelExecutor* executor) {
    std::vector<uint8_t> buffer(length);
    std::vector<Band> seen;
    par::split_bands(buffer, band_size, [&](uint64_t i, std::span<uint8_t> band) {
        // The offset comes from the band's address, so it shows where the band really lies in the
        // buffer. Nothing locks `seen`, so the executor passed in must run its jobs one at a time.
        seen.push_back({i, static_cast<uint64_t>(band.data() - buffer.data()), band.size()});
    }, executor);
    return seen;
}

TEST(SplitBands, CutsTheBufferInOrderWithoutAParallelExecutor) {
    const struct {
        uint64_t length, band;
        std::vector<Band> bands;
    } cases[] = {
        {10, 4, {{0, 0, 4}, {1, 4, 4}, {2, 8, 2}}},
        {3, 0, {{0, 0, 1}, {1, 1, 1}, {2, 2, 1}}},  // band size 0 acts as 1
        {4, 4, {{0, 0, 4}}},
        {0, 4, {}},
    };
    // One thread counts as no parallelism: the bands match the null case and no loop is handed
    // over.
    RecordingExecutor single(1);
    for (const auto& c : cases) {
        EXPECT_EQ(bands_of(c.length, c.band, nullptr), c.bands) << c.length << "/" << c.band;
        EXPECT_EQ(bands_of(c.length, c.band, &single), c.bands) << c.length << "/" << c.band;
    }
    EXPECT_TRUE(single.loops.empty());
}

TEST(SplitBands, GoesThroughTheExecutorAndRunsEachBandOnce) {
    RecordingExecutor four(4);
    EXPECT_EQ(bands_of(4, 4, &four).size(), 1u);  // one band: serial
    EXPECT_TRUE(four.loops.empty());

    auto seen = bands_of(10, 4, &four);
    EXPECT_EQ(four.loops, std::vector<uint64_t>{3});
    // An executor may run the bands in any order, so sort them before comparing.
    std::sort(seen.begin(), seen.end(), [](const Band& a, const Band& b) { return a.index < b.index; });
    EXPECT_EQ(seen, (std::vector<Band>{{0, 0, 4}, {1, 4, 4}, {2, 8, 2}}));

    // An executor that hands out every index twice still runs each band once.
    struct Twice : RecordingExecutor {
        Twice() : RecordingExecutor(2) {}
        void par_for(uint64_t count, const IndexJob& job) override {
            for (int pass = 0; pass < 2; ++pass) RecordingExecutor::par_for(count, job);
        }
    } twice;
    // 9 bytes in bands of 2 make 5 bands, the last of 1 byte; running both passes would record 10.
    EXPECT_EQ(bands_of(9, 2, &twice).size(), 5u);
}

TEST(ForEach, UsesTheExecutorOnlyForTwoOrMoreIndices) {
    RecordingExecutor four(4), one(1);
    std::vector<uint64_t> order;
    auto record = [&](uint64_t i) { order.push_back(i); };
    par::for_each(0, record, &four);
    par::for_each(1, record, &four);
    par::for_each(3, record, &one);
    EXPECT_TRUE(four.loops.empty());
    EXPECT_EQ(order, (std::vector<uint64_t>{0, 0, 1, 2}));
    par::for_each(5, record, &four);
    EXPECT_EQ(four.loops, std::vector<uint64_t>{5});
}

TEST(InstallExecutor, FirstInstallWins) {
    auto first = std::make_unique<RecordingExecutor>(1);
    // Take the address before the move, which leaves `first` empty.
    ParallelExecutor* kept = first.get();
    EXPECT_TRUE(par::install_executor(std::move(first)));
    EXPECT_FALSE(par::install_executor(std::make_unique<RecordingExecutor>(3)));
    EXPECT_EQ(par::installed_executor(), kept);
    EXPECT_EQ(par::installed_executor()->threads(), 1u);
}

}  // namespace
}  // namespace kwz::core
