// Fuzzes the AV1 adapter over dav1d with a run of packets (see the VP9 target's packet_run.h).
#include "kwz-codec-av1/src/lib.h"
#include "testkit/packet_run.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kwz::core::StreamInfo stream;
    stream.codec = "av1";
    if (auto decoder = kwz::av1::Av1Decoder::open_single_thread(stream)) kwz::fuzz::feed_packet_run(**decoder, data, size);
    return 0;
}
