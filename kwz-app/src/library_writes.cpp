#include "kwz-app/src/library_writes.h"

#include <algorithm>
#include <utility>

#include "kwz-app/src/record_names.h"

namespace kwz::app {

void LibraryWrites::put(std::string key, std::vector<uint8_t> record, bool kept) {
    unwritten_.erase(key);
    if (kept) kept_.insert(key);
    waiting_.insert_or_assign(std::move(key), std::move(record));
}

const std::vector<uint8_t>* LibraryWrites::newest(const std::string& key) const {
    if (const auto it = waiting_.find(key); it != waiting_.end()) return &it->second;
    if (writing_)
        if (const auto it = writing_->records.find(key); it != writing_->records.end()) return &it->second;
    if (const auto it = unwritten_.find(key); it != unwritten_.end()) return &it->second;
    return nullptr;
}

bool LibraryWrites::writes(const std::string& key) const {
    if (const auto it = waiting_.find(key); it != waiting_.end()) return !it->second.empty();
    if (!writing_) return false;
    const auto it = writing_->records.find(key);
    return it != writing_->records.end() && !it->second.empty();
}

void LibraryWrites::retry() {
    // A newer record waiting keeps its place.
    for (auto& [key, record] : std::exchange(unwritten_, {})) waiting_.try_emplace(key, std::move(record));
}

void LibraryWrites::again() {
    retry();
    if (!writing_) return;
    for (const auto& [key, record] : writing_->records) waiting_.try_emplace(key, record);
}

std::optional<WrittenRecords> LibraryWrites::take_written() {
    if (!writing_ || writer_.busy()) return std::nullopt;
    // The writing thread is done with it.
    const std::shared_ptr<Batch> batch = std::exchange(writing_, nullptr);
    WrittenRecords out{.withheld = std::move(batch->withheld), .why = std::move(batch->failed)};
    for (auto& [key, record] : batch->records) {
        const bool failed = out.why.contains(key);
        if (!failed) (record.empty() ? out.deleted : out.saved).push_back(key);
        if (failed) (record.empty() ? out.undeleted : out.unwritten).push_back(key);
        // A newer record put meanwhile settles the key.
        if (failed && kept_.contains(key) && !waiting_.contains(key)) unwritten_.emplace(key, std::move(record));
    }
    return out;
}

bool LibraryWrites::start(const host::Storage& storage) {
    if (writing_ || waiting_.empty()) return false;
    writing_ = std::make_shared<Batch>(std::exchange(waiting_, {}));
    writer_.start([storage, batch = writing_] { write(storage, *batch); });
    return true;
}

void LibraryWrites::write(const host::Storage& storage, Batch& batch) {
    std::map<std::string, std::vector<uint8_t>> files;
    std::map<std::string, std::string> keys;
    for (const auto& [key, record] : batch.records) {
        std::string name = host::storage::key_file_name(key);
        keys.emplace(name, key);
        files.emplace(std::move(name), record);
    }
    std::string why;
    const std::vector<std::string> failed = host::storage::write_key_files(storage, files, &why);
    // Held back while the folder is another window's: the write-back rewrites them once it is
    // this window's again, and a quit before that says they are lost.
    if (why == host::storage::withheld_text) {
        for (const std::string& name : failed) batch.withheld.push_back(keys.at(name));
        return;
    }
    // The first that failed of each kind of record is tried once more alone, for the reason
    // the user is told of that kind; each written then is done.
    std::map<std::string_view, std::string> why_of;
    for (const std::string& name : failed) {
        const std::string& key = keys.at(name);
        const std::string_view kind = record_name(key);
        if (!why_of.contains(kind)) {
            const auto again = host::storage::write_key_file(storage, name, files.at(name));
            if (again && *again == host::storage::KeyWritten::Written) continue;
            why_of.emplace(kind, again ? std::string(host::storage::withheld_text) : again.error());
        }
        batch.failed.emplace(key, why_of.at(kind));
    }
}

}  // namespace kwz::app
