/*
 * Prints the message to stderr, bounded by its length since a string_view needs no terminator,
 * then aborts.
 */
#include "kwz-core/src/fatal.h"

#include <cstdio>
#include <cstdlib>

namespace kwz::core {

void fatal(std::string_view message) {
    std::fprintf(stderr, "sonderquay: fatal: %.*s\n", static_cast<int>(message.size()), message.data());
    std::abort();
}

}  // namespace kwz::core
