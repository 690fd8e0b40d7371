#pragma once
// The library's thumbnail records, written off the frame: a first scan of a thousand albums,
// or the write-back of every picture in memory into a data folder that lost its files, would
// otherwise stop the window for as long as the disk takes to flush each one. Records wait
// here and go to a thread of their own a batch at a time, the folder flushed once per batch.
// A batch starts only once the one before it is written, so a later record of a key never
// lands before an older one. The cache's bookkeeping stays the caller's, on the main thread.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kwz-app/src/queue_save.h"
#include "kwz-host-desktop/src/storage.h"
#include "kwz-library/src/thumbs/image_cache.h"

namespace kwz::app {

// What a batch did: the records it wrote, the deletions it could not make, and why a write
// failed when one did.
struct ArtWritten {
    std::vector<library::ArtKey> saved{};
    std::vector<library::ArtKey> undeleted{};
    std::optional<std::string> failure;
};

class ArtSaves {
public:
    // The key's record, replacing one that still waits; empty bytes delete the key.
    void put(library::ArtKey key, std::vector<uint8_t> record);
    // Whether the record put last for the key, waiting or being written, is one to write.
    bool writes(library::ArtKey key) const;
    bool waits(library::ArtKey key) const { return waiting_.contains(key); }
    // Whether a record waits or is being written.
    bool pending() const { return writing_ || !waiting_.empty(); }
    // What is being written is put again, for a folder whose files went away meanwhile.
    void again();
    // What the batch written last did, once it is done and only once; nothing while it runs.
    std::optional<ArtWritten> take_written();
    // Starts writing what waits when no batch is being written; whether one started.
    bool start(const host::Storage& storage);
    void wait() { writer_.wait(); }

private:
    using Records = std::map<library::ArtKey, std::vector<uint8_t>>;
    // The records are read by both threads and changed by neither; `failed` and `failure` are
    // the writing thread's until it is done.
    struct Batch {
        Records records;
        std::vector<library::ArtKey> failed{};
        std::optional<std::string> failure{};
    };
    static void write(const host::Storage& storage, Batch& batch);

    Records waiting_;
    std::shared_ptr<Batch> writing_;
    StorageWriter writer_;
};

}  // namespace kwz::app
