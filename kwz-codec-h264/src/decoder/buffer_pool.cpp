#include "kwz-codec-h264/src/decoder/buffer_pool.h"

#include <cstdint>
#include <utility>

namespace kwz::h264 {
namespace {

// Bytes after each plane so vector loads that run past a plane's last row stay inside.
constexpr size_t kPlaneSlack = 64;

// The last kept object of the size, or null; kept ones of another size are dropped.
template <class T>
std::unique_ptr<T> take_kept(std::mutex& mutex, std::vector<std::unique_ptr<T>>& kept, uint64_t width_mbs,
                             uint64_t height_mbs) {
    std::lock_guard lock(mutex);
    while (!kept.empty()) {
        std::unique_ptr<T> object = std::move(kept.back());
        kept.pop_back();
        if (object->width_mbs == width_mbs && object->height_mbs == height_mbs) return object;
    }
    return nullptr;
}

// Shares `object`; dropping its last holder hands it to the pool's keep(). The pool may be
// gone (decoder closed) before that: the object is then freed.
template <class T, class Pool>
std::shared_ptr<T> shared_back_to(std::unique_ptr<T> object, std::weak_ptr<Pool> pool) {
    return std::shared_ptr<T>(object.release(), [pool = std::move(pool)](T* o) {
        std::unique_ptr<T> owned(o);
        if (auto p = pool.lock()) p->keep(std::move(owned));
    });
}

}  // namespace

std::shared_ptr<MotionField> BufferPool::motion_field(uint64_t width_mbs, uint64_t height_mbs) {
    std::unique_ptr<MotionField> field = take_kept(mutex_, fields_, width_mbs, height_mbs);
    if (!field) field = std::make_unique<MotionField>(width_mbs, height_mbs);
    return shared_back_to(std::move(field), weak_from_this());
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
    picture->mbs.resize(count);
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
    std::unique_ptr<PictureSamples> samples = take_kept(mutex_, free_, width_mbs, height_mbs);
    if (!samples) {
        samples = std::make_unique<PictureSamples>();
        samples->width_mbs = width_mbs;
        samples->height_mbs = height_mbs;
        const size_t luma = 256 * width_mbs * height_mbs, sizes[3] = {luma + kPlaneSlack, luma / 4 + kPlaneSlack, luma / 4 + kPlaneSlack};
        // New planes are grey: in a damaged picture, prediction next to a lost macroblock may
        // read samples no slice wrote, and grey keeps such pictures alike in every decoding mode.
        samples->storage.assign(sizes[0] + sizes[1] + sizes[2], 128);
        for (size_t i = 0, at = 0; i < 3; at += sizes[i++]) samples->planes[i] = std::span(samples->storage).subspan(at, sizes[i]);
    }
    return shared_back_to(std::move(samples), weak_from_this());
}

void PlanePool::keep(std::unique_ptr<PictureSamples> samples) {
    std::lock_guard lock(mutex_);
    if (free_.size() < kept_) free_.push_back(std::move(samples));
}

}  // namespace kwz::h264
