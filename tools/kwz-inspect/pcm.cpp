// pcm FILE: decodes the first audio track and writes every block's samples to standard
// output as raw little-endian f32, interleaved; one "rate channels" line on standard error
// at every change of format.
#include <cstdio>

#include "audio_blocks.h"
#include "command.h"

namespace kwz::inspect {
namespace {

int run(std::span<char* const> args) {
    if (args.size() != 1) {
        std::fprintf(stderr, "kwz-inspect: usage: pcm FILE\n");
        return 1;
    }
    uint32_t rate = 0;
    uint16_t channels = 0;
    const int status = each_audio_block(args[0], [&](const audio::PcmBlock& b) {
        if (b.rate != rate || b.channels != channels) {
            rate = b.rate;
            channels = b.channels;
            std::fprintf(stderr, "%u %u\n", unsigned(rate), unsigned(channels));
        }
        return std::fwrite(b.samples.data(), sizeof(float), b.samples.size(), stdout) == b.samples.size();
    });
    if (status != 0) return status;
    if (std::fflush(stdout) == 0) return 0;
    std::fprintf(stderr, "kwz-inspect: cannot write the samples\n");
    return 1;
}

const bool registered = register_command({"pcm", "FILE", run});

}  // namespace
}  // namespace kwz::inspect
