// Arbitrary floats through the whole visualizer: the analyser's input, the records the
// visualizer absorbs, the samples it draws, window sizes, clocks, effects and schemes.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "kwz-viz/src/lib/analyser.h"
#include "kwz-viz/src/lib/visualizer.h"

namespace {

// Hands out the input from front to back. Past its end, bytes and values read as zero, so an input
// of any length yields complete arguments.
struct Reader {
    const uint8_t* data;
    size_t size;
    size_t at = 0;

    bool empty() const { return at >= size; }
    uint8_t byte() { return at < size ? data[at++] : 0; }
    template <class T>
    T value() {
        T v{};
        // Near the end only the bytes that are left are copied: with 3 left, a 4-byte value gets
        // those 3 and keeps zero in its last byte.
        const size_t n = std::min(sizeof(T), size - std::min(at, size));
        std::memcpy(&v, data + at, n);
        at += n;
        return v;
    }
    // Stops at the end of the input, so a large n does not produce a long run of zeros.
    std::vector<float> floats(size_t n) {
        std::vector<float> out;
        for (size_t i = 0; i < n && !empty(); ++i) out.push_back(value<float>());
        return out;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Reader in{data, size};
    // The rate ranges from 0 to 196605 (3 times 65535), zero included.
    kwz::viz::Analyser analyser(in.value<uint16_t>() * 3u);
    kwz::viz::Visualizer visualizer;
    std::vector<kwz::viz::VizFeatures> records;
    // Each round takes at least the byte that picks the action, so the loop ends.
    while (!in.empty()) {
        switch (in.byte() % 4) {
        case 0: {
            const uint16_t channels = in.byte() % 9;
            const auto samples = in.floats(in.value<uint16_t>() % 4096);
            analyser.push_samples(samples, channels, in.value<int64_t>(), records);
            break;
        }
        case 1: {
            kwz::viz::VizFeatures f;
            f.time = in.value<int64_t>();
            for (float& b : f.bands) b = in.value<float>();
            f.rms = in.value<float>();
            f.bass = in.value<float>();
            f.mid = in.value<float>();
            f.treble = in.value<float>();
            f.onset_strength = in.value<float>();
            f.onset = in.byte() & 1;
            records.push_back(f);
            break;
        }
        case 2: {
            visualizer.effect = in.byte() % kwz::viz::effect_count;
            visualizer.scheme = in.byte() % kwz::viz::scheme_count;
            const uint32_t w = in.value<uint16_t>() % 700, h = in.value<uint16_t>() % 500;
            // Width runs from 0 to 699 and height from 0 to 499, so empty pictures are drawn too.
            const auto samples = in.floats(in.value<uint16_t>() % 2100);
            const uint8_t flags = in.byte();
            // Records pile up from the first two actions until a draw absorbs them; clearing them
            // afterwards keeps any from being absorbed twice.
            for (const auto& r : records) visualizer.absorb_features(r, flags & 2);
            records.clear();
            visualizer.render(w, h, {samples, in.value<int64_t>(), bool(flags & 1), bool(flags & 2)});
            break;
        }
        default:
            analyser.reset();
            break;
        }
    }
    return 0;
}
