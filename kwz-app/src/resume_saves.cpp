/*
 * Values travel in a circle: put fills waiting_, start moves the whole map into a Batch shared
 * with the writer thread, and take_written moves what failed back into waiting_. While writing_ is
 * set, a batch has been handed over and its result not yet collected, even if the thread has
 * already finished. So start must follow take_written, or the earlier batch's failures would be
 * dropped.
 */
#include "kwz-app/src/resume_saves.h"

#include <utility>

namespace kwz::app {
namespace {

// A folder that refused a write is not asked again at once: thousands of flushed writes again
// and again would keep the disk busy for nothing.
constexpr int64_t retry_spacing = 5'000'000;

}  // namespace

std::string resume_positions_text(const std::vector<std::string>& files) {
    const auto key = files.size() == 1 ? host::storage::file_key(files[0]) : std::nullopt;
    if (key && key->starts_with(resume_prefix)) return "the resume position of " + key->substr(resume_prefix.size());
    return std::to_string(files.size()) + (files.size() == 1 ? " resume position" : " resume positions");
}

void ResumeSaves::put(std::string file, std::vector<uint8_t> bytes) {
    waiting_.insert_or_assign(std::move(file), std::move(bytes));
}

void ResumeSaves::put_back(std::string file, std::vector<uint8_t> bytes) {
    // The newer value may sit in the batch now being written. It is copied into waiting_, so it is
    // written a second time once that batch is done.
    if (const std::vector<uint8_t>* newer = unwritten(file)) bytes = *newer;
    waiting_.insert_or_assign(std::move(file), std::move(bytes));
    retry_at_.reset();
}

const std::vector<uint8_t>* ResumeSaves::unwritten(const std::string& file) const {
    if (const auto it = waiting_.find(file); it != waiting_.end()) return &it->second;
    if (!writing_) return nullptr;
    const auto it = writing_->values.find(file);
    return it == writing_->values.end() ? nullptr : &it->second;
}

void ResumeSaves::step(const host::Storage& storage, int64_t now) {
    if (writer_.busy()) return;
    // A failure at now = 1,000,000 holds back every batch until 6,000,000, values put in the
    // meantime included.
    if (take_written()) retry_at_ = now + retry_spacing;
    if (waiting_.empty() || (retry_at_ && now < *retry_at_)) return;
    retry_at_.reset();
    start(storage);
}

void ResumeSaves::finish(const host::Storage& storage) {
    // The retry time is not consulted here, so a batch that has just failed gets its second try at
    // once.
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
    // try_emplace keeps a value put while the batch was being written, so the older one that
    // failed can't replace it.
    for (const std::string& file : batch->failed) waiting_.try_emplace(file, std::move(batch->values.at(file)));
    if (batch->failed.empty()) {
        failure_.reset();
        return false;
    }
    // Compared before the next line moves the text out of the batch.
    const bool withheld = batch->why == host::storage::withheld_text;
    failure_ = Failure{std::move(batch->why), withheld, std::move(batch->failed)};
    return true;
}

void ResumeSaves::start(const host::Storage& storage) {
    writing_ = std::make_shared<Batch>(std::exchange(waiting_, {}));
    // The thread holds its own copy of the storage and a share of the batch, so neither depends on
    // the caller's reference.
    writer_.start([storage, batch = writing_] {
        batch->failed = host::storage::write_key_files(storage, batch->values, &batch->why);
    });
}

std::optional<std::string> ResumeSaves::lost_report() const {
    if (waiting_.empty()) return std::nullopt;
    std::vector<std::string> files;
    for (const auto& [file, bytes] : waiting_) files.push_back(file);
    const std::string why = failure_ ? failure_->why : std::string(host::storage::withheld_text);
    return resume_positions_text(files) + " could not be saved (" + why + "); " +
           (files.size() == 1 ? "it is lost" : "they are lost");
}

}  // namespace kwz::app
