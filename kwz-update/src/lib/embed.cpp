/*
 * Copies a file embedded in the program into a string, or in builds with test keys the file that
 * an environment variable names.
 */
#include "kwz-update/src/lib/embed.h"

#include <cstdlib>
#include <fstream>
#include <iterator>

namespace kwz::update {

std::string embedded_or_test_file(const char* begin, const char* end, [[maybe_unused]] Trusted what) {
#ifdef KWZ_UPDATE_TEST_KEYS
    const char* variable = what == Trusted::ReleaseKey ? "KWZ_TEST_RELEASE_KEY" : "KWZ_TEST_CA";
    if (const char* path = std::getenv(variable); path && *path) {
        std::ifstream in(path, std::ios::binary);
        // A file that cannot be opened gives an empty string, not the embedded bytes.
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
#endif
    return std::string(begin, end);
}

}  // namespace kwz::update
