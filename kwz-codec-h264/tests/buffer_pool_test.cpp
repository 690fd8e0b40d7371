// Reused per-picture arrays come back as fresh ones would be, and outliving the pool is safe.
#include <gtest/gtest.h>

#include <algorithm>

#include "kwz-codec-h264/src/decoder/buffer_pool.h"

namespace kwz::h264 {
namespace {

bool motionless(const MotionField& f) {
    for (int l = 0; l < 2; ++l) {
        if (!std::ranges::all_of(f.mv[l], [](MotionVector v) { return v == MotionVector{}; })) return false;
        if (!std::ranges::all_of(f.ref_idx[l], [](int8_t r) { return r == -1; })) return false;
        if (!std::ranges::all_of(f.ref_pic[l], [](int32_t r) { return r == -1; })) return false;
    }
    return true;
}

// A reused field keeps what its last picture left (slice data writes or clears every block);
// one of another size is new and motionless.
TEST(H264BufferPool, AMotionFieldIsReusedOnlyAtItsSize) {
    auto pool = std::make_shared<BufferPool>();
    const MotionField* first;
    {
        auto field = pool->motion_field(3, 2);
        EXPECT_TRUE(motionless(*field));
        first = field.get();
        field->mv[1][5] = {7, -3};
    }
    auto again = pool->motion_field(3, 2);
    EXPECT_EQ(again.get(), first);
    again.reset();
    auto other = pool->motion_field(4, 2);
    EXPECT_EQ(other->mv[0].size(), 4u * 2 * 16);
    EXPECT_EQ(other->ref_idx[1].size(), 4u * 2 * 4);
    EXPECT_TRUE(motionless(*other));
}

TEST(H264BufferPool, AReusedPictureHasItsCountOfRecordsAndEmptyArrays) {
    auto pool = std::make_shared<BufferPool>();
    {
        auto picture = pool->parsed_picture(6);
        picture->coeffs.resize(500);
        picture->pcm.resize(384);
        picture->slices.emplace_back();
    }
    auto picture = pool->parsed_picture(4);
    ASSERT_EQ(picture->mbs.size(), 4u);
    EXPECT_GE(picture->coeffs.capacity(), 500u);  // the room is what is reused
    EXPECT_TRUE(picture->coeffs.empty());
    EXPECT_TRUE(picture->pcm.empty());
    EXPECT_TRUE(picture->slices.empty());
}

TEST(H264BufferPool, ArraysMayOutliveThePool) {
    auto pool = std::make_shared<BufferPool>();
    auto field = pool->motion_field(2, 2);
    auto picture = pool->parsed_picture(4);
    pool.reset();
    field.reset();    // the pool is gone: freed
    picture.reset();  // holds the pool until now
}

TEST(H264PlanePool, ASetComesBackOnlyWhenItsLastHolderDropsIt) {
    auto pool = std::make_shared<PlanePool>(2);
    auto first = pool->take(2, 1);
    EXPECT_EQ(first->planes[0].size(), 2u * 256 + 64);  // grey, with slack after each plane
    EXPECT_TRUE(std::ranges::all_of(first->planes[2], [](uint8_t s) { return s == 128; }));
    first->planes[0][0] = 7;
    std::shared_ptr<const void> frame = first;  // a frame still views the picture
    first.reset();
    auto second = pool->take(2, 1);
    EXPECT_NE(second.get(), frame.get());
    const void* held = frame.get();
    second.reset();
    frame.reset();  // back last, so handed out first
    auto again = pool->take(2, 1);
    EXPECT_EQ(again.get(), held);
    EXPECT_EQ(again->planes[0][0], 7);  // reused as left, not refilled
}

TEST(H264PlanePool, SetsMayOutliveThePool) {
    auto pool = std::make_shared<PlanePool>(2);
    auto samples = pool->take(1, 1);
    pool.reset();
    samples.reset();  // the pool is gone: freed
}

}  // namespace
}  // namespace kwz::h264
