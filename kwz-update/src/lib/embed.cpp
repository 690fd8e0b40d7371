#include "kwz-update/src/lib/embed.h"

#include <cstdlib>
#include <fstream>
#include <iterator>

namespace kwz::update {

std::string embedded_or_test_file(const char* begin, const char* end, [[maybe_unused]] const char* test_variable) {
#ifdef KWZ_UPDATE_TEST_KEYS
    if (const char* path = std::getenv(test_variable); path && *path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
#endif
    return std::string(begin, end);
}

}  // namespace kwz::update
