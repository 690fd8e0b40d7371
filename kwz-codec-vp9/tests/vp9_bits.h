#pragma once
// Builds the start of VP9 uncompressed headers bit by bit for the adapter's tests.
#include <cstdint>
#include <vector>

namespace kwz::test {

class Vp9Frame {
public:
    static std::vector<uint8_t> key(unsigned profile, unsigned colour_space, unsigned range, uint32_t w, uint32_t h,
                                    bool twelve_bit = false) {
        Vp9Frame f(profile, false, true, true);
        f.put(sync_code, 24);
        f.colour(profile, colour_space, range, twelve_bit);
        f.size(w, h);
        return f.bytes();
    }
    static std::vector<uint8_t> show_existing(unsigned profile) {
        Vp9Frame f(profile, true, false, false);
        f.put(3, 3);  // frame_to_show_map_idx
        return f.bytes();
    }
    // found_ref: index of the first reference whose size is taken, or -1 for an explicit size.
    static std::vector<uint8_t> inter(unsigned profile, int found_ref, uint32_t w = 0, uint32_t h = 0) {
        Vp9Frame f(profile, false, false, true);
        f.put(0, 2);     // reset_frame_context
        f.put(0xFF, 8);  // refresh_frame_flags
        f.put(0, 12);    // reference indices and sign bias
        for (int i = 0; i < 3; ++i) {
            f.put(i == found_ref, 1);
            if (i == found_ref) return f.bytes();
        }
        f.size(w, h);
        return f.bytes();
    }
    static std::vector<uint8_t> intra_only(unsigned profile, unsigned colour_space, unsigned range, uint32_t w,
                                           uint32_t h) {
        Vp9Frame f(profile, false, false, false);
        f.put(1, 1);  // intra_only
        f.put(0, 2);  // reset_frame_context
        f.put(sync_code, 24);
        if (profile > 0) f.colour(profile, colour_space, range, false);
        f.put(1, 8);  // refresh_frame_flags
        f.size(w, h);
        return f.bytes();
    }

private:
    static constexpr uint32_t sync_code = 0x498342;

    // frame_marker, profile, show_existing_frame, then (unless showing an existing frame)
    // frame_type, show_frame and error_resilient_mode 0.
    Vp9Frame(unsigned profile, bool show_existing, bool key, bool shown) {
        put(2, 2);
        put(profile & 1, 1);
        put(profile >> 1, 1);
        if (profile == 3) put(0, 1);
        put(show_existing, 1);
        if (show_existing) return;
        put(!key, 1);
        put(shown, 1);
        put(0, 1);
    }
    void put(uint32_t v, unsigned n) {
        for (unsigned i = n; i-- > 0;) {
            if (bits_ % 8 == 0) data_.push_back(0);
            data_.back() |= ((v >> i) & 1) << (7 - bits_ % 8);
            ++bits_;
        }
    }
    void colour(unsigned profile, unsigned space, unsigned range, bool twelve_bit) {
        if (profile >= 2) put(twelve_bit, 1);
        put(space, 3);
        if (space == 7) return;
        put(range, 1);
        if (profile == 1 || profile == 3) put(0, 3);  // subsampling and a reserved bit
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
