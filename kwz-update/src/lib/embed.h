#pragma once
// Files placed in the program by the assembler at build time (their paths come from the
// build), and the files that builds with test keys may name in their place.
#include <string>

#define KWZ_EMBED_FILE(symbol, path)                                                                      \
    asm(".section .rodata\n.balign 16\n.global " #symbol "\n.hidden " #symbol "\n" #symbol ":\n.incbin \"" path \
        "\"\n.global " #symbol "_end\n.hidden " #symbol "_end\n" #symbol "_end:\n.previous\n");               \
    extern "C" const char symbol[];                                                                       \
    extern "C" const char symbol##_end[]

namespace kwz::update {

// The embedded bytes from `begin` to `end`. The test programs' variant of this function
// (kwz-update-test-trust) gives the contents of the file that `test_variable` names instead,
// when that is set; the program's ignores the variable.
std::string embedded_or_test_file(const char* begin, const char* end, const char* test_variable);

}  // namespace kwz::update
