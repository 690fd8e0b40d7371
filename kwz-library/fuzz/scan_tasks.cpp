// Arbitrary bytes as a library file: the scan, probe and loudness tasks each end with one
// record whatever the bytes hold.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "kwz-library/src/scanner/scanner.h"

using namespace kwz::library;

namespace {

// Each call copies the bytes, so no task shares a source or a read position with another.
std::unique_ptr<kwz::demux::ByteSource> source(const uint8_t* data, size_t size) {
    return std::make_unique<kwz::demux::MemorySource>(std::vector<uint8_t>(data, data + size));
}

template <typename T>
void run(std::unique_ptr<kwz::core::Task> task, const Inbox<T>& inbox) {
    // A task that stays Pending for ever hangs here, which a fuzzer run shows as a timeout.
    while (task->poll() == kwz::core::Poll::Pending) {
    }
    // An empty inbox means the task ended without reporting, and two records mean it reported
    // twice; both abort.
    if (take_all(inbox).size() != 1) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Built on the first run and kept for the whole process, so later runs don't pay for it again.
    static const Decoders decoders = std::make_shared<const kwz::player::DesktopDecoderFactory>();
    auto scans = kwz::player::make_shared_cell<std::vector<FileScanResult>>();
    auto probes = kwz::player::make_shared_cell<std::vector<VideoProbeResult>>();
    auto loudness = kwz::player::make_shared_cell<std::vector<LoudnessResult>>();
    run(scan_file_task(source(data, size), {}, 0, scans), scans);
    run(video_probe_task(source(data, size), {}, 0, probes), probes);
    run(loudness_task(source(data, size), decoders, 1, loudness), loudness);
    return 0;
}
