#pragma once
// The resume positions, written off the frame: each save of one, and the write-back of them
// all into a data folder that lost its files (thousands, each flushed to the disk), wait here
// and go to a thread of their own a batch at a time. A batch starts only once the one before
// it is written, so a later value of a key never lands before an older one; until its batch is
// written, a value is read from here. What a batch could not write (the folder refused it, or
// this window may not write the folder now) stays here and is tried again a few seconds later,
// unless a newer value took its place.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kwz-app/src/queue_save.h"
#include "kwz-host-desktop/src/storage.h"

namespace kwz::app {

class ResumeSaves {
public:
    // The key's new value by its key's file name; empty bytes delete the key.
    void put(std::string file, std::vector<uint8_t> bytes);
    // A value the folder should hold again, its files gone: put unless a newer one is still to
    // be written (then that one is written again), and tried at the next step.
    void put_back(std::string file, std::vector<uint8_t> bytes);
    // The value put last for the key and not yet written (empty: to be deleted), if any.
    const std::vector<uint8_t>* unwritten(const std::string& file) const;
    // Once per frame: takes back what the last batch could not write, and starts the next
    // batch once that one is done.
    void step(const host::Storage& storage, int64_t now);
    // Writes what waits and waits for it to be written, failures tried once more: at quit.
    void finish(const host::Storage& storage);

    // Why the last batch left values unwritten, and whose they are; none once a batch wrote
    // all it had.
    struct Failure {
        std::string why;
        bool withheld = false;  // this window may not write the folder now: the window says why
        std::vector<std::string> files;
    };
    const std::optional<Failure>& failure() const { return failure_; }
    // What stays unwritten after `finish`, as the quit says a lost save; none when nothing does.
    std::optional<std::string> lost_report() const;

private:
    using Values = std::map<std::string, std::vector<uint8_t>>;
    // The values are read by both threads and changed by neither; what failed and why is the
    // writing thread's until it is done.
    struct Batch {
        Values values;
        std::vector<std::string> failed{};
        std::string why{};
    };
    // Whether the batch written last left something to try again.
    bool take_written();
    void start(const host::Storage& storage);

    Values waiting_;
    std::shared_ptr<Batch> writing_;
    std::optional<int64_t> retry_at_;
    std::optional<Failure> failure_;
    StorageWriter writer_;
};

// "the resume position of talk.wav" for one file whose key can be read back from its name, else
// "2 resume positions".
std::string resume_positions_text(const std::vector<std::string>& files);

}  // namespace kwz::app
