#include "kwz-app/src/queue_save.h"

#include <system_error>

namespace kwz::app {
namespace {

void write_batch(const host::Storage& storage, const std::vector<KeyValue>& batch) {
    for (const KeyValue& v : batch) host::storage::write_key(storage, v.key, *v.bytes);
}

}  // namespace

StorageWriter& StorageWriter::operator=(StorageWriter&& other) noexcept {
    if (this != &other) {
        wait();
        run_ = std::move(other.run_);
    }
    return *this;
}

bool StorageWriter::busy() {
    if (run_ && run_->done.load(std::memory_order_acquire)) wait();
    return run_ != nullptr;
}

void StorageWriter::start(host::Storage storage, std::vector<KeyValue> batch) {
    start([storage = std::move(storage), batch = std::move(batch)] { write_batch(storage, batch); });
}

void StorageWriter::start(std::function<void()> job) {
    wait();
    auto run = std::make_unique<Run>();
    auto work = [job = std::move(job), done = &run->done] {
        job();
        done->store(true, std::memory_order_release);
    };
    try {
        run->thread = std::thread(work);  // a copy: the batch's bytes are shared, not copied
    } catch (const std::system_error&) {
        work();
        return;
    }
    run_ = std::move(run);
}

void StorageWriter::wait() {
    if (!run_) return;
    run_->thread.join();
    run_.reset();
}

}  // namespace kwz::app
