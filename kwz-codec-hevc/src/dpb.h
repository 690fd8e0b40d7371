#pragma once
// Picture order count, reference picture sets, the decoded picture buffer and output order.
#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "kwz-codec-hevc/src/sw/pic.h"
#include "kwz-core/src/picture.h"

namespace kwz::hevc {

struct HevcDpbEntry {
    int64_t pts = 0;
    std::shared_ptr<HevcPicture> picture;
    std::shared_ptr<const Sps> sps;  // the set the picture was decoded with: output uses its geometry
    int32_t poc = 0;
    uint32_t latency = 0;  // PicLatencyCount
    uint8_t marking = 0;   // 0 unused, 1 short-term, 2 long-term
    bool output = false;   // needed for output
};

struct LongTermPoc {
    int64_t value = 0;
    bool msb_present = false;
};

struct RpsPocLists {
    std::vector<int32_t> st_curr_before, st_curr_after, st_foll;
    std::vector<LongTermPoc> lt_curr, lt_foll;
};

// The current picture's references, each DPB picture once, and the three current lists as
// positions in entries (pictures not in the DPB left out).
struct CurrentRefs {
    std::vector<RefPictureEntry> entries;
    std::vector<uint8_t> st_curr_before, st_curr_after, lt_curr;
};

// Where pictures leave the buffer: bumped for output, or released once neither referenced nor
// waiting for output.
class PictureSink {
public:
    virtual void output(const HevcDpbEntry& entry) = 0;
    virtual void release(std::shared_ptr<HevcPicture>&& picture) = 0;

protected:
    ~PictureSink() = default;
};

// Picture buffers reused for pictures of the same size and bit depth. A buffer comes back when its last
// holder drops it (the decoder, or a frame handed out that views its planes), on whichever
// thread, and only then is it handed out again.
class HevcPicturePool : public std::enable_shared_from_this<HevcPicturePool> {
public:
    std::shared_ptr<HevcPicture> take(const Sps& sps);

private:
    void keep(std::unique_ptr<HevcPicture> picture);

    std::mutex mutex_;
    std::vector<std::unique_ptr<HevcPicture>> free_;
};

class Dpb {
public:
    explicit Dpb(PictureSink& sink) : sink_(&sink) {}

    std::vector<HevcDpbEntry>& entries() { return entries_; }
    const std::vector<HevcDpbEntry>& entries() const { return entries_; }
    bool any_waiting() const;
    size_t waiting() const;
    // Marks references by the RPS, removes what is neither referenced nor waiting.
    CurrentRefs mark_references(const RpsPocLists& lists, uint32_t max_poc_lsb);
    // The bumping process: hands the waiting picture of smallest POC to the sink.
    void output_one();
    void clear_output_flags();
    void unmark_all();
    void remove_unused();
    void clear();

private:
    std::vector<HevcDpbEntry> entries_;
    PictureSink* sink_;
};

namespace dpb {

RpsPocLists apply_rps(const SliceSegmentHeader& header, int32_t poc, uint32_t max_poc_lsb);
std::pair<std::vector<uint8_t>, std::vector<uint8_t>> build_ref_lists(const SliceSegmentHeader& header,
                                                                      const CurrentRefs& refs);
std::pair<uint32_t, int32_t> split_poc(int32_t poc, uint32_t max_poc_lsb);

}  // namespace dpb
}  // namespace kwz::hevc
