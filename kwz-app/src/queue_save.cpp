/*
 * Runs storage writes on a background thread, one job at a time: each start first joins the job
 * before it, which keeps the writes in order. A batch leaves its result in an outcome shared with
 * the job, read only after the thread is joined.
 */
#include "kwz-app/src/queue_save.h"

#include <system_error>
#include <utility>

namespace kwz::app {
namespace {

std::expected<void, std::string> write_batch(const host::Storage& storage, const std::vector<KeyValue>& batch) {
    for (const KeyValue& v : batch) {
        const auto written = host::storage::write_key_file(storage, host::storage::key_file_name(v.key), *v.bytes);
        if (!written) return std::unexpected(written.error());
        if (*written == host::storage::KeyWritten::Withheld)
            return std::unexpected(std::string(host::storage::withheld_text));
    }
    return {};
}

}  // namespace

StorageWriter& StorageWriter::operator=(StorageWriter&& other) noexcept {
    if (this != &other) {
        // Replacing a Run whose thread is not yet joined would end the program.
        wait();
        run_ = std::move(other.run_);
        outcome_ = std::move(other.outcome_);
    }
    return *this;
}

bool StorageWriter::busy() {
    if (run_ && run_->done.load(std::memory_order_acquire)) wait();
    return run_ != nullptr;
}

void StorageWriter::start(host::Storage storage, std::vector<KeyValue> batch) {
    wait();
    outcome_ = std::make_shared<Outcome>();
    start([storage = std::move(storage), batch = std::move(batch), outcome = outcome_] {
        *outcome = write_batch(storage, batch);
    });
}

std::optional<std::expected<void, std::string>> StorageWriter::take_outcome() {
    // A finished thread is joined by busy() first, so the outcome is complete when read.
    if (busy() || !outcome_) return std::nullopt;
    return *std::exchange(outcome_, nullptr);
}

void StorageWriter::start(std::function<void()> job) {
    wait();
    auto run = std::make_unique<Run>();
    // The flag lives in the heap-allocated Run, so its address holds even when the StorageWriter
    // is moved.
    auto work = [job = std::move(job), done = &run->done] {
        job();
        done->store(true, std::memory_order_release);
    };
    try {
        run->thread = std::thread(work);  // a copy: the batch's bytes are shared, not copied
    } catch (const std::system_error&) {
        // run_ stays null here, so busy() is false and the outcome can be taken at once.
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
