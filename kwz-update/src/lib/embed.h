#pragma once
// Files placed in the program by the assembler at build time (their paths come from the
// build), and the files that builds with test keys may name in their place.
#include <cstdint>
#include <string>

#define KWZ_EMBED_FILE(symbol, path)                                                                      \
    asm(".section .rodata\n.balign 16\n.global " #symbol "\n.hidden " #symbol "\n" #symbol ":\n.incbin \"" path \
        "\"\n.global " #symbol "_end\n.hidden " #symbol "_end\n" #symbol "_end:\n.previous\n");               \
    extern "C" const char symbol[];                                                                       \
    extern "C" const char symbol##_end[]

namespace kwz::update {

// What the program trusts from its build.
enum class Trusted : uint8_t { ReleaseKey, Roots };

// The embedded bytes from `begin` to `end`. The test programs' variant of this function
// (kwz-update-test-trust) gives the contents of the file that KWZ_TEST_RELEASE_KEY or
// KWZ_TEST_CA names instead, when that is set; the program's knows of no variable.
std::string embedded_or_test_file(const char* begin, const char* end, Trusted what);

}  // namespace kwz::update
