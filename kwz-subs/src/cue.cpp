/*
 * Holds cues in start order and answers which of them show at a given time. from_cues sorts a
 * whole batch and push inserts in place; the binary searches in push, active_at and
 * end_pictures_at rely on that order. The last two check at most look_back cues before the found
 * position, so a long cue further back is not seen. Pointers from active_at lead into the store
 * and last only until it next changes.
 */
#include "kwz-subs/src/cue.h"

#include <algorithm>

namespace kwz::subs {
namespace {

bool same_bitmap(const std::shared_ptr<const SubtitleBitmap>& a,
                 const std::shared_ptr<const SubtitleBitmap>& b) {
    if (a == b) return true;
    if (!a || !b) return false;
    return a->canvas_width == b->canvas_width && a->canvas_height == b->canvas_height &&
           a->objects == b->objects;
}

int32_t drawing_key(const Cue* cue) { return cue->style ? cue->style->layer : 0; }

// Index of the first cue starting after t (so the count of cues starting at or before t).
size_t upper_index(const std::vector<Cue>& cues, int64_t t) {
    auto it = std::upper_bound(cues.begin(), cues.end(), t,
                               [](int64_t value, const Cue& c) { return value < c.start; });
    return static_cast<size_t>(it - cues.begin());
}

}  // namespace

Cue text_cue(std::string text, int64_t start, int64_t end) {
    Cue cue;
    cue.text = std::move(text);
    cue.start = start;
    cue.end = end;
    return cue;
}

// The end is not compared, so push treats a cue that differs only in its end as a repeat and keeps
// the stored one.
bool same_cue_content(const Cue& a, const Cue& b) {
    return a.start == b.start && a.text == b.text && a.style == b.style &&
           same_bitmap(a.bitmap, b.bitmap);
}

bool operator==(const Cue& a, const Cue& b) { return a.end == b.end && same_cue_content(a, b); }

void cut_utf8(std::string& text, size_t max_bytes) {
    if (text.size() <= max_bytes) return;
    // text[cut] is in range, as the size is above max_bytes here. A UTF-8 character has at most
    // three continuation bytes, hence three steps.
    size_t cut = max_bytes;
    // Step back over continuation bytes so the cut lands before a character's lead byte.
    for (int i = 0; i < 3 && cut > 0 && (static_cast<uint8_t>(text[cut]) & 0xC0) == 0x80; ++i) --cut;
    text.resize(cut);
}

void sort_by_start(std::vector<Cue>& cues) {
    // An index sort with the position as tie-break (std::stable_sort's buffer is deprecated
    // under some toolchains).
    std::vector<size_t> order(cues.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        return cues[a].start != cues[b].start ? cues[a].start < cues[b].start : a < b;
    });
    std::vector<Cue> sorted;
    sorted.reserve(cues.size());
    for (size_t i : order) sorted.push_back(std::move(cues[i]));
    cues = std::move(sorted);
}

CueStore CueStore::from_cues(std::vector<Cue> cues) {
    // Runs before the sort, so the first max_cues in the given order stay, not the earliest by
    // time.
    if (cues.size() > max_cues) cues.resize(max_cues);
    for (Cue& cue : cues) cut_utf8(cue.text, max_text_bytes);
    sort_by_start(cues);
    CueStore store;
    store.cues_ = std::move(cues);
    return store;
}

void CueStore::push(Cue cue) {
    if (cues_.size() >= max_cues) return;
    cut_utf8(cue.text, max_text_bytes);
    // Lies behind the cues with the same start, so equal starts keep their arrival order and the
    // loop below only has to walk back over that group.
    const size_t p = upper_index(cues_, cue.start);
    for (size_t i = p; i > 0 && cues_[i - 1].start == cue.start; --i)
        if (same_cue_content(cues_[i - 1], cue)) return;
    cues_.insert(cues_.begin() + static_cast<std::ptrdiff_t>(p), std::move(cue));
}

std::vector<const Cue*> CueStore::active_at(int64_t t) const {
    std::vector<const Cue*> out;
    out.reserve(4);
    const size_t p = upper_index(cues_, t);
    const size_t first = p > look_back ? p - look_back : 0;
    for (size_t i = first; i < p; ++i)
        if (cues_[i].end > t) out.push_back(&cues_[i]);
    // Ties keep start order: the pointers rise with the index.
    std::sort(out.begin(), out.end(), [](const Cue* a, const Cue* b) {
        return drawing_key(a) != drawing_key(b) ? drawing_key(a) < drawing_key(b) : a < b;
    });
    return out;
}

void CueStore::end_pictures_at(int64_t t) {
    // Finds the first cue starting at or after t, so a picture beginning exactly at t keeps its
    // own end. Changing ends leaves the start order intact.
    auto it = std::lower_bound(cues_.begin(), cues_.end(), t,
                               [](const Cue& c, int64_t value) { return c.start < value; });
    const size_t p = static_cast<size_t>(it - cues_.begin());
    const size_t first = p > look_back ? p - look_back : 0;
    for (size_t i = first; i < p; ++i)
        if (cues_[i].bitmap && cues_[i].end > t) cues_[i].end = t;
}

}  // namespace kwz::subs
