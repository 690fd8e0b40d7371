#pragma once
// The data folder's records written off the frame: the library's thumbnails, of which a first
// scan of a thousand albums or the write-back of every picture in memory into a data folder
// that lost its files makes a thousand flushed files, its index, tens of megabytes in a
// library of a hundred thousand tracks, its other files and the settings records, each file
// flushed. Records wait here and go to a thread of their own a batch at a time, the folder
// flushed once per batch. A batch starts only once the one before it is written, so a later
// record of a key never lands before an older one, as long as every write of the key comes
// here. The bookkeeping of what is saved stays the caller's, on the main thread, but for
// records put `kept`, which are held here until written.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "kwz-app/src/queue_save.h"
#include "kwz-host-desktop/src/storage.h"

namespace kwz::app {

// What a batch did, by storage key: the records it wrote, the deletions it made, the records
// and deletions it could not make, each with why, and those it held back, this window not
// holding the folder (they count as made: the folder's write-back makes them once it does).
struct WrittenRecords {
    std::vector<std::string> saved{};
    std::vector<std::string> deleted{};
    std::vector<std::string> unwritten{};
    std::vector<std::string> undeleted{};
    std::vector<std::string> withheld{};
    std::map<std::string, std::string> why{};
};

class LibraryWrites {
public:
    // The key's record, replacing one that still waits; empty bytes delete the key. A kept
    // record that could not be written stays here, unwritten, until `retry` or a newer one.
    void put(std::string key, std::vector<uint8_t> record, bool kept = false);
    // The record put last for the key, waiting, being written or kept unwritten: what the
    // disk will hold, which a read of the key takes first. Valid until the next call.
    const std::vector<uint8_t>* newest(const std::string& key) const;
    // Whether the record put last for the key, waiting or being written, is one to write.
    bool writes(const std::string& key) const;
    bool waits(const std::string& key) const { return waiting_.contains(key); }
    // Whether a record waits, is being written or is kept unwritten.
    bool pending() const { return writing_ || !waiting_.empty() || !unwritten_.empty(); }
    bool holds_unwritten() const { return !unwritten_.empty(); }
    // The kept records that could not be written wait again, behind any newer one.
    void retry();
    // What is being written, and what is kept unwritten, is put again, for a folder whose
    // files went away meanwhile.
    void again();
    // What the batch written last did, once it is done and only once; nothing while it runs.
    std::optional<WrittenRecords> take_written();
    // Starts writing what waits when no batch is being written; whether one started.
    bool start(const host::Storage& storage);
    void wait() { writer_.wait(); }

private:
    using Records = std::map<std::string, std::vector<uint8_t>>;
    // The records are read by both threads and changed by neither; `failed` and `failure` are
    // the writing thread's until it is done.
    struct Batch {
        Records records;
        std::map<std::string, std::string> failed{};  // why, by key
        std::vector<std::string> withheld{};
    };
    static void write(const host::Storage& storage, Batch& batch);

    Records waiting_;
    std::shared_ptr<Batch> writing_;
    Records unwritten_;
    std::set<std::string, std::less<>> kept_;
    StorageWriter writer_;
};

}  // namespace kwz::app
