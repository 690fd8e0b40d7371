// The reader of requests that later starts of the program send to the running one.
#include <cstddef>
#include <cstdint>
#include <span>

#include "kwz-host-desktop/src/handover.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    (void)kwz::host::handover::parse(std::span(data, size));
    return 0;
}
