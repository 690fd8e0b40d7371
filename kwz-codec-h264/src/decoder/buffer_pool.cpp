#include "kwz-codec-h264/src/decoder/buffer_pool.h"

#include <utility>

namespace kwz::h264 {
namespace {

// Bytes after each plane so vector loads that run past a plane's last row stay inside.
constexpr size_t kPlaneSlack = 64;

}  // namespace

std::shared_ptr<MotionField> BufferPool::motion_field(uint64_t width_mbs, uint64_t height_mbs) {
    std::unique_ptr<MotionField> field;
    {
        std::lock_guard lock(mutex_);
        while (!fields_.empty() && !field) {
            field = std::move(fields_.back());
            fields_.pop_back();
            if (field->width_mbs != width_mbs || field->height_mbs != height_mbs) field.reset();
        }
    }
    if (field) field->clear();
    else field = std::make_unique<MotionField>(width_mbs, height_mbs);
    // The pool may be gone (decoder closed) before the last picture that holds the field.
    return std::shared_ptr<MotionField>(field.release(), [pool = weak_from_this()](MotionField* f) {
        std::unique_ptr<MotionField> owned(f);
        if (auto p = pool.lock()) p->keep(std::move(owned));
    });
}

void BufferPool::keep(std::unique_ptr<MotionField> field) {
    std::lock_guard lock(mutex_);
    if (fields_.size() < kKept) fields_.push_back(std::move(field));
}

std::unique_ptr<ParsedPicture> BufferPool::parsed_picture(uint64_t count) {
    auto picture = std::make_unique<ParsedPicture>();
    {
        std::lock_guard lock(mutex_);
        if (!arrays_.empty()) {
            Arrays& a = arrays_.back();
            picture->mbs = std::move(a.mbs);
            picture->coeffs = std::move(a.coeffs);
            picture->pcm = std::move(a.pcm);
            picture->slices = std::move(a.slices);
            arrays_.pop_back();
        }
    }
    picture->mbs.assign(count, MbInfo::blank());
    picture->coeffs.clear();
    picture->pcm.clear();
    picture->slices.clear();
    picture->pool = shared_from_this();
    return picture;
}

void BufferPool::keep(ParsedPicture& picture) {
    Arrays a{std::move(picture.mbs), std::move(picture.coeffs), std::move(picture.pcm), std::move(picture.slices)};
    std::lock_guard lock(mutex_);
    if (arrays_.size() < kKept) arrays_.push_back(std::move(a));
}

std::shared_ptr<PictureSamples> PlanePool::take(uint64_t width_mbs, uint64_t height_mbs) {
    std::unique_ptr<PictureSamples> samples;
    {
        std::lock_guard lock(mutex_);
        while (!free_.empty() && !samples) {
            samples = std::move(free_.back());
            free_.pop_back();
            if (samples->width_mbs != width_mbs || samples->height_mbs != height_mbs) samples.reset();
        }
    }
    if (!samples) {
        samples = std::make_unique<PictureSamples>();
        samples->width_mbs = width_mbs;
        samples->height_mbs = height_mbs;
        const size_t luma = 256 * width_mbs * height_mbs;
        samples->planes[0].assign(luma + kPlaneSlack, 128);
        samples->planes[1].assign(luma / 4 + kPlaneSlack, 128);
        samples->planes[2].assign(luma / 4 + kPlaneSlack, 128);
    }
    // Frames may outlive the decoder and so the pool: the last one then frees the set.
    return std::shared_ptr<PictureSamples>(samples.release(), [pool = weak_from_this()](PictureSamples* s) {
        std::unique_ptr<PictureSamples> owned(s);
        if (auto p = pool.lock()) p->keep(std::move(owned));
    });
}

void PlanePool::keep(std::unique_ptr<PictureSamples> samples) {
    std::lock_guard lock(mutex_);
    if (free_.size() < kept_) free_.push_back(std::move(samples));
}

}  // namespace kwz::h264
