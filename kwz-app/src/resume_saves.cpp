#include "kwz-app/src/resume_saves.h"

#include <utility>

namespace kwz::app {
namespace {

// A folder that refused a write is not asked again at once: thousands of flushed writes again
// and again would keep the disk busy for nothing.
constexpr int64_t retry_spacing = 5'000'000;

}  // namespace

void ResumeSaves::put(std::string file, std::vector<uint8_t> bytes) {
    waiting_.insert_or_assign(std::move(file), std::move(bytes));
}

const std::vector<uint8_t>* ResumeSaves::unwritten(const std::string& file) const {
    if (const auto it = waiting_.find(file); it != waiting_.end()) return &it->second;
    if (!writing_) return nullptr;
    const auto it = writing_->values.find(file);
    return it == writing_->values.end() ? nullptr : &it->second;
}

void ResumeSaves::step(const host::Storage& storage, int64_t now) {
    if (writer_.busy()) return;
    if (take_written()) retry_at_ = now + retry_spacing;
    if (waiting_.empty() || (retry_at_ && now < *retry_at_)) return;
    retry_at_.reset();
    start(storage);
}

void ResumeSaves::finish(const host::Storage& storage) {
    writer_.wait();
    take_written();
    if (waiting_.empty()) return;
    start(storage);
    writer_.wait();
    take_written();
}

bool ResumeSaves::take_written() {
    if (!writing_) return false;
    // The writing thread is done with it.
    const std::shared_ptr<Batch> batch = std::exchange(writing_, nullptr);
    for (const std::string& file : batch->failed) waiting_.try_emplace(file, std::move(batch->values.at(file)));
    return !batch->failed.empty();
}

void ResumeSaves::start(const host::Storage& storage) {
    writing_ = std::make_shared<Batch>(std::exchange(waiting_, {}));
    writer_.start([storage, batch = writing_] { batch->failed = host::storage::write_key_files(storage, batch->values); });
}

}  // namespace kwz::app
