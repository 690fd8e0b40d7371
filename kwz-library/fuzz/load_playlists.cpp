// "library/playlists" bytes through their reader, and an accepted file through its writer.
#include "kwz-library/fuzz/round_trip.h"

using namespace kwz::library;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::check_round_trip(std::span(data, size), [](Library& lib, std::span<const uint8_t> b) { return load_playlists(lib, b).has_value(); },
                           [](Library& lib) { return save_playlists(lib); });
    return 0;
}
