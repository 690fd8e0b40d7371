// Fuzzes what the hardware decoder reads of outside data: the stream set-up from an avcC or
// hvcC record, and pictures cut from an output buffer by a hostile description and stride.
// Input: codec byte (even: hevc, odd: h264), 16-bit record length, record; then the picture
// size and window (six 32-bit values), a 16-bit stride, the transfer, a byte of matrix (high
// four bits) and 10-bit flag (low bit); then the buffer.
#include <algorithm>

#include "kwz-platform-video/src/stream_setup.h"

namespace {

uint32_t u32(const uint8_t* p) { return uint32_t{p[0]} << 24 | p[1] << 16 | p[2] << 8 | p[3]; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace kwz::platform_video;
    if (size < 3) return 0;
    kwz::core::StreamInfo stream;
    stream.codec = data[0] % 2 ? "h264" : "hevc";
    const size_t len = std::min<size_t>(size_t{data[1]} << 8 | data[2], size - 3);
    stream.codec_private.assign(data + 3, data + 3 + len);
    const StreamSetup setup = stream.codec == "h264" ? h264_setup(stream) : hevc_setup(stream);
    const uint8_t* rest = data + 3 + len;
    const size_t left = size - 3 - len;
    if (left < 28) return 0;
    PictureDescription d = setup.description.value_or(PictureDescription{});
    // Keep pictures small enough to fuzz quickly; the checks are what matters here.
    d.width = u32(rest) % 4096;
    d.height = u32(rest + 4) % 4096;
    d.left = u32(rest + 8);
    d.right = u32(rest + 12);
    d.top = u32(rest + 16);
    d.bottom = u32(rest + 20);
    const uint64_t stride = uint64_t{rest[24]} << 8 | rest[25];
    d.transfer = rest[26];
    d.matrix = rest[27] >> 4;
    (void)frame_from_buffer({rest + 28, left - 28}, stride, rest[27] & 1, d, 0);
    return 0;
}
