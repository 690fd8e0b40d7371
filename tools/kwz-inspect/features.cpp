// features FILE: runs the visualizer's analyser over the first audio track and prints one
// line per record: time (microseconds), the 32 band levels, rms, peak, bass, mid, treble,
// onset strength, tempo and the onset flag. The analyser starts again at a change of rate.
#include <cstdio>
#include <memory>
#include <vector>

#include "audio_blocks.h"
#include "command.h"
#include "kwz-viz/src/lib/analyser.h"

namespace kwz::inspect {
namespace {

void print(const viz::VizFeatures& f) {
    std::printf("%lld", static_cast<long long>(f.time));
    for (const float b : f.bands) std::printf(" %.6g", double(b));
    for (const float v : {f.rms, f.peak, f.bass, f.mid, f.treble, f.onset_strength, f.tempo}) std::printf(" %.6g", double(v));
    std::printf(" %d\n", f.onset ? 1 : 0);
}

int run(std::span<char* const> args) {
    if (args.size() != 1) {
        std::fprintf(stderr, "kwz-inspect: usage: features FILE\n");
        return 1;
    }
    std::unique_ptr<viz::Analyser> analyser;
    std::vector<viz::VizFeatures> records;
    const int status = each_audio_block(args[0], [&](const audio::PcmBlock& b) {
        if (!analyser || analyser->rate() != b.rate) analyser = std::make_unique<viz::Analyser>(b.rate);
        records.clear();
        analyser->push_samples(b.samples, b.channels, b.timestamp, records);
        for (const auto& r : records) print(r);
        return true;
    });
    return status != 0 ? status : (std::fflush(stdout) == 0 ? 0 : 1);
}

const bool registered = register_command({"features", "FILE", run});

}  // namespace
}  // namespace kwz::inspect
