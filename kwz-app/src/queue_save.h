#pragma once
// "library/queue" saved off the frame: a long queue's bytes are made a slice per frame, and
// written with the playing position on a thread of their own, so a frame waits neither for
// the encoding nor for the disk. Writes keep their order and the newest queue wins.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "kwz-app/src/saved_queue.h"
#include "kwz-host-desktop/src/storage.h"

namespace kwz::app {

// A key's new value; empty bytes delete the key.
struct KeyValue {
    std::string key;
    std::shared_ptr<const std::vector<uint8_t>> bytes;
};

// Writes storage keys on a thread, one batch at a time, each batch in its order: a key that
// cannot be written ends its batch, so that no later key lands without it.
class StorageWriter {
public:
    StorageWriter() = default;
    StorageWriter(StorageWriter&&) noexcept = default;
    StorageWriter& operator=(StorageWriter&& other) noexcept;
    ~StorageWriter() { wait(); }
    // Whether the batch last started is still being written.
    bool busy();
    // Starts writing the batch once the one before it is done; written here when no thread
    // can be had.
    void start(host::Storage storage, std::vector<KeyValue> batch);
    // The same for writes of another kind. The caller changes nothing the job reads, and
    // reads what the job changes only once `busy` says it is done.
    void start(std::function<void()> job);
    void wait();
    // What the last batch of keys did, once it is done and only once: written whole, or why
    // its first key that was not failed (withheld_text when this window may not write the
    // folder now). Nothing while it runs.
    std::optional<std::expected<void, std::string>> take_outcome();

private:
    using Outcome = std::optional<std::expected<void, std::string>>;
    struct Run {
        std::thread thread;
        std::atomic<bool> done = false;
    };
    std::unique_ptr<Run> run_;
    // The thread's until it is done.
    std::shared_ptr<Outcome> outcome_;
};

// What the queue looked like when its save was last asked for.
struct SavedQueueMark {
    uint8_t state = 2;  // 2 never saved, 1 saved with a current entry, 0 without
    uint32_t current = 0;
    uint32_t changes = 0;
    bool shuffle = false;
    uint8_t repeat = 0;
    friend bool operator==(const SavedQueueMark&, const SavedQueueMark&) = default;
};

// A whole encoding of the queue and the queue ids of its entries in its order: a change of the
// current entry, shuffle or repeat alone rewrites the header of these bytes rather than
// encoding every entry again. The queue's change counter and the library's items generation
// then: entries take their paths and ids through the library, so a change of its items (not
// plays, hearts, playlists or pictures read back) makes the next save a whole one.
struct SavedQueueFile {
    std::shared_ptr<std::vector<uint8_t>> bytes;  // shared with a write under way
    std::vector<uint32_t> ids{};
    uint32_t queue_changes = 0;
    uint64_t library_items = 0;
};

// An encoding under way, a slice per frame; a change of the queue's entries meanwhile starts
// it again, and so does the first change of the library's items: a library that changes on every
// frame would otherwise keep the save from ever ending.
struct QueueEncoding {
    SavedQueueWriter writer;
    std::vector<uint32_t> ids{};
    size_t next = 0;  // the next entry to encode, in list order
    uint32_t queue_changes = 0;
    uint64_t library_items = 0;
    bool started_for_library = false;
};

// The queue's save between frames: what was last asked for, the last whole encoding and the
// one under way, and the thread that writes them.
struct QueueSave {
    SavedQueueMark mark;
    std::optional<SavedQueueFile> file;
    std::optional<QueueEncoding> encoding;
    bool write_due = false;  // the file, or the key's removal, waits to be written
    bool position_removal_due = false;  // a damaged position, kept aside, is to be removed
    // Why the queue or its position was last not written, until a write works; a refused
    // write is tried again once `failed_at` is 5 s old, one held back by the folder's write-back.
    std::optional<std::string> failure;
    std::optional<int64_t> failed_at;
    std::chrono::microseconds budget{2'000};  // a frame's time for the encoding
    StorageWriter writer;
    // The buffers of the encoding before last, for the next one: a long queue's bytes are
    // not paged in afresh at every save.
    std::vector<uint8_t> room;
    std::vector<uint32_t> ids_room;
};

}  // namespace kwz::app
