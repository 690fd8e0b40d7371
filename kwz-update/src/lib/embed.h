#pragma once
// Files placed in the program by the assembler at build time (their paths come from the
// build), and the files that builds with test keys may name in their place.
#include <optional>
#include <string>

#define KWZ_EMBED_FILE(symbol, path)                                                                      \
    asm(".section .rodata\n.balign 16\n.global " #symbol "\n.hidden " #symbol "\n" #symbol ":\n.incbin \"" path \
        "\"\n.global " #symbol "_end\n.hidden " #symbol "_end\n" #symbol "_end:\n.previous\n");               \
    extern "C" const char symbol[];                                                                       \
    extern "C" const char symbol##_end[]

namespace kwz::update {

// With test keys built in (KWZ_UPDATE_TEST_KEYS): the contents of the file that the
// environment variable names, when it is set. Otherwise, and in every other build, nothing.
std::optional<std::string> test_override(const char* variable);

}  // namespace kwz::update
