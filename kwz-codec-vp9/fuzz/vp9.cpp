// Fuzzes the VP9 adapter over libvpx with a run of packets (see packet_run.h).
#include "testkit/packet_run.h"
#include "kwz-codec-vp9/src/lib.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kwz::core::StreamInfo stream;
    stream.codec = "vp9";
    if (auto decoder = kwz::vp9::Vp9Decoder::open(stream)) kwz::fuzz::feed_packet_run(**decoder, data, size);
    return 0;
}
