/*
 * Holds decoded pictures while they are needed for reference or output. For a new picture,
 * apply_rps turns the slice header into POC lists, mark_references matches these against the
 * buffer and re-marks its entries, and build_ref_lists orders the matches into the lists that
 * reference indices select from. Marking and output flag together decide an entry's life:
 * remove_unused passes a picture to the sink once both are clear, while unmark_all and
 * clear_output_flags change the flags without removing anything. Picture memory comes from a pool
 * whose free list is guarded by a mutex, since buffers may return on another thread.
 */
#include "kwz-codec-hevc/src/dpb.h"

#include <algorithm>

#include "kwz-core/src/num.h"

namespace kwz::hevc {

namespace {
// Released buffers kept for reuse; beyond this the oldest are freed.
constexpr size_t max_pooled_pictures = 8;
}  // namespace

std::shared_ptr<HevcPicture> HevcPicturePool::take(const Sps& sps) {
    std::unique_ptr<HevcPicture> picture;
    {
        std::lock_guard lock(mutex_);
        // The latest released first: what the caches still hold of a buffer is most likely its.
        for (size_t i = free_.size(); i-- > 0;) {
            if (free_[i]->fits(sps)) {
                picture = std::move(free_[i]);
                free_.erase(free_.begin() + ptrdiff_t(i));
                break;
            }
        }
    }
    // Creation happens after the lock is released, so it does not hold up threads returning
    // buffers. The pool itself must be owned by a shared_ptr: otherwise weak_from_this() is empty
    // and no buffer ever comes back.
    if (!picture) picture = HevcPicture::create(sps);
    // The pool may be gone (decoder closed) when a frame lets go last: the picture is then freed.
    return std::shared_ptr<HevcPicture>(picture.release(), [pool = weak_from_this()](HevcPicture* p) {
        std::unique_ptr<HevcPicture> owned(p);
        if (auto kept = pool.lock()) kept->keep(std::move(owned));
    });
}

void HevcPicturePool::keep(std::unique_ptr<HevcPicture> picture) {
    std::lock_guard lock(mutex_);
    // Buffers are appended at the back, so the front one has been idle longest.
    if (free_.size() == max_pooled_pictures) free_.erase(free_.begin());
    free_.push_back(std::move(picture));
}

bool Dpb::any_waiting() const {
    return std::any_of(entries_.begin(), entries_.end(), [](const HevcDpbEntry& e) { return e.output; });
}

size_t Dpb::waiting() const {
    return size_t(std::count_if(entries_.begin(), entries_.end(), [](const HevcDpbEntry& e) { return e.output; }));
}

void Dpb::remove_unused() {
    for (size_t i = 0; i < entries_.size();) {
        // After an erase the next entry slides into index i, so i advances only when an entry is
        // kept.
        if (entries_[i].marking == 0 && !entries_[i].output) {
            sink_->release(std::move(entries_[i].picture));
            entries_.erase(entries_.begin() + ptrdiff_t(i));
        } else {
            ++i;
        }
    }
}

// Bypasses the sink: entries still waiting for output are dropped without being output or released
// through it.
void Dpb::clear() {
    entries_.clear();
    entries_.shrink_to_fit();
}

void Dpb::clear_output_flags() {
    for (auto& e : entries_) e.output = false;
}

void Dpb::unmark_all() {
    for (auto& e : entries_) e.marking = 0;
}

// On equal POCs the earlier entry wins. With nothing waiting, this does nothing.
void Dpb::output_one() {
    HevcDpbEntry* best = nullptr;
    for (auto& e : entries_)
        if (e.output && (!best || e.poc < best->poc)) best = &e;
    if (!best) return;
    // best points into entries_, so the sink must not add or remove entries during this call.
    sink_->output(*best);
    // Cleared before the removal, so that a picture no longer referenced leaves the buffer at
    // once.
    best->output = false;
    remove_unused();
}

// All lookups see the old markings; the new ones collect in claimed and are written together
// afterwards. Long-term lists go first because they may turn a short-term picture into a long-term
// one, which the short-term lookup must then refuse. A picture that is not found is recorded as -1
// and skipped when the lists are entered.
CurrentRefs Dpb::mark_references(const RpsPocLists& lists, uint32_t max_poc_lsb) {
    const size_t n = entries_.size();
    std::vector<uint8_t> claimed(n, 0);  // 0 free, 1 short-term, 2 long-term
    auto find_long_term = [&](const LongTermPoc& lt) -> int {
        for (size_t i = 0; i < n; ++i) {
            if (entries_[i].marking == 0) continue;
            const int64_t poc = entries_[i].poc;
            // Without MSBs only the low part is compared: with max_poc_lsb 16, a picture of POC 35
            // matches the value 3.
            const int64_t v = lt.msb_present ? poc : core::rem_euclid<int64_t>(poc, max_poc_lsb);
            if (v == lt.value) return int(i);
        }
        return -1;
    };
    auto find_short_term = [&](int32_t poc) -> int {
        for (size_t i = 0; i < n; ++i)
            if (entries_[i].marking == 1 && entries_[i].poc == poc) return claimed[i] ? -1 : int(i);
        return -1;
    };
    std::vector<int> lt_curr, lt_foll, before, after, foll;
    for (const auto& lt : lists.lt_curr) {
        const int i = find_long_term(lt);
        if (i >= 0) claimed[size_t(i)] = 2;
        lt_curr.push_back(i);
    }
    for (const auto& lt : lists.lt_foll) {
        const int i = find_long_term(lt);
        if (i >= 0) claimed[size_t(i)] = 2;
        lt_foll.push_back(i);
    }
    auto claim_short = [&](const std::vector<int32_t>& pocs, std::vector<int>& found) {
        for (const int32_t poc : pocs) {
            const int i = find_short_term(poc);
            if (i >= 0) claimed[size_t(i)] = 1;
            found.push_back(i);
        }
    };
    claim_short(lists.st_curr_before, before);
    claim_short(lists.st_curr_after, after);
    claim_short(lists.st_foll, foll);
    // Entries that no list claimed become unused for reference. Since the short-term lookup needs
    // marking 1, a long-term picture never turns back into a short-term one.
    for (size_t i = 0; i < n; ++i) entries_[i].marking = claimed[i];

    CurrentRefs refs;
    // Maps a buffer index to its position in refs.entries, so that a picture found by several
    // lists is entered once.
    std::vector<int> entry_of(n, -1);
    auto enter = [&](const std::vector<int>& found, std::vector<uint8_t>* list) {
        for (const int i : found) {
            if (i < 0) continue;
            if (entry_of[size_t(i)] < 0) {
                entry_of[size_t(i)] = int(refs.entries.size());
                const auto& e = entries_[size_t(i)];
                refs.entries.push_back({e.picture, e.poc, e.marking});
            }
            if (list) list->push_back(uint8_t(entry_of[size_t(i)]));
        }
    };
    enter(before, &refs.st_curr_before);
    enter(after, &refs.st_curr_after);
    // Pictures kept only for later ones go into entries but into none of the current lists.
    enter(foll, nullptr);
    enter(lt_curr, &refs.lt_curr);
    enter(lt_foll, nullptr);
    // Removal shifts the indices that the found lists hold, so it has to wait until these have
    // been used.
    remove_unused();
    return refs;
}

namespace dpb {

// The low part is never negative: POC -3 with max_poc_lsb 16 splits into 13 and -16, which add up
// to the POC again.
std::pair<uint32_t, int32_t> split_poc(int32_t poc, uint32_t max_poc_lsb) {
    const int64_t lsb = core::rem_euclid<int64_t>(poc, max_poc_lsb);
    return {uint32_t(lsb), int32_t(poc - lsb)};
}

RpsPocLists apply_rps(const SliceSegmentHeader& h, int32_t poc, uint32_t max_poc_lsb) {
    RpsPocLists l;
    // Empty lists make mark_references unmark every picture.
    if (nal_type::is_idr(h.nal_unit_type)) return l;
    const StRefPicSet& s = h.st_rps;
    for (size_t i = 0; i < s.num_negative(); ++i)
        (s.used_s0[i] ? l.st_curr_before : l.st_foll).push_back(poc + s.delta_poc_s0[i]);
    for (size_t i = 0; i < s.num_positive(); ++i)
        (s.used_s1[i] ? l.st_curr_after : l.st_foll).push_back(poc + s.delta_poc_s1[i]);
    for (const auto& lt : h.long_term) {
        int64_t v = lt.poc_lsb_lt;
        // Replaces the current picture's low part and steps back whole cycles: POC 37, max_poc_lsb
        // 16, one cycle and low part 3 give 3 + 37 - 16 - 5 = 19.
        if (lt.delta_poc_msb_present_flag)
            v += int64_t(poc) - int64_t(lt.delta_poc_msb_cycle_lt) * max_poc_lsb -
                 core::rem_euclid<int64_t>(poc, max_poc_lsb);
        (lt.used_by_curr_pic_lt_flag ? l.lt_curr : l.lt_foll).push_back({v, lt.delta_poc_msb_present_flag != 0});
    }
    return l;
}

std::pair<std::vector<uint8_t>, std::vector<uint8_t>> build_ref_lists(const SliceSegmentHeader& h,
                                                                      const CurrentRefs& refs) {
    std::pair<std::vector<uint8_t>, std::vector<uint8_t>> out;
    if (h.slice_type == SliceI) return out;
    const size_t total = refs.st_curr_before.size() + refs.st_curr_after.size() + refs.lt_curr.size();
    // With no candidates the filling loop below would never end.
    if (total == 0) return out;
    auto build = [&](int list, const std::vector<uint8_t>& first, const std::vector<uint8_t>& second,
                     const std::optional<std::vector<uint32_t>>& entries) {
        const size_t active = h.num_ref_idx_active[list];
        // Room for every candidate even if fewer are active, since explicit entries may pick any
        // of them. With two candidates a, b and four active indices, the list repeats as a, b, a,
        // b.
        const size_t n = std::max(active, total);
        std::vector<uint8_t> temp;
        while (temp.size() < n) {
            for (const auto* part : {&first, &second, &refs.lt_curr})
                for (size_t i = 0; i < part->size() && temp.size() < n; ++i) temp.push_back((*part)[i]);
        }
        std::vector<uint8_t> result(active);
        for (size_t i = 0; i < active; ++i) result[i] = entries ? temp[(*entries)[i] % n] : temp[i];
        return result;
    };
    out.first = build(0, refs.st_curr_before, refs.st_curr_after, h.list_entry_l0);
    // List 1 starts with the pictures after the current one. For P slices it stays empty.
    if (h.slice_type == SliceB) out.second = build(1, refs.st_curr_after, refs.st_curr_before, h.list_entry_l1);
    return out;
}

}  // namespace dpb
}  // namespace kwz::hevc
