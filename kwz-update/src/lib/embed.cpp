#include "kwz-update/src/lib/embed.h"

#include <cstdlib>
#include <fstream>
#include <iterator>

namespace kwz::update {

std::optional<std::string> test_override([[maybe_unused]] const char* variable) {
#ifdef KWZ_UPDATE_TEST_KEYS
    const char* path = std::getenv(variable);
    if (!path || !*path) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
#else
    return std::nullopt;
#endif
}

}  // namespace kwz::update
