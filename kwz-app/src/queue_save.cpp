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
    wait();
    auto run = std::make_unique<Run>();
    auto job = [storage = std::move(storage), batch = std::move(batch), done = &run->done] {
        write_batch(storage, batch);
        done->store(true, std::memory_order_release);
    };
    try {
        run->thread = std::thread(job);  // a copy: the batch's bytes are shared, not copied
    } catch (const std::system_error&) {
        job();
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
