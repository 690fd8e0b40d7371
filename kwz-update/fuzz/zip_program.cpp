// The portable release's zip rules over arbitrary archives.
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <string>

#include "kwz-update/src/install/install.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Static, so one directory serves every input of the process. mkdtemp writes the final name
    // into its argument, which therefore has to be a mutable buffer.
    static const std::string dir = [] {
        std::string pattern = "/tmp/kwz-fuzz-zip-XXXXXX";
        return std::string(::mkdtemp(pattern.data()));
    }();
    const std::filesystem::path zip = dir + "/in.zip", out = dir + "/out";
    // The temporary stream closes at the semicolon, so the archive is complete before extraction
    // opens it.
    std::ofstream(zip, std::ios::binary).write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    (void)kwz::update::extract_program_from_zip(zip, out, 1 << 20);
    return 0;
}
