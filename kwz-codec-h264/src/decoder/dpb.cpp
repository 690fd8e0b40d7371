/*
 * Keeps track of which decoded pictures may serve as references and builds each slice's reference
 * lists from them. mark_references changes the marks on the DPB entries and the current picture;
 * build_ref_lists reads those marks, sorts the matching entries into default lists and lets modify
 * reorder them. Entries are neither added nor removed here. The lists hold positions in the
 * entries vector, so they are valid only while its order stays the same.
 */
#include "kwz-codec-h264/src/decoder/dpb.h"

#include <algorithm>

namespace kwz::h264::dpb {

// An entry whose frame_num is above the current one dates from before the counter wrapped, so it
// is moved down to sort as older. With frame_num 2 and max_frame_num 16, an entry at 14 gives -2
// (the unsigned difference turns negative in the cast) and one at 1 stays 1.
int32_t frame_num_wrap(const DpbEntry& e, uint32_t frame_num, uint32_t max_frame_num) {
    if (e.frame_num > frame_num) return static_cast<int32_t>(e.frame_num - max_frame_num);
    return static_cast<int32_t>(e.frame_num);
}

namespace {

DpbEntry* first_short_term(std::vector<DpbEntry>& entries, int32_t pic_num, const MarkingParams& p) {
    for (auto& e : entries)
        if (e.marking == kShortTerm && frame_num_wrap(e, p.frame_num, p.max_frame_num) == pic_num) return &e;
    return nullptr;
}

// Frees at most one entry, and only once the references reach max_refs. Long-term entries count
// towards that limit but are not evicted, so nothing is freed when all references are long-term.
void sliding_window(std::vector<DpbEntry>& entries, const MarkingParams& p) {
    size_t refs = std::ranges::count_if(entries, [](const DpbEntry& e) { return e.marking != kUnused; });
    if (entries.empty() || refs < p.max_refs) return;
    DpbEntry* oldest = nullptr;
    int32_t oldest_wrap = 0;
    for (auto& e : entries) {
        if (e.marking != kShortTerm) continue;
        int32_t w = frame_num_wrap(e, p.frame_num, p.max_frame_num);
        if (!oldest || w < oldest_wrap) {
            oldest = &e;
            oldest_wrap = w;
        }
    }
    if (oldest) oldest->marking = kUnused;
}

// Runs before an index is given to another picture, so that one long-term index does not name two.
void unmark_long_term(std::vector<DpbEntry>& entries, uint32_t idx) {
    for (auto& e : entries)
        if (e.marking == kLongTerm && e.long_term_frame_idx == idx) e.marking = kUnused;
}

}  // namespace

// An IDR picture drops all references, a picture without adaptive marking uses the sliding window,
// and otherwise the operations run in order, each seeing the marks left by those before it. The
// current picture starts as short-term; the IDR flag or operation 6 makes it long-term.
bool mark_references(std::vector<DpbEntry>& entries, DpbEntry& current, const DecRefPicMarking* marking, bool idr,
                     const MarkingParams& p, int32_t& max_long_term_frame_idx) {
    current.marking = kShortTerm;
    if (idr) {
        for (auto& e : entries) e.marking = kUnused;
        if (marking && marking->long_term_reference_flag) {
            current.marking = kLongTerm;
            current.long_term_frame_idx = 0;
            max_long_term_frame_idx = 0;
        } else {
            max_long_term_frame_idx = -1;
        }
        return false;
    }
    if (!marking || !marking->adaptive_ref_pic_marking_mode_flag) {
        sliding_window(entries, p);
        return false;
    }
    bool mmco5 = false;
    for (const MmcoOp& op : marking->ops) {
        // With frame_num 1 and a of 3 this is -3, the value frame_num_wrap gives an entry at 13
        // when max_frame_num is 16. Only operations 1 and 3 use it.
        int32_t pic_num_x = static_cast<int32_t>(p.frame_num - (op.a + 1));
        switch (op.op) {
        case 1:
            if (DpbEntry* e = first_short_term(entries, pic_num_x, p)) e->marking = kUnused;
            break;
        case 2:
            for (auto& e : entries) {
                if (e.marking == kLongTerm && e.long_term_frame_idx == op.a) {
                    e.marking = kUnused;
                    break;
                }
            }
            break;
        case 3:
            unmark_long_term(entries, op.b);
            if (DpbEntry* e = first_short_term(entries, pic_num_x, p)) {
                e->marking = kLongTerm;
                e->long_term_frame_idx = op.b;
            }
            break;
        case 4:
            // The operand is one more than the highest index still allowed: 2 keeps indices 0 and
            // 1, while 0 gives -1 and unmarks every long-term entry.
            max_long_term_frame_idx = static_cast<int32_t>(op.a - 1);
            for (auto& e : entries)
                if (e.marking == kLongTerm && static_cast<int32_t>(e.long_term_frame_idx) > max_long_term_frame_idx)
                    e.marking = kUnused;
            break;
        case 5:
            for (auto& e : entries) e.marking = kUnused;
            max_long_term_frame_idx = -1;
            mmco5 = true;
            break;
        case 6:
            unmark_long_term(entries, op.a);
            current.marking = kLongTerm;
            current.long_term_frame_idx = op.a;
            break;
        default:
            break;
        }
    }
    return mmco5;
}

namespace {

using Index = std::optional<size_t>;

std::vector<size_t> sorted(const std::vector<DpbEntry>& entries, auto keep, auto less) {
    std::vector<size_t> v;
    for (size_t i = 0; i < entries.size(); ++i)
        if (keep(entries[i])) v.push_back(i);
    // Equal keys keep DPB order: the index breaks ties (a plain sort needs no buffer).
    std::ranges::sort(v, [&](size_t a, size_t b) {
        if (less(entries[a], entries[b])) return true;
        return !less(entries[b], entries[a]) && a < b;
    });
    return v;
}

void modify(std::vector<Index>& list, size_t n, const RefPicListModification& mod, const std::vector<DpbEntry>& entries,
            uint32_t frame_num, uint32_t max_frame_num) {
    // The spare slot keeps the last entry from falling off when a picture moves forward. With n of
    // 3 and B moved to the front, A B C becomes B A B C, then B A C once the second B is dropped;
    // without the slot, pop_back would lose C.
    list.push_back(std::nullopt);
    int64_t pred = frame_num;
    size_t ref_idx = 0;
    for (const auto& op : mod.ops) {
        if (ref_idx >= n) break;
        Index target;
        int64_t pic_num = 0;
        if (op.idc == 0 || op.idc == 1) {
            int64_t diff = int64_t{op.value} + 1;
            int64_t no_wrap;
            if (op.idc == 0) {
                no_wrap = pred - diff;
                if (diff > pred) no_wrap += max_frame_num;
            } else {
                no_wrap = pred + diff;
                if (no_wrap >= max_frame_num) no_wrap -= max_frame_num;
            }
            // pred stays in the range of frame_num for the next command, while pic_num is made
            // comparable with frame_num_wrap. From frame_num 1, max_frame_num 16 and a diff of 4,
            // no_wrap is -3 + 16 = 13 and pic_num is -3.
            pred = no_wrap;
            pic_num = no_wrap > frame_num ? no_wrap - max_frame_num : no_wrap;
            for (size_t i = 0; i < entries.size(); ++i) {
                if (entries[i].marking == kShortTerm &&
                    frame_num_wrap(entries[i], frame_num, max_frame_num) == pic_num) {
                    target = i;
                    break;
                }
            }
        } else {
            for (size_t i = 0; i < entries.size(); ++i) {
                if (entries[i].marking == kLongTerm && entries[i].long_term_frame_idx == op.value) {
                    target = i;
                    break;
                }
            }
        }
        // A picture that is not found takes no position, but pred has already moved, so later
        // differences count from it.
        if (!target) continue;
        auto names_target = [&](const Index& idx) {
            if (!idx) return false;
            const DpbEntry& e = entries[*idx];
            if (op.idc == 2) return e.marking == kLongTerm && e.long_term_frame_idx == op.value;
            return e.marking == kShortTerm && frame_num_wrap(e, frame_num, max_frame_num) == pic_num;
        };
        list.insert(list.begin() + ref_idx, target);
        list.pop_back();
        ++ref_idx;
        // Closes the gap the moved picture left behind the new position. Earlier positions are not
        // searched, so several commands can place the same picture more than once.
        size_t w = ref_idx;
        for (size_t r = ref_idx; r < list.size(); ++r)
            if (!names_target(list[r])) list[w++] = list[r];
        while (w < list.size()) list[w++] = std::nullopt;
    }
    list.resize(n);
}

}  // namespace

// B slices order short-term pictures by poc distance: with current_poc 4 and references at 0, 2, 6
// and 8, list 0 defaults to 2, 0, 6, 8 and list 1 to 6, 8, 2, 0. Other slices sort by wrapped
// frame number, newest first, and have no default list 1. Long-term entries come last.
RefPicLists build_ref_lists(const std::vector<DpbEntry>& entries, const SliceHeader& h, uint32_t log2_max_frame_num,
                            int32_t current_poc) {
    uint32_t max_frame_num = 1u << log2_max_frame_num;
    uint32_t cur = h.frame_num;
    auto long_term = sorted(entries, [](const DpbEntry& e) { return e.marking == kLongTerm; },
                            [](const DpbEntry& a, const DpbEntry& b) { return a.long_term_frame_idx < b.long_term_frame_idx; });
    std::vector<size_t> init[2];
    if (h.slice_type == kSliceB) {
        auto before = sorted(entries, [&](const DpbEntry& e) { return e.marking == kShortTerm && !e.non_existing && e.poc < current_poc; },
                             [](const DpbEntry& a, const DpbEntry& b) { return a.poc > b.poc; });
        auto after = sorted(entries, [&](const DpbEntry& e) { return e.marking == kShortTerm && !e.non_existing && e.poc > current_poc; },
                            [](const DpbEntry& a, const DpbEntry& b) { return a.poc < b.poc; });
        init[0] = before;
        init[0].insert(init[0].end(), after.begin(), after.end());
        init[0].insert(init[0].end(), long_term.begin(), long_term.end());
        init[1] = after;
        init[1].insert(init[1].end(), before.begin(), before.end());
        init[1].insert(init[1].end(), long_term.begin(), long_term.end());
        // The lists coincide when, for example, all short-term references precede the current
        // picture; the swap gives list 1 a different first entry. This compares the full lists,
        // before they are cut to the active count.
        if (init[1].size() > 1 && init[1] == init[0]) std::swap(init[1][0], init[1][1]);
    } else {
        init[0] = sorted(entries, [](const DpbEntry& e) { return e.marking == kShortTerm; },
                         [&](const DpbEntry& a, const DpbEntry& b) {
                             return frame_num_wrap(a, cur, max_frame_num) > frame_num_wrap(b, cur, max_frame_num);
                         });
        init[0].insert(init[0].end(), long_term.begin(), long_term.end());
    }
    RefPicLists lists;
    for (int x = 0; x < 2; ++x) {
        size_t n = x == 0 ? h.num_ref_idx_l0_active : h.num_ref_idx_l1_active;
        auto& list = lists.list[x];
        for (size_t i = 0; i < n; ++i) list.push_back(i < init[x].size() ? Index(init[x][i]) : std::nullopt);
        if (n > 0 && h.modification[x]) modify(list, n, *h.modification[x], entries, cur, max_frame_num);
    }
    return lists;
}

}  // namespace kwz::h264::dpb
