#pragma once
// Builds the start of VP9 uncompressed headers bit by bit for the adapter's tests.
#include <cstdint>
#include <vector>

namespace kwz::test {

class Vp9Frame {
public:
    static std::vector<uint8_t> key(unsigned profile, unsigned colour_space, unsigned range, uint32_t w, uint32_t h,
                                    bool twelve_bit = false) {
        Vp9Frame f;
        f.start(profile);
        f.put(0, 1);  // show_existing_frame
        f.put(0, 1);  // frame_type: key
        f.put(1, 1);  // show_frame
        f.put(0, 1);  // error_resilient_mode
        f.put(0x498342, 24);
        f.colour(profile, colour_space, range, twelve_bit);
        f.size(w, h);
        return f.bytes();
    }
    static std::vector<uint8_t> show_existing(unsigned profile) {
        Vp9Frame f;
        f.start(profile);
        f.put(1, 1);
        f.put(3, 3);
        return f.bytes();
    }
    // found_ref: index of the first reference whose size is taken, or -1 for an explicit size.
    static std::vector<uint8_t> inter(unsigned profile, int found_ref, uint32_t w = 0, uint32_t h = 0) {
        Vp9Frame f;
        f.start(profile);
        f.put(0, 1);
        f.put(1, 1);  // non-key
        f.put(1, 1);  // shown
        f.put(0, 1);
        f.put(0, 2);   // reset_frame_context
        f.put(0xFF, 8);
        f.put(0, 12);
        for (int i = 0; i < 3; ++i) {
            f.put(i == found_ref, 1);
            if (i == found_ref) return f.bytes();
        }
        f.size(w, h);
        return f.bytes();
    }
    static std::vector<uint8_t> intra_only(unsigned profile, unsigned colour_space, unsigned range, uint32_t w,
                                           uint32_t h) {
        Vp9Frame f;
        f.start(profile);
        f.put(0, 1);
        f.put(1, 1);  // non-key
        f.put(0, 1);  // hidden
        f.put(0, 1);
        f.put(1, 1);  // intra_only
        f.put(0, 2);
        f.put(0x498342, 24);
        if (profile > 0) f.colour(profile, colour_space, range, false);
        f.put(1, 8);
        f.size(w, h);
        return f.bytes();
    }

private:
    void put(uint32_t v, unsigned n) {
        for (unsigned i = n; i-- > 0;) {
            if (bits_ % 8 == 0) data_.push_back(0);
            data_.back() |= ((v >> i) & 1) << (7 - bits_ % 8);
            ++bits_;
        }
    }
    void start(unsigned profile) {
        put(2, 2);
        put(profile & 1, 1);
        put(profile >> 1, 1);
        if (profile == 3) put(0, 1);
    }
    void colour(unsigned profile, unsigned space, unsigned range, bool twelve_bit) {
        if (profile >= 2) put(twelve_bit, 1);
        put(space, 3);
        if (space == 7) return;
        put(range, 1);
        if (profile == 1 || profile == 3) put(0, 3);
    }
    void size(uint32_t w, uint32_t h) {
        put(w - 1, 16);
        put(h - 1, 16);
    }
    std::vector<uint8_t> bytes() {
        data_.resize(data_.size() + 2);  // the rest of a real header
        return data_;
    }

    std::vector<uint8_t> data_;
    unsigned bits_ = 0;
};

}  // namespace kwz::test
